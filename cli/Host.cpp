/*
 * Flushes standard output before each message, so the two streams keep their order.
 */
#include "Host.h"

#include <cstdio>

namespace verdixcli {

void hostMessage(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "verdix: %s\n", text.c_str());
}

}  // namespace verdixcli
