#pragma once
// Verdix's base colour textures as the preview samples them: their linear
// grey values with every mipmap level, made as verdix is built
// (export/textures/Textures.h), so that a picture decodes nothing.
#include <vector>

#include "export/textures/Textures.h"

namespace verdixcli {

struct PreviewTexture {
    struct Level {
        unsigned width = 0, height = 0;
        const unsigned char* luminance = nullptr;  // linear, top row first
    };
    std::vector<Level> levels;  // the full size first, each half the one before
};

// The texture of kind (bark or leaf); an empty one for the normal map.
PreviewTexture previewTexture(TextureKind kind);

}  // namespace verdixcli
