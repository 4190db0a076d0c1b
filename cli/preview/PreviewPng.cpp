#include "preview/PreviewPng.h"

#include <png.h>

#include <csetjmp>

namespace verdixcli {

namespace {
void writeData(png_structp png, png_bytep data, png_size_t size) {
    static_cast<OutputFile*>(png_get_io_ptr(png))->write(data, size);
}
void flushData(png_structp) {}
void appendData(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Encodes rows of channels bytes a pixel (3: RGB, 4: RGBA) through write,
// deflated at level with the row filters given. libpng reports its errors
// by longjmp to here; nothing on this frame needs destroying.
bool encode(const unsigned char* pixels, unsigned width, unsigned height, int channels, png_rw_ptr write, void* io,
            int level, int filters) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, io, write, flushData);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

bool encodePng(const unsigned char* rgb, unsigned width, unsigned height, OutputFile& out) {
    // A preview is written once and looked at: the fastest deflate level
    // and no row filters (trying the five filters on every row and the
    // default level took about a third of a small plant's run) make it
    // about a fifth larger than the defaults would.
    return encode(rgb, width, height, 3, writeData, &out, 1, PNG_FILTER_NONE);
}

bool encodePngRgba(const unsigned char* rgba, unsigned width, unsigned height, std::string& bytes) {
    return encode(rgba, width, height, 4, appendData, &bytes, 6, PNG_FILTER_SUB | PNG_FILTER_UP);
}

}  // namespace verdixcli
