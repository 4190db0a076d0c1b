// The forest hooks of the module (contracts in Forest.h).
#include "maya/Forest.h"

#include "LOperation/lturtle.h"

// Passes the host's variant count to the turtle and hands back pointers into its records of the
// last forest, without copying them.
VERDIX_EXPORT void verdixForestInstances(int32_t variants) { LTurtle::instanceVariants = variants > 0 ? variants : 0; }

VERDIX_EXPORT uint64_t verdixLastForest(const double** places) {
    // The pairs lie contiguously, so the pointer steps through x, z, x, z.
    if (places) *places = LTurtle::lastForest.empty() ? nullptr : &LTurtle::lastForest.front().first;
    return LTurtle::lastForest.size();
}

VERDIX_EXPORT uint64_t verdixLastForestWalks(const uint64_t** meshes) {
    if (meshes) *meshes = LTurtle::lastForestWalks.empty() ? nullptr : LTurtle::lastForestWalks.data();
    return LTurtle::lastForestWalks.size();
}
