#pragma once
// The preview's PNG file: 8-bit RGB rows, top row first, marked sRGB.
#include "output/OutputFile.h"

namespace verdixcli {

// Encodes into out (already open). False when libpng fails; write errors
// are kept by out and come out of its commit().
bool encodePng(const unsigned char* rgb, unsigned width, unsigned height, OutputFile& out);

}  // namespace verdixcli
