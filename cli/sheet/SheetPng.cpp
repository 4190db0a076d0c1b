// The PNG contact sheet: the caller's tiles in a grid, each with its label
// set in DejaVu Sans by FreeType under it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "output/Guarded.h"
#include "output/OutputFile.h"
#include "preview/PreviewPng.h"
#include "sheet/Sheet.h"
#include "sheet/SheetLayout.h"

namespace verdixcli {

namespace {

constexpr unsigned char kGapColour[3] = {226, 228, 232};
constexpr unsigned char kStripColour[3] = {255, 255, 255};
constexpr unsigned char kTextColour[3] = {24, 26, 30};
constexpr char kDebianFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An empty path is refused first, which covers fc-match being absent or printing nothing.
bool isFile(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The font file: what fontconfig gives for DejaVu Sans (another sans face
// when DejaVu is not there), else Debian's place for it.
std::string fontFile() {
    std::string found;
    // The format has no newline, so the output can be used as a path without trimming.
    if (FILE* pipe = popen("fc-match -f '%{file}' 'DejaVu Sans:style=Book' 2>/dev/null", "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) found.append(buffer, n);
        pclose(pipe);
    }
    if (isFile(found)) return found;
    // Returned without a check: if it is missing too, FT_New_Face fails in Font::load and the
    // error names this path.
    return kDebianFont;
}

// UTF-8 to code points; a byte that starts no character is U+FFFD, a
// control character a space.
std::u32string decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The leading bits give the length; 0 marks a byte that cannot start a character, such as
        // a continuation byte. For C3 A9, C3 >> 5 is 6, so the length is 2; its low bits give 3,
        // and 3 << 6 with 0x29 added makes 233, which is U+00E9.
        const unsigned length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        // A character cut off by the end of the text is bad as well, and this stops the loop from
        // reading past it.
        bool good = length > 0 && i + length <= text.size();
        for (unsigned k = 1; good && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            good = (next >> 6) == 2;
            cp = (cp << 6) | (next & 0x3f);
        }
        out.push_back(!good ? U'\uFFFD' : cp < 0x20 ? U' ' : cp);
        // After a bad sequence only one byte is skipped, so a good character right behind it is
        // still found.
        i += good ? length : 1;
    }
    return out;
}

// One face at one size; glyphs drawn onto an RGB picture.
class Font {
public:
    // Must succeed before the other methods are called, as they use face_ without a check.
    // FreeType's functions return 0 for success, so a true condition here is a failure. Whatever
    // was opened before a failure is released by the destructor.
    bool load(unsigned pixels, std::string& why) {
        if (FT_Init_FreeType(&library_)) {
            why = "FreeType does not start";
            return false;
        }
        const std::string file = fontFile();
        if (FT_New_Face(library_, file.c_str(), 0, &face_)) {
            why = "cannot load the font " + file + " (install fonts-dejavu-core)";
            return false;
        }
        if (FT_Set_Pixel_Sizes(face_, 0, pixels)) {
            why = "the font " + file + " has no size of " + std::to_string(pixels) + " pixels";
            return false;
        }
        return true;
    }
    // The face goes first, because closing the library also destroys the faces that belong to it.
    // The tests cover a load that stopped half way.
    ~Font() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

    long ascender() const { return face_->size->metrics.ascender >> 6; }

    // Pen advance of each character in 26.6 pixels, kerning with the one
    // before included.
    std::vector<long> advances(const std::u32string& text) {
        // Gets one entry for each character, even when its glyph does not load, so that wrap can
        // use the same index for text and widths.
        std::vector<long> out;
        FT_UInt previous = 0;
        for (char32_t c : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, c);
            long advance = 0;
            if (!FT_Load_Glyph(face_, glyph, FT_LOAD_TARGET_LIGHT)) advance = face_->glyph->advance.x;
            // Glyph 0 stands for a character the face lacks, and previous is 0 at the start;
            // neither is kerned.
            if (previous && glyph && FT_HAS_KERNING(face_)) {
                FT_Vector kern;
                if (!FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kern)) advance += kern.x;
            }
            out.push_back(advance);
            previous = glyph;
        }
        return out;
    }

    // Draws text with its baseline starting at (x, baseline), clipped to
    // the rectangle x0..x1, y0..y1 of a picture width pixels wide.
    void draw(const std::u32string& text, long x, long baseline, unsigned char* rgb, unsigned width, long x0, long x1,
              long y0, long y1) {
        // The pen stays in 1/64 pixel, so fractions of an advance add up instead of being lost at
        // each character. From x = 10 it starts at 640; an advance of 467 takes it to 1107, and
        // the next glyph is placed from pixel 17.
        long pen = x * 64;
        FT_UInt previous = 0;
        for (char32_t c : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, c);
            if (previous && glyph && FT_HAS_KERNING(face_)) {
                FT_Vector kern;
                if (!FT_Get_Kerning(face_, previous, glyph, FT_KERNING_DEFAULT, &kern)) pen += kern.x;
            }
            previous = glyph;
            if (FT_Load_Glyph(face_, glyph, FT_LOAD_TARGET_LIGHT) ||
                FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL))
                continue;
            const FT_Bitmap& bitmap = face_->glyph->bitmap;
            // bitmap_top counts upwards from the baseline while picture rows count downwards,
            // hence the subtraction.
            const long left = (pen >> 6) + face_->glyph->bitmap_left, top = baseline - face_->glyph->bitmap_top;
            for (long row = 0; row < long(bitmap.rows); ++row)
                for (long column = 0; column < long(bitmap.width); ++column) {
                    const long px = left + column, py = top + row;
                    // The right and bottom edges are exclusive. This test is also what keeps the
                    // write below inside the picture, so the rectangle must lie within it.
                    if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
                    // The coverage of the pixel, 0 to 255. Rows of the bitmap are pitch bytes
                    // apart, which can be more than its width.
                    const unsigned a = bitmap.buffer[row * bitmap.pitch + column];
                    unsigned char* p = rgb + (static_cast<size_t>(py) * width + static_cast<size_t>(px)) * 3;
                    // Mixes text colour and background by coverage, with 127 added to round to
                    // nearest. On white, coverage 128 gives (255 * 127 + 24 * 128 + 127) / 255 =
                    // 139 for red; coverage 0 leaves the pixel as it is.
                    for (int k = 0; k < 3; ++k)
                        p[k] = static_cast<unsigned char>((p[k] * (255 - a) + kTextColour[k] * a + 127) / 255);
                }
            pen += face_->glyph->advance.x;
        }
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// The label cut into at most kLabelLines lines of at most room pixels: at
// a space where there is one, else between characters; a last line that
// cannot hold the rest ends in an ellipsis.
std::vector<std::u32string> wrap(Font& font, const std::u32string& text, long room) {
    std::vector<std::u32string> lines;
    // Advances are in 1/64 pixel, so the room is converted once. It can be negative for very
    // narrow tiles, and then no character fits.
    const long limit = room * 64;
    const std::vector<long> advance = font.advances(text);
    size_t start = 0;
    while (start < text.size() && lines.size() < kLabelLines) {
        // Drops the space at which the line before was broken; spaces at the start of the label
        // itself are kept.
        if (lines.size() > 0)
            while (start < text.size() && text[start] == U' ') ++start;
        long used = 0;
        size_t end = start, lastSpace = 0;
        while (end < text.size() && used + advance[end] <= limit) {
            // A space at the start of the line is not a place to break, since that would leave the
            // line empty.
            if (text[end] == U' ' && end > start) lastSpace = end;
            used += advance[end++];
        }
        if (end == start && end < text.size()) ++end;  // one character wider than the room
        const bool last = lines.size() + 1 == kLabelLines;
        if (end < text.size() && last) {
            // The ellipsis takes the place of the characters it needs.
            const long ellipsis = font.advances(U"\u2026")[0];
            while (end > start && used + ellipsis > limit) used -= advance[--end];
            while (end > start && text[end - 1] == U' ') --end;
            // When not even the ellipsis fits, end has gone back to start and the ellipsis stands
            // alone.
            lines.push_back(text.substr(start, end - start) + U"\u2026");
            break;
        }
        // Goes back to the last space only if the cut would split a word. With equal widths and
        // room for 8 characters, "solid oak chair" first fits up to "solid oa" and is cut to
        // "solid"; the second line becomes "oak cha" and the ellipsis.
        if (end < text.size() && text[end] != U' ' && lastSpace > start) end = lastSpace;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool fail(const std::string& path, const std::string& why, std::string& error) {
    error = "cannot write " + path + ": " + why;
    return false;
}

}  // namespace

namespace {
bool write(const std::vector<SheetTile>& tiles, const std::string& path, std::string& error) {
    if (tiles.empty()) return fail(path, "a sheet needs at least one picture", error);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const SheetTile& tile = tiles[i];
        // The copying of tile rows below relies on this exact size. The product is taken in size_t
        // so that large tiles do not wrap round in unsigned.
        if (tile.width == 0 || tile.height == 0 || tile.rgb.size() != size_t(tile.width) * tile.height * 3)
            return fail(path,
                        "picture " + std::to_string(i + 1) + " has " + std::to_string(tile.rgb.size()) + " bytes for " +
                            std::to_string(tile.width) + "x" + std::to_string(tile.height) + " RGB pixels",
                        error);
    }
    // Five tiles of 400x300 give 3 columns and 2 rows, a font of 22 pixels, a label height of 69
    // and a gap of 8, so the sheet is 1232x762.
    const SheetLayout layout = sheetLayout(tiles);
    Font font;
    std::string why;
    // The font is loaded before the output is opened, so a missing font is reported without
    // touching the output.
    if (!font.load(layout.fontPixels, why)) return fail(path, why, error);
    OutputFile out(path);
    if (!out.open(error)) return false;

    std::vector<unsigned char> sheet(size_t(layout.width) * layout.height * 3);
    for (size_t i = 0; i < sheet.size(); i += 3) std::copy(kGapColour, kGapColour + 3, &sheet[i]);
    const unsigned lineHeight = labelLineHeight(layout.fontPixels);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const SheetTile& tile = tiles[i];
        // Tiles fill the grid row by row: with 3 columns, index 4 is in column 1 of row 1.
        const unsigned column = unsigned(i % layout.columns), row = unsigned(i / layout.columns);
        const unsigned x = layout.gap + column * (layout.cellWidth + layout.gap);
        const unsigned y = layout.gap + row * (layout.cellHeight + layout.gap);
        // Centres the tile in its cell. The layout's cell width and tile height are the largest
        // among the tiles, so the unsigned differences cannot go below zero.
        const unsigned tx = x + (layout.cellWidth - tile.width) / 2, ty = y + (layout.tileHeight - tile.height) / 2;
        for (unsigned r = 0; r < tile.height; ++r)
            std::copy_n(&tile.rgb[size_t(r) * tile.width * 3], size_t(tile.width) * 3,
                        &sheet[(size_t(ty + r) * layout.width + tx) * 3]);
        // The label strip is the bottom part of the cell, at the same height across a row whatever
        // the height of each tile.
        const unsigned stripTop = y + layout.cellHeight - layout.labelHeight;
        for (unsigned r = stripTop; r < y + layout.cellHeight; ++r)
            for (unsigned c = x; c < x + layout.cellWidth; ++c)
                std::copy(kStripColour, kStripColour + 3, &sheet[(size_t(r) * layout.width + c) * 3]);
        const long padding = std::max(2u, layout.fontPixels / 3);
        // The width is made signed before the padding comes off, as a cell may be narrower than
        // its padding.
        const std::vector<std::u32string> lines = wrap(font, decode(tile.label), long(layout.cellWidth) - 2 * padding);
        // The first baseline leaves a quarter of the font size free above the ascender.
        long baseline = long(stripTop) + long(layout.fontPixels / 4) + font.ascender();
        for (const std::u32string& line : lines) {
            // Clipped to the strip, so a character wider than its room cannot run into the next
            // cell.
            font.draw(line, long(x) + padding, baseline, sheet.data(), layout.width, x, x + layout.cellWidth, stripTop,
                      y + layout.cellHeight);
            baseline += lineHeight;
        }
    }
    // The commit is reached only when encoding has succeeded.
    if (!encodePng(sheet.data(), layout.width, layout.height, out)) return fail(path, "PNG encoding failed", error);
    return out.commit(error);
}
}  // namespace

bool writeSheetPng(const std::vector<SheetTile>& tiles, const std::string& path, std::string& error) {
    return writeGuarded(path, error, [&] { return write(tiles, path, error); });
}

}  // namespace verdixcli
