#pragma once
// Verdix's base colour textures as the preview samples them: decoded from
// the PNG files compiled into verdix (export/textures/Textures.h) once a
// process, their grey sRGB values made linear (the preview lights and
// blends in linear values), with every mipmap level down to one pixel.
#include <string>
#include <vector>

#include "export/textures/Textures.h"

namespace verdixcli {

struct PreviewTexture {
    struct Level {
        unsigned width = 0, height = 0;
        std::vector<unsigned char> luminance;  // linear, top row first
    };
    std::vector<Level> levels;  // the full size first, each half the one before
};

// The texture of kind (a grey one: bark or leaf), or null with the reason
// in error when its PNG does not decode.
const PreviewTexture* previewTexture(TextureKind kind, std::string& error);

}  // namespace verdixcli
