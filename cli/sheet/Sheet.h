#pragma once
// Contact sheets: a family of plants (siblings bred from one L-system) seen
// at a glance, as one PNG picture or as one web page.
//
// The PNG sheet (writeSheetPng) is a grid of the tiles the caller drew,
// ceil(sqrt(N)) columns and as many rows as N needs, each tile with its
// label under it, drawn with FreeType in DejaVu Sans (found with fontconfig's
// fc-match, or at Debian's place for fonts-dejavu-core), antialiased, wrapped
// onto at most two lines (an ellipsis ends what does not fit). The caller
// draws the tiles, all of one size and framed on one box so that the
// plants' sizes compare: renderPreviewPixels (preview/Preview.h) with the
// union of the siblings' bounds (ExportScene::bounds), or
// renderPartsPixels with the family's bounds from its index, for tiles
// drawn from the siblings' files.
//
// The HTML sheet (writeSheetHtml) is one file that needs no network and no
// other file: three.js (its module build, GLTFLoader and OrbitControls) and
// every sibling's .glb are inside it. Each sibling has a view of its own
// that the mouse orbits, lit and framed alike (one box around all the
// siblings, so that sizes compare), with its label and the command that
// breeds on from it under it. All the views are drawn by one WebGL
// renderer on one canvas behind the page, each into its own rectangle, so
// that a family of any size needs a single WebGL context.
//
// three.js is read when the page is written, from the package directory
// named by the environment variable VERDIX_THREE_DIR, else from
// tools/node_modules/three of the source tree (looked for above the running
// executable, then where this verdix was built from).
//
// Both write through OutputFile: the file appears only when complete.
// Both return false with "cannot write <path>: why" in error.
#include <string>
#include <vector>

namespace verdixcli {

struct SheetTile {
    std::vector<unsigned char> rgb;  // width * height RGB pixels, top row first
    unsigned width = 0, height = 0;
    std::string label;  // UTF-8, e.g. "07  rec 7->8, angle 22.5->24.1, +1 rule"
};

// Where the PNG sheet puts things, in pixels: cell i (in the order given)
// is at column i % columns, row i / columns; its tile's top left corner is
// at (gap + column * (cellWidth + gap), gap + row * (cellHeight + gap)),
// centred in the cell's top cellWidth x tileHeight when smaller, and its
// label's strip is the cell's last labelHeight rows.
struct SheetLayout {
    unsigned columns = 0, rows = 0;
    unsigned tileHeight = 0;  // the largest tile's
    unsigned cellWidth = 0, cellHeight = 0, labelHeight = 0;
    unsigned gap = 0;
    unsigned width = 0, height = 0;  // the whole sheet
    unsigned fontPixels = 0;         // the labels' size (em)
};
SheetLayout sheetLayout(const std::vector<SheetTile>& tiles);

// False also when there are no tiles, when a tile's pixels are not
// width * height * 3 bytes, when no font can be loaded, or when this verdix
// was built without the preview.
bool writeSheetPng(const std::vector<SheetTile>& tiles, const std::string& path, std::string& error);

struct HtmlTile {
    std::string glbPath;  // a binary glTF file, read now and embedded
    std::string label;    // UTF-8 text, shown as is (escaped here)
    std::string command;  // the command that breeds on from this sibling, shown in a <code> block
    std::string glb{};    // the file's bytes, when the caller has read them already
};

// False also when there are no tiles, when a .glb cannot be read, or when a
// three.js file is missing (the message names it). Framed on the box
// frameMin..frameMax when given (a page of a larger family, framed on the
// whole family), else on the plants the page shows.
bool writeSheetHtml(const std::vector<HtmlTile>& tiles, const std::string& path, std::string& error,
                    const float frameMin[3] = nullptr, const float frameMax[3] = nullptr);

// Where writeSheetHtml reads three.js from (the package's directory), or ""
// with the places it looked in why.
std::string threeDirectory(std::string& why);

}  // namespace verdixcli
