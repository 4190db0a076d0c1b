// verdix_make_textures DIR: paints verdix's textures (Painting.h), writes
// each as a PNG file into DIR (bark.png, bark-normal.png, leaf.png, to be
// looked at) and DIR/EmbeddedTextures.cpp, which holds their bytes for
// Textures.h, with the base colours' mipmaps for the preview. Run by the build; the PNG files are compressed as hard as
// libpng goes, once, so that no run spends time on it.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/textures/Painting.h"

namespace {

using verdixcli::painting::Picture;

// libpng calls this once for each piece of the file it makes, with the vector that encode gave to
// png_set_write_fn as its io pointer. Pieces go on the end, so the vector must be empty beforehand
// to hold just one PNG file.
void appendBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Nothing is buffered between libpng and the vector. The function is still needed: given a null
// flush, libpng would fall back on its own, which treats the io pointer as a FILE*.
void flushNothing(png_structp) {}

// Expects width * height * channels bytes in the picture, rows packed without padding, first row
// on top. On false, out may already hold the start of a file.
bool encode(const Picture& picture, std::vector<unsigned char>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports an error by jumping back here, as if setjmp had
    // returned non-zero, so the calls below need no checks of their own. png and info are set
    // before setjmp and not changed after it, so both can still be freed after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    // Eight bits a channel; anything but 1 channel is declared RGB, so channels must be 1 or 3.
    png_set_IHDR(png, info, picture.width, picture.height, 8,
                 picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    // Lets libpng choose a filter for each row: more work here for a smaller file.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // Bytes in a row, not pixels: 512 * 3 = 1536 for the bark's normals.
    const size_t row = size_t(picture.width) * picture.channels;
    for (unsigned y = 0; y < picture.height; ++y) png_write_row(png, const_cast<png_bytep>(&picture.pixels[y * row]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct Made {
    // Also pasted into the generated identifiers: "kBark" gives kBarkPng and kBarkMipmaps.
    const char* kind;  // the TextureKind's name
    const char* name;
    Picture picture;
    std::vector<unsigned char> png;
};

// A grey picture's values made linear, with every mipmap level after it.
// (The maths library's pow: these are the preview's copy, which no file
// holds.)
std::vector<unsigned char> mipmaps(const Picture& p, unsigned& levels) {
    // Levels are averaged as doubles and rounded only when output, so rounding errors don't build
    // up from level to level.
    std::vector<double> values(p.pixels.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const double s = p.pixels[i] / 255.0;
        // The sRGB curve undone: byte 128 is 0.502, which becomes about 0.216 and is output as 55.
        values[i] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    std::vector<unsigned char> out;
    unsigned width = p.width, height = p.height;
    levels = 0;
    // A level is output before the size is tested, so the 1 x 1 level is included: 512 x 512 gives
    // 10 levels, 256 x 256 gives 9, one after the other without gaps.
    for (;;) {
        for (double v : values) out.push_back(static_cast<unsigned char>(std::floor(v * 255 + 0.5)));
        ++levels;
        if (width == 1 && height == 1) break;
        // In an oblong picture one side reaches 1 first and stays there while the other goes on
        // halving.
        const unsigned w = std::max(1u, width / 2), h = std::max(1u, height / 2);
        std::vector<double> next(size_t(w) * h);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // Four samples are summed whatever the size: where a side is already 1, the
                // clamped index reads the same pixel twice, so dividing by 4 stays right.
                double sum = 0;
                for (unsigned dy = 0; dy < 2; ++dy)
                    for (unsigned dx = 0; dx < 2; ++dx)
                        sum +=
                            values[size_t(std::min(height - 1, 2 * y + dy)) * width + std::min(width - 1, 2 * x + dx)];
                next[size_t(y) * w + x] = sum / 4;
            }
        // The width is also the row stride of values, so both must change together.
        values.swap(next);
        width = w;
        height = h;
    }
    return out;
}

void appendArray(std::ostringstream& source, const std::string& name, const std::vector<unsigned char>& bytes) {
    source << "const unsigned char " << name << "[] = {";
    // 24 numbers a line. Without the cast to unsigned, each byte would be written as a character.
    for (size_t i = 0; i < bytes.size(); ++i) source << (i == 0 ? "\n" : i % 24 ? "," : ",\n") << unsigned(bytes[i]);
    source << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verdix_make_textures DIR\n");
        return 2;
    }
    // The directory must exist already, as opening a file in it doesn't create it.
    const std::string dir = argv[1];
    namespace paint = verdixcli::painting;
    // In the order of TextureKind.
    Made made[] = {
        {"kBark", "bark", paint::barkColour(512), {}},
        {"kBarkNormal", "bark-normal", paint::barkNormal(512), {}},
        {"kLeaf", "leaf", paint::leafColour(256), {}},
    };
    // The source is gathered in memory while the PNG files are written at once, so an error in the
    // loop below leaves EmbeddedTextures.cpp untouched.
    std::ostringstream source;
    source << "// Made by verdix_make_textures (cli/export/textures/MakeTextures.cpp) as verdix\n"
              "// is built: the PNG files of its textures.\n"
              "#include \"export/textures/Textures.h\"\n\nnamespace verdixcli {\n\nnamespace {\n";
    for (Made& m : made) {
        if (!encode(m.picture, m.png)) {
            std::fprintf(stderr, "verdix_make_textures: cannot encode %s\n", m.name);
            return 1;
        }
        std::ofstream file(dir + "/" + m.name + ".png", std::ios::binary);
        file.write(reinterpret_cast<const char*>(m.png.data()), static_cast<std::streamsize>(m.png.size()));
        if (!file) {
            std::fprintf(stderr, "verdix_make_textures: cannot write %s/%s.png\n", dir.c_str(), m.name);
            return 1;
        }
        appendArray(source, std::string(m.kind) + "Png", m.png);
    }
    // The base colours' mipmaps for the preview.
    unsigned levels[3] = {0, 0, 0};
    // Skips the normals at 1: mipmaps takes one sRGB grey value a pixel, which they are not. The
    // call also fills levels[k], read by the table below.
    for (int k : {0, 2})
        appendArray(source, std::string(made[k].kind) + "Mipmaps", mipmaps(made[k].picture, levels[k]));
    // Rows follow the same 0, 2 order, so bark is kMipmaps[0] and leaf kMipmaps[1], the indices
    // spelled out in embeddedMipmaps below. Change them together.
    source << "\nconst EmbeddedMipmaps kMipmaps[] = {\n";
    for (int k : {0, 2})
        source << "    {" << made[k].kind << "Mipmaps, " << made[k].picture.width << ", " << made[k].picture.height
               << ", " << levels[k] << "},\n";
    source << "};\n";
    // embeddedTexture indexes this table by the kind's number. sizeof gives the byte counts
    // because the arrays are defined earlier in the same source.
    source << "\nconst EmbeddedTexture kTextures[] = {\n";
    for (const Made& m : made)
        source << "    {\"" << m.name << "\", " << m.kind << "Png, sizeof " << m.kind << "Png, " << m.picture.width
               << ", " << m.picture.height << ", " << m.picture.channels << "},\n";
    source << "};\n\n}  // namespace\n\n"
              "const EmbeddedTexture& embeddedTexture(TextureKind kind) { return kTextures[static_cast<int>(kind)]; "
              "}\n\n"
              "const EmbeddedMipmaps* embeddedMipmaps(TextureKind kind) {\n"
              "    if (kind == TextureKind::kBark) return &kMipmaps[0];\n"
              "    if (kind == TextureKind::kLeaf) return &kMipmaps[1];\n"
              "    return nullptr;\n}\n\n"
              "std::size_t embeddedTextureBytes() {\n    std::size_t bytes = 0;\n"
              "    for (const EmbeddedTexture& t : kTextures) bytes += t.bytes;\n    return bytes;\n}\n\n"
              "}  // namespace verdixcli\n";
    // Written whole or not at all, so that a failed build leaves no half file.
    const std::string path = dir + "/EmbeddedTextures.cpp", partial = path + ".part";
    {
        std::ofstream file(partial, std::ios::binary);
        file << source.str();
        if (!file) {
            std::fprintf(stderr, "verdix_make_textures: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    // The block above has closed the stream by now, so its buffered text is in the file before it
    // takes its final name.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "verdix_make_textures: cannot rename %s\n", partial.c_str());
        return 1;
    }
    return 0;
}
