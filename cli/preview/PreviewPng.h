#pragma once
// The preview's PNG file: 8-bit RGB rows, top row first, marked sRGB.
#include <string>

#include "output/OutputFile.h"

namespace verdixcli {

// Encodes into out (already open). False when libpng fails; write errors
// are kept by out and come out of its commit().
bool encodePng(const unsigned char* rgb, unsigned width, unsigned height, OutputFile& out);

// 8-bit RGBA rows, top row first, into png's bytes (a billboard's atlas,
// which a file holds: compressed harder than a preview). False when libpng
// fails.
bool encodePngRgba(const unsigned char* rgba, unsigned width, unsigned height, std::string& png);

}  // namespace verdixcli
