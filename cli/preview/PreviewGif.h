#pragma once
// An animated picture (GIF) of frames drawn by the preview, such as a plant
// growing: each frame with a palette of its own (up to 256 colours chosen
// by giflib's median cut), shown in turn at fps frames a second, looping.
#include <string>
#include <vector>

namespace verdixcli {

// frames: RGB pixels, width * height * 3 bytes each, top row first. Written
// through OutputFile, so the file appears only when complete. False with
// "cannot write <path>: why".
bool writeGif(const std::vector<std::vector<unsigned char>>& frames, unsigned width, unsigned height, float fps,
              const std::string& path, std::string& error);

}  // namespace verdixcli
