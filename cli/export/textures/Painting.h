#pragma once
// The painting of verdix's textures, run when verdix is built (see
// Textures.h). Every picture comes from integer hashes, sums, products,
// quotients, square roots and floors alone, so that the same source gives
// the same pixels on every machine (the build turns off fused
// multiply-adds for it): nothing here calls a function of the maths
// library whose last bit may differ between libraries.
#include <cstdint>
#include <vector>

namespace verdixcli {
namespace painting {

struct Picture {
    unsigned width = 0, height = 0;
    unsigned channels = 1;              // 1 grey, 3 RGB
    std::vector<unsigned char> pixels;  // top row first
};

// Bark: plates between fissures that run along V (the branch), streaked
// along V, seamless around U and along V. Its grey base colour and its
// normal map, of the same relief.
Picture barkColour(unsigned size);
Picture barkNormal(unsigned size);

// A leaf's grey base colour: its lamina, a lighter midrib from the base (V
// = 0, the first row) to the tip (V = 1) along U = 0.5, lighter veins from
// the midrib out and towards the tip, plain lamina at the left and right
// edges (so that a wide leaf, whose U passes 0 or 1, takes the edge's
// colour).
Picture leafColour(unsigned size);

}  // namespace painting
}  // namespace verdixcli
