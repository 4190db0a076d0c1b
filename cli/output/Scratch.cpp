/*
 * Creates a private folder by joining the temporary directory, or /tmp when that lookup fails,
 * with a pattern whose X's mkdtemp replaces.
 */
#include "output/Scratch.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace verdixcli {

std::string scratchFolder(const char* purpose) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    const std::string pattern = (folder / (std::string("verdix-") + purpose + "-XXXXXX")).string();
    // mkdtemp writes the final name into its argument, hence the mutable copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

}  // namespace verdixcli
