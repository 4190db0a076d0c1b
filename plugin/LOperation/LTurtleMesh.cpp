// Tubes for drawn steps and triangle fans for leaves.
#include "LOperation/lturtle.h"

namespace {

// cos and sin of 36 degrees times k.
constexpr float kCos[10] = {1.0f,  0.809017f,  0.309017f,  -0.309017f, -0.809017f,
                            -1.0f, -0.809017f, -0.309017f, 0.309017f,  0.809017f};
constexpr float kSin[10] = {0.0f, 0.587785f,  0.951057f,  0.951057f,  0.587785f,
                            0.0f, -0.587785f, -0.951056f, -0.951057f, -0.587785f};

// Every tube has the same 30 faces over its 22 points: point 0 is the start
// centre, 1 the end centre, 2..11 the start ring, 12..21 the end ring.
struct TubeTopology {
    // Faces lie end to end in indices, each taking as many entries as its number in sizes: 20
    // triangles and 10 quads, 100 entries in all.
    std::vector<int32_t> sizes;
    std::vector<int32_t> indices;
    TubeTopology() {
        for (int k = 0; k < 10; ++k) {  // cap at the end
            // The ring closes on itself: k = 9 gives k1 = 0, joining point 21 back to 12.
            const int k1 = (k + 1) % 10;
            sizes.push_back(3);
            indices.insert(indices.end(), {1, 12 + k, 12 + k1});
        }
        // Corners run the other way round from the end cap's, so the two caps face away from each
        // other.
        for (int k = 0; k < 10; ++k) {  // cap at the start
            const int k1 = (k + 1) % 10;
            sizes.push_back(3);
            indices.insert(indices.end(), {0, 2 + k1, 2 + k});
        }
        for (int k = 0; k < 10; ++k) {  // side
            const int k1 = (k + 1) % 10;
            sizes.push_back(4);
            indices.insert(indices.end(), {2 + k, 2 + k1, 12 + k1, 12 + k});
        }
    }
};

const TubeTopology& tubeTopology() {
    // Built on the first call only; initialization of a local static is safe even when walks run
    // on different threads.
    static const TubeTopology topology;
    return topology;
}

}  // namespace

void LTurtle::drawSegment(LVector from, LVector to, LVector up, float endRadius, float startRadius, int16_t colour) {
    LVector a = difference(to, from);
    // A step of no length has no direction to normalize, so it adds no tube.
    if (a.length() == 0.0f) return;
    a.normalize();
    LVector u = up;
    u.normalize();
    // u and c span the plane of both rings, which are round only if up is perpendicular to the
    // step.
    LVector c = cross(a, u);
    c.normalize();

    LMeshData& mesh = tube_;
    // The faces are filled in once; later segments overwrite just the 22 points, so their number
    // and order must stay fixed.
    if (mesh.faceSizes.empty()) {
        mesh.points.resize(22);
        mesh.faceSizes = tubeTopology().sizes;
        mesh.faceIndices = tubeTopology().indices;
    }
    mesh.points[0] = from;
    mesh.points[1] = to;
    for (int k = 0; k < 10; ++k) {
        LVector& start = mesh.points[2 + k];
        start.offset(from, u, startRadius * kCos[k]);
        start.offset(start, c, startRadius * kSin[k]);
        LVector& end = mesh.points[12 + k];
        end.offset(to, u, endRadius * kCos[k]);
        end.offset(end, c, endRadius * kSin[k]);
    }
    meshes_.add(mesh, colour);
}

void LTurtle::drawPolygon(const std::vector<LVector>& vertices, int16_t colour) {
    const size_t n = vertices.size();
    // This also keeps the division below from meeting n = 0.
    if (n < 3) return;
    LVector centre;
    for (const LVector& v : vertices) centre.add(v);
    centre.divide(static_cast<float>(n));

    LMeshData& mesh = fan_;
    mesh.points.clear();
    mesh.faceSizes.clear();
    mesh.faceIndices.clear();
    mesh.points.push_back(centre);
    mesh.points.insert(mesh.points.end(), vertices.begin(), vertices.end());
    for (size_t i = 0; i < n; ++i) {
        // Vertices are points 1 to n. With n = 4, i = 2 gives j = 4, and i = 3 gives 5 > 4, so j =
        // 1 closes the fan.
        const size_t j = i + 2 > n ? 1 : i + 2;
        mesh.faceSizes.push_back(3);
        mesh.faceIndices.insert(mesh.faceIndices.end(), {0, static_cast<int32_t>(i + 1), static_cast<int32_t>(j)});
    }
    meshes_.add(mesh, colour);
}
