/*
 * Lists a texture's mipmap levels as pointers into the embedded bytes, copying no pixels.
 */
#include "preview/PreviewTextures.h"

#include <algorithm>

namespace verdixcli {

PreviewTexture previewTexture(TextureKind kind) {
    PreviewTexture texture;
    const EmbeddedMipmaps* m = embeddedMipmaps(kind);
    if (!m) return texture;
    unsigned width = m->width, height = m->height;
    const unsigned char* at = m->luminance;
    for (unsigned level = 0; level < m->levels; ++level) {
        texture.levels.push_back({width, height, at});
        at += static_cast<size_t>(width) * height;
        // A side stops at 1: 4 by 1 is followed by 2 by 1, then 1 by 1.
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    return texture;
}

}  // namespace verdixcli
