#pragma once
// One mesh: points, and faces as vertex counts and point indices.
#include <cstdint>
#include <vector>

#include "LOperation/LVector.h"

struct LMeshData {
    std::vector<LVector> points;
    std::vector<int32_t> faceSizes;
    std::vector<int32_t> faceIndices;  // face after face; as long as the sum of faceSizes
};
