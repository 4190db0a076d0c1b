/*
 * Turns what the tests grow, export and render into plain facts to compare. A host scene is
 * measured by factsOf, a glTF by readGltf and readAttributeData, an OBJ by readObj, and a picture
 * by readPng with describePicture or compareTextured. The glTF readers share loadGltf, which
 * checks the container before an accessor is followed. Bad input is reported in a problem or why
 * string, or a false result, so a caller looks at that before the numbers. Three.js, Blender and
 * the glTF validator run as child processes, while growHere runs the plug-in inside the test
 * process.
 */
#include "ExportReaders.h"

#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <verdixhost/Plugins.h>

#include "support/Capture.h"
#include "support/Process.h"
#ifndef VERDIX_NO_PREVIEW
#include <png.h>
#endif

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using verdixhost::Scene;

// The stored limit comes first in min and max on purpose: a NaN coordinate compares false, so the
// old limit stays and the box is not spoilt.
void Bounds::add(const float* p) {
    for (int k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], p[k]);
        max[k] = std::max(max[k], p[k]);
    }
}

// Compares exactly, with no tolerance, so two boxes are equal only when their limits came through
// with the same float values.
bool Bounds::operator==(const Bounds& o) const {
    for (int k = 0; k < 3; ++k)
        if (min[k] != o.min[k] || max[k] != o.max[k]) return false;
    return true;
}

// Lets GoogleTest print a box as (min)..(max) when an expectation on two of them fails.
std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << "(" << b.min[0] << " " << b.min[1] << " " << b.min[2] << ")..(" << b.max[0] << " " << b.max[1] << " "
               << b.max[2] << ")";
}

// Classifies a mesh by its counts alone, since the scene carries no label for tube or leaf here,
// then books its triangles under its shader. The totals follow the scene's mesh order.
SceneFacts factsOf(const Scene& scene) {
    SceneFacts f;
    for (const verdixhost::MeshNode& mesh : scene.meshes()) {
        const float* xyz = scene.points(mesh);
        bool finite = true;
        for (size_t k = 0; k < 3 * size_t(mesh.pointCount); ++k) finite = finite && std::isfinite(xyz[k]);
        // A mesh with a NaN or infinite coordinate is counted here and nowhere else: it adds
        // nothing to the meshes, triangles, bounds or numbers. So meshes plus nonFinite is the
        // scene's mesh count.
        if (!finite) {
            ++f.nonFinite;
            continue;
        }
        const verdixhost::Topology& t = scene.topologies()[mesh.topology];
        uint64_t triangles = 0;
        bool allTriangles = true;
        for (int n : t.counts) {
            // A polygon of n corners splits into n - 2 triangles: a quad gives 2, a triangle 1.
            triangles += static_cast<uint64_t>(n - 2);
            allTriangles = allTriangles && n == 3;
        }
        // The three counts must agree together. For instance 10 quads and 20 triangles make 30
        // faces and 10 * 2 + 20 = 40 triangles. A change to the tube's ring or caps needs new
        // numbers here, or tubes fall into otherShapes.
        const bool tube = mesh.pointCount == 22 && t.counts.size() == 30 && triangles == 40;
        // A leaf has one point more than it has faces, and nothing but triangles: 4 triangles on 5
        // points pass, 4 triangles on 6 points do not.
        const bool leaf = allTriangles && mesh.pointCount == t.counts.size() + 1;
        if (tube) {
            ++f.tubes;
            // A tube is booked with 44 vertices, twice its 22 points, while a leaf below is booked
            // with its own point count. Other shapes add no vertices, so f.vertices covers tubes
            // and leaves alone.
            f.vertices += 44;
        } else if (leaf) {
            ++f.leaves;
            f.vertices += mesh.pointCount;
        } else {
            ++f.otherShapes;
        }
        ++f.meshes;
        f.triangles += triangles;
        f.points += mesh.pointCount;
        for (unsigned p = 0; p < mesh.pointCount; ++p) f.bounds.add(xyz + 3 * p);
        const int shader = scene.shaderOf(mesh);
        // A shader index that is negative or past the list falls back to shader 0, so the mesh's
        // triangles are still booked under a name.
        const bool known = shader >= 0 && static_cast<size_t>(shader) < scene.shaders().size();
        const verdixhost::Shader& s = scene.shaders()[known ? static_cast<size_t>(shader) : 0];
        f.colours[s.name] = s.colour;
        f.trianglesByShader[s.name] += triangles;
        // The assignment creates the entry even when the value is false, so a shader in use can be
        // looked up in both maps. In trianglesOtherThanTubes, by contrast, a shader found on tubes
        // alone has no entry.
        f.shaderOnLeaves[s.name] = f.shaderOnLeaves[s.name] || leaf;
        f.shaderOnTubes[s.name] = f.shaderOnTubes[s.name] || tube;
        if (!tube) f.trianglesOtherThanTubes[s.name] += triangles;
        f.numbers.push_back(mesh.number);
    }
    return f;
}

namespace {

// Reads in binary so that the byte count and offsets match the file. The flag tells whether the
// file opened, which is how an empty file differs from a missing one: both give an empty string.
std::string slurp(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the four bytes rather than casting the pointer, because the offset need not be aligned.
// The bytes are taken in the host's order, which equals the file's on a little-endian machine.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Reads every primitive's data through its accessors.
void readPrimitives(GltfFacts& f, const std::vector<std::string>& buffers) {
    // Works on the raw bytes and stops at the first accessor that cannot be followed, with the
    // reason in f.problem. A missing key or an index past a list throws instead, and readGltf
    // turns that into a problem.
    const nlohmann::json& doc = f.doc;
    // Finds an accessor's first element and sets the stride, or returns null with f.problem set.
    // The caller gives the element size it is going to read, so the range check is made for that
    // size and not for the accessor's declared type.
    auto view = [&](const nlohmann::json& accessor, size_t elementSize, size_t& stride) -> const char* {
        const nlohmann::json& v = doc.at("bufferViews").at(accessor.at("bufferView").get<size_t>());
        const std::string& buffer = buffers.at(v.at("buffer").get<size_t>());
        // Without a byteStride the elements are packed tightly, so the stride is the element size.
        stride = v.value("byteStride", elementSize);
        const size_t offset = v.value("byteOffset", size_t(0)) + accessor.value("byteOffset", size_t(0));
        const size_t count = accessor.at("count").get<size_t>();
        // The last element needs its own size but not a full stride after it: 3 elements of 12
        // bytes at stride 16 end at 2 * 16 + 12 = 44, not 48. A count of zero needs no bytes. The
        // view itself must also lie within the buffer.
        if (offset + (count ? (count - 1) * stride + elementSize : 0) > buffer.size() ||
            v.value("byteOffset", size_t(0)) + v.at("byteLength").get<size_t>() > buffer.size()) {
            f.problem = "an accessor reaches past its buffer";
            return nullptr;
        }
        return buffer.data() + offset;
    };
    for (const nlohmann::json& mesh : doc.value("meshes", nlohmann::json::array())) {
        // Pushed before the primitives are read, so that meshNames.size() - 1 is the current
        // mesh's index; the per-mesh lists below are sized from it.
        f.meshNames.push_back(mesh.value("name", ""));
        for (const nlohmann::json& primitive : mesh.at("primitives")) {
            const nlohmann::json& position =
                doc.at("accessors").at(primitive.at("attributes").at("POSITION").get<size_t>());
            const size_t vertices = position.at("count").get<size_t>();
            size_t stride = 0;
            const char* data = view(position, 12, stride);
            if (!data) return;
            for (size_t i = 0; i < vertices; ++i) {
                float p[3];
                std::memcpy(p, data + i * stride, sizeof p);
                f.bounds.add(p);
            }
            f.vertices += vertices;
            // The contains test has to come first: operator[] on a const json requires that the
            // key exists.
            if (primitive.at("attributes").contains("NORMAL")) {
                const nlohmann::json& normal = doc.at("accessors").at(primitive["attributes"]["NORMAL"].get<size_t>());
                // Floats, or normalized signed bytes (KHR_mesh_quantization).
                const bool bytes = normal.at("componentType").get<int>() == 5120 && normal.value("normalized", false);
                if (!(data = view(normal, bytes ? 3 : 12, stride))) return;
                for (size_t i = 0; i < normal.at("count").get<size_t>(); ++i) {
                    float n[3];
                    if (bytes) {
                        // Divides by 127 and clamps, because a signed byte reaches -128, which
                        // would give about -1.008. The cast matters too, as plain char may be
                        // unsigned.
                        for (int k = 0; k < 3; ++k)
                            n[k] = std::max(
                                -1.0f, static_cast<float>(static_cast<signed char>(data[i * stride + k])) / 127.0f);
                    } else {
                        std::memcpy(n, data + i * stride, sizeof n);
                    }
                    // Keeps the largest distance from unit length over the whole file. Quantized
                    // normals are a little off: bytes (73, 73, 73) give 0.5748 in each component
                    // and a length of 0.9956, so an error of 0.0044. A test's tolerance must leave
                    // room for that.
                    const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
                    f.worstNormal = std::max(f.worstNormal, std::fabs(length - 1));
                }
            }
            if (primitive.at("attributes").contains("TEXCOORD_1")) {
                const nlohmann::json& wind =
                    doc.at("accessors").at(primitive["attributes"]["TEXCOORD_1"].get<size_t>());
                // Floats, or normalized unsigned shorts (KHR_mesh_quantization).
                const bool floats = wind.at("componentType").get<int>() == 5126;
                if (!floats && (wind.at("componentType").get<int>() != 5123 || !wind.value("normalized", false))) {
                    f.problem = "TEXCOORD_1 is neither floats nor normalized unsigned shorts";
                    return;
                }
                if (!(data = view(wind, floats ? 8 : 4, stride))) return;
                // New entries start reversed, with minimum 1 and maximum 0, so the first value in
                // [0, 1] sets both ends. A mesh without TEXCOORD_1 that comes before one with it
                // keeps the reversed pair. After the resize, back() is the current mesh's range,
                // which its primitives share.
                if (f.bendRange.size() < f.meshNames.size()) f.bendRange.resize(f.meshNames.size(), {1.0, 0.0});
                auto& range = f.bendRange.back();
                // Looks at the first component alone, the one at offset 0 of the element. As a
                // short, 65535 reads as exactly 1.
                for (size_t i = 0; i < vertices; ++i) {
                    double value;
                    if (floats) {
                        float bend;
                        std::memcpy(&bend, data + i * stride, sizeof bend);
                        value = bend;
                    } else {
                        uint16_t bend;
                        std::memcpy(&bend, data + i * stride, sizeof bend);
                        value = bend / 65535.0;
                    }
                    range.first = std::min(range.first, value);
                    range.second = std::max(range.second, value);
                }
            }
            if (primitive.at("attributes").contains("TEXCOORD_0")) {
                const nlohmann::json& uv = doc.at("accessors").at(primitive["attributes"]["TEXCOORD_0"].get<size_t>());
                if (uv.at("count").get<size_t>() != vertices) f.problem = "TEXCOORD_0 and POSITION differ in count";
                // Which vertices are a leaf's: TEXCOORD_2's second value.
                std::vector<bool> leaf(vertices, false);
                if (primitive.at("attributes").contains("TEXCOORD_2")) {
                    const nlohmann::json& hierarchy =
                        doc.at("accessors").at(primitive["attributes"]["TEXCOORD_2"].get<size_t>());
                    // Floats, or normalized unsigned shorts (KHR_mesh_quantization).
                    const bool floats = hierarchy.at("componentType").get<int>() == 5126;
                    const char* h = view(hierarchy, floats ? 8 : 4, stride);
                    if (!h) return;
                    // The flag is the second component, so it lies 4 bytes in for floats and 2
                    // bytes in for shorts. It must be exactly 1, or 65535 as a short. Without
                    // TEXCOORD_2 the vertices stay marked as not a leaf's and are judged by the
                    // tube rule below.
                    for (size_t i = 0; i < vertices; ++i) {
                        if (floats) {
                            float flag;
                            std::memcpy(&flag, h + i * stride + 4, sizeof flag);
                            leaf[i] = flag == 1.0f;
                        } else {
                            uint16_t flag;
                            std::memcpy(&flag, h + i * stride + 2, sizeof flag);
                            leaf[i] = flag == 65535;
                        }
                    }
                }
                if (!(data = view(uv, 8, stride))) return;
                for (size_t i = 0; i < vertices; ++i) {
                    float t[2];
                    std::memcpy(t, data + i * stride, sizeof t);
                    // One coordinate is held to [0, 1] and the other need only be finite. The pair
                    // (0.5, 7) passes on a tube, whose U is 0.5, and fails on a leaf, whose V is
                    // 7.
                    const float ranged = leaf[i] ? t[1] : t[0];
                    if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || ranged < 0 || ranged > 1) {
                        f.problem = "a texture coordinate is not finite, or a tube's U or a leaf's V is outside [0, 1]";
                        return;
                    }
                }
                f.texturedVertices += vertices;
            }
            // Indices are required: a primitive without them throws here, and the file is reported
            // as unreadable.
            const nlohmann::json& indices = doc.at("accessors").at(primitive.at("indices").get<size_t>());
            const int type = indices.at("componentType").get<int>();
            const size_t size = type == 5125 ? 4 : type == 5123 ? 2 : 1;
            if (!(data = view(indices, size, stride))) return;
            const size_t count = indices.at("count").get<size_t>();
            // The corners' positions and texture coordinates, when asked.
            const char* positions = nullptr;
            const char* uvs = nullptr;
            // The positions and texture coordinates need strides of their own, since stride now
            // belongs to the indices and is used in the same loop.
            size_t positionStride = 0, uvStride = 0;
            if (f.corners) {
                positions = view(position, 12, positionStride);
                if (primitive["attributes"].contains("TEXCOORD_0"))
                    uvs = view(doc["accessors"][primitive["attributes"]["TEXCOORD_0"].get<size_t>()], 8, uvStride);
                // Grows the caller's list to one entry per mesh read so far, so back() below is
                // the current mesh, and a mesh's primitives append to the same entry.
                if (f.corners->size() < f.meshNames.size()) f.corners->resize(f.meshNames.size());
            }
            for (size_t i = 0; i < count; ++i) {
                // Starts from zero because a short or byte index fills just the low bytes on a
                // little-endian machine: the bytes 34 12 in hexadecimal become 0x1234, which is
                // 4660.
                uint32_t index = 0;
                std::memcpy(&index, data + i * stride, size);
                // Must stay before the corner is copied, since the index is the offset into the
                // position and texture data.
                if (index >= vertices) {
                    f.problem = "an index is past its vertices";
                    return;
                }
                // Writes the mesh out unindexed, in index order, so three corners in a row are one
                // triangle and a shared vertex appears once for each use.
                if (positions) {
                    Corner c;
                    std::memcpy(c.position, positions + index * positionStride, 12);
                    if (uvs) std::memcpy(c.uv, uvs + index * uvStride, 8);
                    f.corners->back().push_back(c);
                }
            }
            if (count % 3) f.problem = "indices are not whole triangles";
            f.triangles += count / 3;
        }
    }
    for (const nlohmann::json& node : doc.value("nodes", nlohmann::json::array()))
        f.nodeNames.push_back(node.value("name", ""));
}

// Each primitive's vertices, triangles and pieces, read through values.
void readPrimitiveData(GltfFacts& f) {
    // Decodes through f.values, which reads f.buffers, so the buffers must have been moved into f
    // before the call. A primitive is added to f.primitives after it has been read whole; a
    // problem ends the pass and leaves the earlier ones in place.
    const nlohmann::json& meshes = f.doc.value("meshes", nlohmann::json::array());
    for (size_t m = 0; m < meshes.size(); ++m)
        for (const nlohmann::json& primitive : meshes[m].at("primitives")) {
            GltfPrimitive p;
            p.mesh = m;
            // A primitive that names no material is booked under material 0.
            p.material = primitive.value("material", size_t(0));
            const nlohmann::json& attributes = primitive.at("attributes");
            const std::vector<float> position = f.values(attributes.at("POSITION").get<size_t>());
            // POSITION sets the vertex count that the other attributes and the morph targets must
            // match.
            const size_t n = position.size() / 3;
            p.vertices.resize(n);
            // Attribute name, its components, and where they go in a vertex.
            auto fill = [&](const char* name, size_t components, auto&& into) {
                // An absent attribute is no error: the vertices keep the values they were made
                // with.
                if (!attributes.contains(name)) return true;
                const std::vector<float> v = f.values(attributes[name].get<size_t>());
                // Checks the number of components as well as the number of elements. With 3
                // vertices, COLOR_0 must give 12 values, so a VEC3 colour with 9 is refused. An
                // accessor that values() could not read comes back empty and is caught here too
                // when there are vertices.
                if (v.size() != n * components) {
                    f.problem = std::string(name) + " does not read as POSITION's count of elements";
                    return false;
                }
                for (size_t i = 0; i < n; ++i) into(p.vertices[i], &v[i * components]);
                return true;
            };
            // The && chain stops at the first attribute that fails, so f.problem names that one.
            const bool read =
                fill("POSITION", 3, [](GltfVertex& x, const float* v) { std::copy(v, v + 3, x.position); }) &&
                fill("NORMAL", 3, [](GltfVertex& x, const float* v) { std::copy(v, v + 3, x.normal); }) &&
                fill("TEXCOORD_0", 2, [](GltfVertex& x, const float* v) { std::copy(v, v + 2, x.uv); }) &&
                fill("TEXCOORD_1", 2,
                     [](GltfVertex& x, const float* v) {
                         x.main = v[0];
                         x.plantPhase = v[1];
                     }) &&
                fill("TEXCOORD_2", 2,
                     [](GltfVertex& x, const float* v) {
                         x.order = v[0];
                         x.leaf = v[1];
                     }) &&
                fill("_PIVOT", 3, [](GltfVertex& x, const float* v) { std::copy(v, v + 3, x.pivot); }) &&
                fill("_BEND", 4, [](GltfVertex& x, const float* v) { std::copy(v, v + 4, x.bend); }) &&
                fill("_PHASE", 4, [](GltfVertex& x, const float* v) { std::copy(v, v + 4, x.phases); }) &&
                fill("COLOR_0", 4, [](GltfVertex& x, const float* v) { std::copy(v, v + 4, x.colour); });
            if (!read) return;
            // A target is kept as a flat list, x, y, z for each vertex in turn, hence 3 * n
            // values. A target without a bufferView reads as zeros and still has the right size.
            for (const nlohmann::json& target : primitive.value("targets", nlohmann::json::array())) {
                p.targets.push_back(f.values(target.at("POSITION").get<size_t>()));
                if (p.targets.back().size() != 3 * n) {
                    f.problem = "a morph target does not read as POSITION's count of elements";
                    return;
                }
            }
            for (float i : f.values(primitive.at("indices").get<size_t>())) p.indices.push_back(uint32_t(i));
            // The pieces: vertices joined by triangles.
            std::vector<uint32_t> root(n);
            // Union-find over the vertices: at first each is its own root, and each triangle joins
            // its first corner to the other two. Triangles (0, 1, 2) and (3, 4, 5) give two
            // pieces; adding (2, 3, 4) makes them one.
            for (uint32_t v = 0; v < n; ++v) root[v] = v;
            // Follows the roots up and shortens the path on the way by pointing each visited
            // vertex at its grandparent.
            auto find = [&](uint32_t v) {
                while (root[v] != v) v = root[v] = root[root[v]];
                return v;
            };
            for (size_t t = 0; t + 2 < p.indices.size(); t += 3)
                for (size_t k = 1; k < 3; ++k) {
                    // Skips an index past the vertices, which would reach outside root.
                    if (p.indices[t] >= n || p.indices[t + k] >= n) continue;
                    const uint32_t a = find(p.indices[t]), b = find(p.indices[t + k]);
                    // The lower root wins, so a piece's root is its lowest vertex.
                    root[std::max(a, b)] = std::min(a, b);
                }
            // Indexed by root, with SIZE_MAX for a root that has no piece yet. Since vertices are
            // walked upwards, pieces are ordered by their lowest vertex and list their vertices in
            // ascending order. A vertex in no triangle becomes a piece by itself.
            std::vector<size_t> pieceOf(n, SIZE_MAX);
            for (uint32_t v = 0; v < n; ++v) {
                size_t& piece = pieceOf[find(v)];
                if (piece == SIZE_MAX) {
                    piece = p.pieces.size();
                    p.pieces.emplace_back();
                }
                p.pieces[piece].push_back(v);
            }
            f.primitives.push_back(std::move(p));
        }
}

}  // namespace

// Decodes an accessor into one flat list of floats, element after element. Failure is shown by an
// empty list and not by a message, so callers compare the size with what they expect. It depends
// on f.buffers, which readGltf fills when asked for data.
std::vector<float> GltfFacts::values(std::size_t a) const {
    std::vector<float> out;
    try {
        const nlohmann::json& accessor = doc.at("accessors").at(a);
        const std::string type = accessor.at("type").get<std::string>();
        // Types other than SCALAR, VEC2 and VEC3 are read as four components.
        const size_t components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
        // glTF defines an accessor without a bufferView as zeros, so its size is still right.
        if (!accessor.contains("bufferView"))
            return std::vector<float>(accessor.at("count").get<size_t>() * components);
        const nlohmann::json& view = doc.at("bufferViews").at(accessor.at("bufferView").get<size_t>());
        const std::string& buffer = buffers.at(view.at("buffer").get<size_t>());
        const int component = accessor.at("componentType").get<int>();
        // Component sizes in bytes: 4 for floats and unsigned ints, 2 for the two short types, 1
        // for bytes.
        const size_t size = component == 5126 || component == 5125 ? 4 : component == 5123 || component == 5122 ? 2 : 1;
        const bool normalized = accessor.value("normalized", false);
        const size_t stride = view.value("byteStride", components * size);
        const size_t offset = view.value("byteOffset", size_t(0)) + accessor.value("byteOffset", size_t(0));
        const size_t count = accessor.at("count").get<size_t>();
        // Checks to the end of the last element: 2 packed VEC3 floats need 1 * 12 + 12 = 24 bytes
        // after the offset.
        if (count && offset + (count - 1) * stride + components * size > buffer.size()) return out;
        out.reserve(count * components);
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < components; ++c) {
                const char* at = buffer.data() + offset + i * stride + c * size;
                float v = 0;
                if (component == 5126) {
                    std::memcpy(&v, at, 4);
                } else if (component == 5125) {
                    uint32_t u;
                    std::memcpy(&u, at, 4);
                    v = float(u);
                } else if (component == 5123) {
                    uint16_t u;
                    std::memcpy(&u, at, 2);
                    // Normalized integers map to [0, 1] when unsigned and [-1, 1] when signed. The
                    // signed forms are clamped because their lowest value lies one step past -1:
                    // -32768 / 32767 is slightly below it.
                    v = normalized ? float(u) / 65535.0f : float(u);
                } else if (component == 5122) {
                    int16_t u;
                    std::memcpy(&u, at, 2);
                    v = normalized ? std::max(-1.0f, float(u) / 32767.0f) : float(u);
                } else if (component == 5121) {
                    // Goes through uint8_t since plain char may be signed: the byte 0xFF must read
                    // as 255, not -1.
                    v = normalized ? float(uint8_t(*at)) / 255.0f : float(uint8_t(*at));
                } else {
                    v = normalized ? std::max(-1.0f, float(int8_t(*at)) / 127.0f) : float(int8_t(*at));
                }
                out.push_back(v);
            }
    } catch (const std::exception&) {
        // Drops what was decoded before the exception, so a caller does not take part of an
        // accessor for the whole.
        out.clear();
    }
    return out;
}

namespace {
// The document of a .glb or .gltf and its buffers; false with the reason in
// problem.
bool loadGltf(const std::string& path, nlohmann::json& doc, std::vector<std::string>& buffers, std::string& problem) {
    // Tells the two containers apart by the first four bytes and not by the file's extension.
    // Buffers are appended in the order the document numbers them, which lets accessors index them
    // directly.
    bool ok = false;
    const std::string bytes = slurp(path, ok);
    if (!ok) {
        problem = "cannot read " + path;
        return false;
    }
    try {
        if (bytes.size() >= 12 && le32(bytes, 0) == 0x46546C67) {
            // The 12 byte header holds the magic, the version and the total length. The length
            // must equal the file's size, so a truncated file or trailing bytes are refused.
            if (le32(bytes, 4) != 2 || le32(bytes, 8) != bytes.size()) {
                problem = "the glb header does not match the file";
                return false;
            }
            // The first chunk follows the header: its length at 12, its type at 16 and its content
            // from 20.
            const uint32_t jsonLength = le32(bytes, 12);
            if (le32(bytes, 16) != 0x4E4F534A || 20 + size_t(jsonLength) > bytes.size()) {
                problem = "no JSON chunk";
                return false;
            }
            doc = nlohmann::json::parse(bytes.substr(20, jsonLength));
            // The second chunk starts where the JSON ends. With 100 bytes of JSON its header is at
            // 120 and its data at 128. It may be absent, but if there is room for its header it
            // must be a BIN chunk that ends exactly with the file.
            const size_t bin = 20 + size_t(jsonLength);
            if (bin + 8 <= bytes.size()) {
                if (le32(bytes, bin + 4) != 0x004E4942 || bin + 8 + le32(bytes, bin) != bytes.size()) {
                    problem = "the BIN chunk does not fill the file";
                    return false;
                }
                buffers.push_back(bytes.substr(bin + 8));
            }
        } else {
            doc = nlohmann::json::parse(bytes);
            const std::string dir = fs::path(path).parent_path().string();
            for (const nlohmann::json& b : doc.value("buffers", nlohmann::json::array())) {
                std::string uri = b.at("uri").get<std::string>();
                // A buffer's file is looked for beside the document. A bare file name has an empty
                // directory, and adding the slash then would look in the root directory.
                buffers.push_back(slurp((dir.empty() ? std::string() : dir + "/") + uri, ok));
                if (!ok) {
                    problem = "cannot read the buffer " + uri;
                    return false;
                }
            }
        }
        // Longer than byteLength is accepted, because a BIN chunk may be padded at its end. A BIN
        // chunk with no entry in the document's buffers throws and is reported below.
        for (size_t i = 0; i < buffers.size(); ++i)
            if (buffers[i].size() < doc.at("buffers").at(i).at("byteLength").get<size_t>()) {
                problem = "a buffer is shorter than its byteLength";
                return false;
            }
    } catch (const std::exception& e) {
        problem = std::string("cannot read the document: ") + e.what();
        return false;
    }
    return true;
}
}  // namespace

// Loads the file, takes the embedded images, checks the primitives on raw bytes, then decodes them
// if withData is set. Whatever was gathered before a problem is still in the result, so test
// f.problem first. The corners list belongs to the caller, and the result keeps the pointer to it.
GltfFacts readGltf(const std::string& path, std::vector<std::vector<Corner>>* corners, bool withData) {
    GltfFacts f;
    f.corners = corners;
    std::vector<std::string> buffers;
    if (!loadGltf(path, f.doc, buffers, f.problem)) return f;
    try {
        for (const nlohmann::json& image : f.doc.value("images", nlohmann::json::array())) {
            // An image kept in a file of its own has no bufferView and is left out of both
            // imageBytes and images.
            if (!image.contains("bufferView")) continue;
            const nlohmann::json& v = f.doc.at("bufferViews").at(image["bufferView"].get<size_t>());
            f.imageBytes += v.at("byteLength").get<uint64_t>();
            // Copies the image's encoded bytes, as readPngBytes takes them, from the first buffer.
            // An image in a later buffer counts towards imageBytes alone.
            if (v.value("buffer", 0) == 0 && !buffers.empty())
                f.images.push_back(
                    buffers[0].substr(v.value("byteOffset", size_t(0)), v.at("byteLength").get<size_t>()));
        }
        readPrimitives(f, buffers);
        if (f.problem.empty() && withData) {
            // The move must come before readPrimitiveData, whose values() calls read f.buffers.
            // Without withData the buffers are dropped at return, and values() on the result then
            // gives an empty list for an accessor that has a bufferView.
            f.buffers = std::move(buffers);
            readPrimitiveData(f);
        }
    } catch (const std::exception& e) {
        f.problem = std::string("cannot read the document: ") + e.what();
    }
    return f;
}

GltfFacts readGltf(const std::string& path, bool withData) { return readGltf(path, nullptr, withData); }

// Reads every attribute by its name, whatever it is called, as doubles, where readPrimitiveData
// knows a fixed set. On a problem the list comes back empty, primitives already read included, so
// an empty list needs a look at problem.
std::vector<GltfAttributeData> readAttributeData(const std::string& path, std::string& problem) {
    std::vector<GltfAttributeData> primitives;
    nlohmann::json doc;
    std::vector<std::string> buffers;
    if (!loadGltf(path, doc, buffers, problem)) return primitives;
    try {
        const nlohmann::json& accessors = doc.at("accessors");
        for (const nlohmann::json& mesh : doc.value("meshes", nlohmann::json::array()))
            for (const nlohmann::json& primitive : mesh.at("primitives")) {
                GltfAttributeData p;
                p.mesh = mesh.value("name", "");
                p.triangles = accessors.at(primitive.at("indices").get<size_t>()).at("count").get<uint64_t>() / 3;
                for (const auto& [name, index] : primitive.at("attributes").items()) {
                    const nlohmann::json& a = accessors.at(index.get<size_t>());
                    const nlohmann::json& view = doc.at("bufferViews").at(a.at("bufferView").get<size_t>());
                    const std::string& buffer = buffers.at(view.at("buffer").get<size_t>());
                    const std::string type = a.at("type");
                    const int components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
                    const int kind = a.at("componentType");
                    const size_t size = kind == 5126 ? 4 : kind == 5123 || kind == 5122 ? 2 : 1;
                    // Interleaved attributes share a view with a byteStride; without one the
                    // elements are packed tightly.
                    const size_t stride = view.value("byteStride", size * size_t(components));
                    const size_t at = view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
                    const size_t count = a.at("count");
                    if (count && at + (count - 1) * stride + size * size_t(components) > buffer.size()) {
                        problem = "an accessor reaches past its buffer";
                        return {};
                    }
                    const bool normalized = a.value("normalized", false);
                    std::vector<double>& values = p.values[name];
                    // The values are flat, so the component count is kept beside them: value c of
                    // vertex i is at i * components + c.
                    p.components[name] = components;
                    values.reserve(count * size_t(components));
                    for (size_t i = 0; i < count; ++i)
                        for (int c = 0; c < components; ++c) {
                            const char* d = buffer.data() + at + i * stride + size * size_t(c);
                            double v = 0;
                            if (kind == 5126) {
                                float x;
                                std::memcpy(&x, d, 4);
                                v = x;
                            } else if (kind == 5123) {
                                uint16_t x;
                                std::memcpy(&x, d, 2);
                                // Divides as double so that the quantized step is kept: 32768
                                // becomes 0.5000076 and not a rounded float.
                                v = normalized ? x / 65535.0 : x;
                            } else if (kind == 5122) {
                                int16_t x;
                                std::memcpy(&x, d, 2);
                                v = normalized ? std::max(-1.0, x / 32767.0) : x;
                            } else if (kind == 5121) {
                                v = normalized ? static_cast<unsigned char>(*d) / 255.0
                                               : static_cast<unsigned char>(*d);
                            } else {
                                const signed char x = static_cast<signed char>(*d);
                                v = normalized ? std::max(-1.0, x / 127.0) : x;
                            }
                            values.push_back(v);
                        }
                    if (name == "POSITION") p.vertices = count;
                }
                primitives.push_back(std::move(p));
            }
    } catch (const std::exception& e) {
        problem = std::string("cannot read the document: ") + e.what();
        return {};
    }
    return primitives;
}

namespace {
using PointSet = std::vector<std::array<float, 3>>;
// The distinct points, sorted.
void sortPoints(PointSet& points) {
    // Sorting has to come first, as unique removes equal neighbours and nothing else. It also
    // gives two sets of the same points the same order, so they compare equal as map keys.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
}
}  // namespace

// Finds which scene mesh each exported piece came from by comparing their sets of points. Vertices
// split for normals or texture coordinates collapse: a piece of 44 vertices on 22 places matches a
// mesh with those 22 points. The match is exact, so moved or rounded points give -1. The result is
// indexed by primitive, then piece, and needs a glTF read with withData.
std::vector<std::vector<long>> meshesOfPieces(const GltfFacts& gltf, const Scene& scene) {
    std::map<PointSet, long> meshOf;
    for (size_t i = 0; i < scene.meshes().size(); ++i) {
        const float* xyz = scene.points(scene.meshes()[i]);
        PointSet points;
        for (unsigned p = 0; p < scene.meshes()[i].pointCount; ++p)
            points.push_back({xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]});
        sortPoints(points);
        // emplace keeps the entry that is there, so of several meshes with the same points the
        // first in the scene is the one reported.
        meshOf.emplace(std::move(points), static_cast<long>(i));
    }
    std::vector<std::vector<long>> meshes;
    for (const GltfPrimitive& primitive : gltf.primitives) {
        meshes.emplace_back();
        for (const std::vector<uint32_t>& piece : primitive.pieces) {
            PointSet points;
            for (uint32_t v : piece) {
                const float* p = primitive.vertices[v].position;
                points.push_back({p[0], p[1], p[2]});
            }
            sortPoints(points);
            const auto found = meshOf.find(points);
            meshes.back().push_back(found == meshOf.end() ? -1 : found->second);
        }
    }
    return meshes;
}

// Gives the lowest index of a point with exactly these coordinates in mesh i, or -1. It is a
// linear search with no tolerance.
int pointAt(const Scene& scene, std::size_t i, const float* p) {
    const verdixhost::MeshNode& mesh = scene.meshes()[i];
    const float* xyz = scene.points(mesh);
    for (unsigned k = 0; k < mesh.pointCount; ++k)
        if (xyz[3 * k] == p[0] && xyz[3 * k + 1] == p[1] && xyz[3 * k + 2] == p[2]) return static_cast<int>(k);
    return -1;
}

// Reads the file in one pass, so a face can refer just to what stands above it. The first problem
// ends the pass, and the material library is read after a clean pass only.
ObjFacts readObj(const std::string& path) {
    ObjFacts f;
    bool ok = false;
    const std::string text = slurp(path, ok);
    if (!ok) {
        f.problem = "cannot read " + path;
        return f;
    }
    // Takes the next word and moves p past it. Given the line's end as its limit, it returns an
    // empty string when the line is used up. Stopping at a carriage return keeps it out of names
    // in files with CRLF line ends.
    auto word = [](const char*& p, const char* end) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        return std::string(start, p);
    };
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && f.problem.empty()) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        // The last line may lack a newline.
        if (!eol) eol = end;
        const std::string key = word(p, eol);
        if (key == "v") {
            float v[3];
            for (float& c : v) c = std::strtof(word(p, eol).c_str(), nullptr);
            f.bounds.add(v);
            ++f.points;
        } else if (key == "vn") {
            ++f.normals;
        } else if (key == "vt") {
            // The two words are read in separate declarators, which fixes their order: U, then V.
            // An OBJ line does not tell tube from leaf, so one coordinate within [0, 1] is enough:
            // (0.5, 7) and (7, 0.5) pass, (7, 7) does not.
            const float u = std::strtof(word(p, eol).c_str(), nullptr), v = std::strtof(word(p, eol).c_str(), nullptr);
            // A tube's U runs around its ring, a leaf's V from base to tip.
            if (!std::isfinite(u) || !std::isfinite(v) || ((u < 0 || u > 1) && (v < 0 || v > 1)))
                f.problem = "a texture coordinate is not finite, or outside [0, 1] in U and in V";
            ++f.textures;
        } else if (key == "f") {
            uint64_t corners = 0;
            for (std::string corner = word(p, eol); !corner.empty(); corner = word(p, eol)) {
                // point/texture/normal: each must exist already, counting from 1
                const size_t slash = corner.find('/'), second = corner.find('/', slash + 1);
                // The number ends at the slash, so 7/3/5 gives 7, 3 and 5. A missing part reads as
                // 0, as the texture in 7//5 does, and is refused below. With no slash at all,
                // slash + 1 wraps to 0 and the second search finds nothing either. A negative
                // index becomes a huge unsigned number and is refused as well.
                const unsigned long long point = std::strtoull(corner.c_str(), nullptr, 10);
                const unsigned long long texture =
                    slash == std::string::npos ? 0 : std::strtoull(corner.c_str() + slash + 1, nullptr, 10);
                const unsigned long long normal =
                    second == std::string::npos ? 0 : std::strtoull(corner.c_str() + second + 1, nullptr, 10);
                if (point == 0 || point > f.points || texture == 0 || texture > f.textures || normal == 0 ||
                    normal > f.normals)
                    f.problem = "a face corner refers to a point, texture or normal not given before: " + corner;
                ++corners;
            }
            if (corners < 3) f.problem = "a face with fewer than 3 corners";
            // A face with 4 corners counts as 2 triangles, the same rule factsOf uses for a
            // polygon.
            f.triangles += corners - 2;
        } else if (key == "o") {
            f.objects.push_back(word(p, eol));
        } else if (key == "usemtl") {
            f.materialsUsed.push_back(word(p, eol));
        } else if (key == "mtllib") {
            f.mtllib = word(p, eol);
        }
        p = eol + 1;
    }
    if (!f.problem.empty()) return f;
    if (f.mtllib.empty()) {
        f.problem = "no mtllib";
        return f;
    }
    // The library's name is taken relative to the OBJ's own directory, not the current one.
    std::ifstream mtl(fs::path(path).parent_path() / f.mtllib);
    if (!mtl) {
        f.problem = "cannot read " + f.mtllib;
        return f;
    }
    // Holds the material named by the latest newmtl, to which the Kd and map lines that follow
    // belong.
    std::string line, current;
    while (std::getline(mtl, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "newmtl") {
            in >> current;
            // Creates the entry, so a material without a Kd line is still listed.
            f.materials[current];
        } else if (key == "Kd") {
            verdixhost::Colour& c = f.materials[current];
            in >> c.r >> c.g >> c.b;
        } else if (key == "map_Kd" || key == "norm" || key == "map_Bump") {
            in >> f.maps[current][key];
        }
    }
    return f;
}

#ifndef VERDIX_NO_PREVIEW
// Uses libpng's simplified interface, which has a fixed order: begin reads the header, the caller
// picks a format, finish writes the pixels. A file that cannot be opened or is no PNG leaves image
// as it was.
bool readPng(const std::string& path, Image& image) {
    png_image png;
    // libpng requires the structure to be zeroed, with its version set, before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    // The size depends on png.format, so the format must be set first. The zeros matter as well:
    // with no background colour given, libpng composites transparent pixels onto what the buffer
    // holds, here black.
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    const bool ok = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Reads as RGBA and splits the result, so the colours under transparent texels stay as stored and
// are not blended with black as in readPng. An image of 2 by 1 pixels gives 8 bytes, split into 6
// of rgb and 2 of alpha.
bool readPngBytes(const std::string& bytes, Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png), 0);
    const bool ok = png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    image.rgb.resize(rgba.size() / 4 * 3);
    image.alpha.resize(rgba.size() / 4);
    for (size_t i = 0; i < image.alpha.size(); ++i) {
        std::memcpy(&image.rgb[3 * i], &rgba[4 * i], 3);
        image.alpha[i] = rgba[4 * i + 3];
    }
    return ok;
}
#endif

namespace {
// What a shell command printed on standard output, and its exit status.
int runAndRead(const std::string& command, std::string& out) {
    // Returns -1 if the pipe cannot be opened or the command did not exit by itself, for instance
    // on a signal. Error output is not read unless the command redirects it, which the callers do
    // with 2>&1.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The output is read to its end first: pclose waits for the command, which could otherwise
    // block on a full pipe.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Tells two outcomes apart for the caller: available stays unset if node or three is not
// installed, with the reason in why, while available with a non-empty why means that the load
// itself failed.
ThreeSummary loadWithThree(const std::string& path) {
    ThreeSummary t;
    const std::string tools = sourceDir() + "/tools";
    if (std::system("node --version > /dev/null 2>&1") != 0) {
        t.why = "node is not installed (scripts/setup installs it)";
        return t;
    }
    if (!fs::exists(tools + "/node_modules/three/package.json")) {
        t.why = "three is not in tools/node_modules (scripts/setup installs it)";
        return t;
    }
    t.available = true;
    std::string out;
    // The command changes into tools first, so a relative path would be looked up there. Callers
    // should pass an absolute one.
    const int status = runAndRead("cd '" + tools + "' && node three-summary.mjs '" + path + "' 2>&1", out);
    if (status != 0) {
        t.why = "three.js could not load " + path + ": " + out;
        return t;
    }
    // Parses without exceptions: bad JSON gives a discarded value, which the next line turns into
    // a reason that shows the output.
    t.summary = nlohmann::json::parse(out, nullptr, false);
    if (t.summary.is_discarded()) t.why = "three-summary printed no JSON: " + out;
    return t;
}

// Follows the same scheme as loadWithThree: available unset means that Blender is not installed,
// and why with available set means that the import failed.
BlenderMaterials importWithBlender(const std::string& path) {
    BlenderMaterials b;
    if (std::system("command -v blender > /dev/null 2>&1") != 0) {
        b.why = "blender is not installed (scripts/setup installs it)";
        return b;
    }
    b.available = true;
    std::string out;
    const int status = runAndRead(
        "blender -b --factory-startup --python '" + sourceDir() + "/tools/blender-materials.py' -- '" + path + "' 2>&1",
        out);
    // Blender writes messages of its own to the same output, so the script's JSON is found by this
    // marker. A run that exits with 0 but prints no marker counts as a failure.
    const std::string marker = "VERDIX-MATERIALS ";
    const size_t at = out.find(marker);
    if (status != 0 || at == std::string::npos) {
        b.why = "Blender could not import " + path + ": " + out;
        return b;
    }
    // Takes the text from after the marker to the end of its line. With the marker, 17 characters
    // long, at 100 and the newline at 150, that is 33 characters from 117. If there is no newline
    // the length is huge and substr stops at the end of the output.
    b.materials =
        nlohmann::json::parse(out.substr(at + marker.size(), out.find('\n', at) - at - marker.size()), nullptr, false);
    if (b.materials.is_discarded()) b.why = "blender-materials.py printed no JSON: " + out;
    return b;
}

// Leaves the verdict to the caller: once the tools are found, the validator's output goes to
// report and its status to exitCode, and why stays for missing tools.
Validation validateGltf(const std::string& path) {
    Validation v;
    const std::string tools = sourceDir() + "/tools";
    if (std::system("node --version > /dev/null 2>&1") != 0) {
        v.why = "node is not installed (scripts/setup installs it)";
        return v;
    }
    if (!fs::exists(tools + "/node_modules/gltf-validator/package.json")) {
        v.why = "the glTF validator is not in tools/node_modules (scripts/setup installs it)";
        return v;
    }
    v.available = true;
    const std::string command = "node '" + tools + "/validate-gltf.mjs' '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        v.report = "cannot run " + command;
        return v;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) v.report.append(buffer, n);
    const int status = pclose(pipe);
    // A validator ended by a signal gives -1, which differs from the exit codes a process can
    // return.
    v.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return v;
}

// Runs each command in a freshly loaded plug-in against an emptied scene. The returned reference
// is the host's own scene and not a copy, so take the facts from it before the next call clears
// it. Must be called from a running test, because the directory is named after it.
const Scene& growHere(const std::vector<std::vector<std::string>>& commands) {
    Scene& scene = verdixhost::scene();
    scene.clear();
    // Restarting the random sequence keeps growth independent of the tests that ran earlier in the
    // process.
    verdixhost::resetHostRandom();
    // The plug-in writes ./vertex.dat: in a directory of this test's own.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name() + ".grown";
    // Parameterized tests have slashes in their names. Replaced, Shapes/Grow.Leaf/0.grown becomes
    // the single directory Shapes_Grow.Leaf_0.grown and not a nested path.
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path here = fs::current_path(), dir = here / "scratch" / name;
    fs::create_directories(dir);
    fs::current_path(dir);
    verdixhost::PluginModule module;
    std::string error;
    capture([&] {
        // The return leaves just the lambda, so after a failed load the working directory is still
        // restored, and the caller gets an empty scene along with the recorded failure.
        if (!module.load(binaryDir() + "/Verdix.so", error)) {
            ADD_FAILURE() << error;
            return;
        }
        // A list holds the arguments alone; the command's name, Verdix, is supplied below.
        for (const std::vector<std::string>& words : commands) {
            MArgList args;
            for (const std::string& w : words) args.addArg(w.c_str());
            verdixhost::runCommand("Verdix", args);
        }
        module.unload(error);
    });
    // The working directory belongs to the whole process, so it must be put back or later relative
    // paths would start in the scratch directory.
    fs::current_path(here);
    return scene;
}

// Lists the names directly in dir, subdirectories included but not entered. The three stream files
// are left out, and the names are sorted because directory_iterator gives no fixed order. A
// directory that cannot be opened throws.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != ".stdin" && name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
// The sRGB decoding curve: 255 becomes 1, 128 about 0.216, and 10 takes the straight part near
// black. Colours must be linear for the callers, since shading scales linear light by one factor,
// which does not hold for the stored bytes.
double linear(unsigned char s) {
    const double v = s / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
}  // namespace

// Compares two renders of the same view pixel by pixel. Pictures of different sizes, or an empty
// plain one, return the defaults with nothing counted. The plain picture's top left pixel is taken
// as the background of both.
TexturedPicture compareTextured(const Image& textured, const Image& plain) {
    TexturedPicture t;
    if (textured.width != plain.width || textured.height != plain.height || plain.rgb.size() < 3) return t;
    const unsigned char* background = plain.rgb.data();
    t.sameOutline = true;
    for (size_t i = 0, n = size_t(plain.width) * plain.height; i < n; ++i) {
        const unsigned char *p = &plain.rgb[3 * i], *q = &textured.rgb[3 * i];
        const bool plainBackground = std::memcmp(p, background, 3) == 0;
        // A pixel that is plant in one picture and background in the other breaks the outline. The
        // counts below go by the plain picture alone.
        if (plainBackground != (std::memcmp(q, background, 3) == 0)) t.sameOutline = false;
        if (plainBackground) continue;
        ++t.plant;
        const double a[3] = {linear(p[0]), linear(p[1]), linear(p[2])};
        const double b[3] = {linear(q[0]), linear(q[1]), linear(q[2])};
        const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
        // The factor k brings the plain colour closest to the textured one by least squares. From
        // (0.4, 0.2, 0.1) to (0.2, 0.1, 0.05) it is 0.5 with nothing left over: darker, same hue.
        // To (0.2, 0.2, 0.05) it is 0.125 / 0.21 = 0.595, and green is off by 0.081, so the hue is
        // off. A black plain pixel gives 0.
        const double k = aa > 0 ? (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / aa : 0;
        // A texture may darken but hardly brighten: a factor above 1.02 counts as off hue even if
        // the proportions match.
        bool close = k <= 1.02;
        for (int c = 0; c < 3; ++c) close = close && std::fabs(b[c] - k * a[c]) <= 0.02;
        if (!close) ++t.offHue;
        if (k < 0.9) ++t.darker;
    }
    return t;
}

// Asks for each pixel whether it is some given colour under plausible shading. Background,
// explained and unexplained add up to the number of pixels.
PictureFacts describePicture(const Image& image, const std::map<std::string, verdixhost::Colour>& colours) {
    PictureFacts f;
    if (image.rgb.size() < 3) return f;
    const unsigned char* background = image.rgb.data();  // the top left corner
    const size_t pixels = size_t(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = &image.rgb[3 * i];
        if (std::memcmp(p, background, 3) == 0) {
            ++f.background;
            continue;
        }
        const double l[3] = {linear(p[0]), linear(p[1]), linear(p[2])};
        bool explained = false;
        for (const auto& [name, colour] : colours) {
            // Clamped because a picture cannot show a component outside [0, 1].
            const double c[3] = {std::clamp(double(colour.r), 0.0, 1.0), std::clamp(double(colour.g), 0.0, 1.0),
                                 std::clamp(double(colour.b), 0.0, 1.0)};
            const double cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            // The same least-squares factor as in compareTextured. For colour (0.2, 0.6, 0.1) a
            // pixel of linear (0.1, 0.3, 0.05) gives 0.5 and fits; at a fifth of the colour it
            // gives 0.2, below 0.25, and is passed over. A black colour has no factor, so its
            // pixels must be within 0.02 of black.
            const double k = cc > 0 ? (l[0] * c[0] + l[1] * c[1] + l[2] * c[2]) / cc : 0;
            if (cc > 0 && (k < 0.25 || k > 1.05)) continue;
            bool close = true;
            for (int j = 0; j < 3; ++j) close = close && std::fabs(l[j] - k * c[j]) <= 0.02;
            if (close) {
                // The search goes on after a match, so a pixel that fits two similar colours
                // counts for both, and the sum over pixelsOf can exceed explained.
                ++f.pixelsOf[name];
                explained = true;
            }
        }
        if (explained)
            ++f.explained;
        else
            ++f.unexplained;
    }
    return f;
}
