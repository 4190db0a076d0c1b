// libFuzzer target: any bytes as the first line of a kept L-system, through
// the lineage header's reader and, when it reads, back through its writer.
#include <string>

#include "breeding/Breeding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    verdixcli::Lineage lineage;
    std::string warning;
    if (verdixcli::parseLineageHeader(line, lineage, warning)) verdixcli::lineageHeader(lineage);
    return 0;
}
