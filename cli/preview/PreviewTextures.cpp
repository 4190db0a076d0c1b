#include "preview/PreviewTextures.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace verdixcli {

namespace {

// sRGB 0..255 to linear 0..1.
double linear(unsigned value) {
    const double s = value / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

bool decode(const EmbeddedTexture& t, PreviewTexture& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, t.png, t.bytes)) {
        error = std::string("the ") + t.name + " texture does not decode: " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        error = std::string("the ") + t.name + " texture does not decode: " + image.message;
        png_image_free(&image);
        return false;
    }
    double table[256];
    for (unsigned v = 0; v < 256; ++v) table[v] = linear(v);
    // Each level the mean of the four texels above it, in linear values.
    unsigned width = image.width, height = image.height;
    std::vector<double> values(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) values[i] = table[grey[i]];
    for (;;) {
        PreviewTexture::Level level;
        level.width = width;
        level.height = height;
        level.luminance.resize(size_t(width) * height);
        for (size_t i = 0; i < level.luminance.size(); ++i)
            level.luminance[i] = static_cast<unsigned char>(std::lround(values[i] * 255));
        out.levels.push_back(std::move(level));
        if (width == 1 && height == 1) break;
        const unsigned w = std::max(1u, width / 2), h = std::max(1u, height / 2);
        std::vector<double> next(size_t(w) * h);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                double sum = 0;
                for (unsigned dy = 0; dy < 2; ++dy)
                    for (unsigned dx = 0; dx < 2; ++dx)
                        sum +=
                            values[size_t(std::min(height - 1, 2 * y + dy)) * width + std::min(width - 1, 2 * x + dx)];
                next[size_t(y) * w + x] = sum / 4;
            }
        values.swap(next);
        width = w;
        height = h;
    }
    return true;
}

}  // namespace

const PreviewTexture* previewTexture(TextureKind kind, std::string& error) {
    static std::once_flag once[kTextureKinds];
    static PreviewTexture textures[kTextureKinds];
    static std::string failures[kTextureKinds];
    static bool decoded[kTextureKinds];
    const size_t k = static_cast<size_t>(kind);
    std::call_once(once[k], [&] { decoded[k] = decode(embeddedTexture(kind), textures[k], failures[k]); });
    if (!decoded[k]) {
        error = failures[k];
        return nullptr;
    }
    return &textures[k];
}

}  // namespace verdixcli
