#pragma once
// The studio page's own files (cli/studio/page/), built into the program
// (cmake/EmbedFiles.cmake writes their bytes), so that the studio needs
// nothing beside itself but three.js.
#include <cstddef>

namespace verdixcli {

struct StudioAsset {
    const char* name;  // as the page asks for it: "index.html", "studio.js"
    const unsigned char* bytes;
    std::size_t size;
};

extern const StudioAsset kStudioAssets[];
extern const std::size_t kStudioAssetCount;

}  // namespace verdixcli
