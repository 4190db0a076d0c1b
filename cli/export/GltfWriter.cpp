// The document has one buffer and two buffer views: every vertex (position,
// normal and texture coordinates interleaved, 32 bytes) and then every index
// (32 bits). A mesh of the file (one per material, or one per scene mesh
// with keepNodes) owns a run of each through four accessors. The binary part is streamed out
// mesh by mesh; only the JSON is held in memory. In the merged mode that
// JSON is a small nlohmann document; per-mesh arrays are written out
// directly, as they grow with the scene.
#include "export/GltfWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "export/ExportParallel.h"
#include "output/OutputFile.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the glTF writer stores numbers in the machine's order, which must be little-endian"
#endif

namespace verdixcli {

using nlohmann::json;
using verdixhost::MeshNode;

namespace {

constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr uint64_t kVertexBytes = 32;
constexpr uint64_t kAccessorsPerRun = 4;  // POSITION, NORMAL, TEXCOORD_0, indices
constexpr uint64_t kIndexBytes = 4;
constexpr uint64_t kGlbLimit = UINT32_MAX;

// The bytes of a run of meshes in the buffer, in vertices and indices.
struct Run {
    uint64_t firstVertex = 0;
    uint64_t vertices = 0;
    uint64_t firstIndex = 0;
    uint64_t indices = 0;
};

void appendNumber(std::string& text, double v) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
}

void appendNumber(std::string& text, uint64_t v) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
}

void appendVec3(std::string& text, const float v[3]) {
    text += '[';
    for (int axis = 0; axis < 3; ++axis) {
        if (axis) text += ',';
        // As a double, so that the number reads back as exactly this float.
        appendNumber(text, static_cast<double>(v[axis]));
    }
    text += ']';
}

// The accessors of a run: POSITION, NORMAL, TEXCOORD_0, indices.
void appendAccessors(std::string& text, const Run& run, const float min[3], const float max[3]) {
    const uint64_t offset = run.firstVertex * kVertexBytes;
    text += "{\"bufferView\":0,\"byteOffset\":";
    appendNumber(text, offset);
    text += ",\"componentType\":5126,\"count\":";
    appendNumber(text, run.vertices);
    text += ",\"type\":\"VEC3\",\"min\":";
    appendVec3(text, min);
    text += ",\"max\":";
    appendVec3(text, max);
    text += "},{\"bufferView\":0,\"byteOffset\":";
    appendNumber(text, offset + 12);
    text += ",\"componentType\":5126,\"count\":";
    appendNumber(text, run.vertices);
    text += ",\"type\":\"VEC3\"},{\"bufferView\":0,\"byteOffset\":";
    appendNumber(text, offset + 24);
    text += ",\"componentType\":5126,\"count\":";
    appendNumber(text, run.vertices);
    text += ",\"type\":\"VEC2\"},{\"bufferView\":1,\"byteOffset\":";
    appendNumber(text, run.firstIndex * kIndexBytes);
    text += ",\"componentType\":5125,\"count\":";
    appendNumber(text, run.indices);
    text += ",\"type\":\"SCALAR\"}";
}

json accessorsJson(const Run& run, const float min[3], const float max[3]) {
    json position = {{"bufferView", 0},
                     {"byteOffset", run.firstVertex * kVertexBytes},
                     {"componentType", kFloat},
                     {"count", run.vertices},
                     {"type", "VEC3"},
                     {"min", {double(min[0]), double(min[1]), double(min[2])}},
                     {"max", {double(max[0]), double(max[1]), double(max[2])}}};
    json normal = {{"bufferView", 0},
                   {"byteOffset", run.firstVertex * kVertexBytes + 12},
                   {"componentType", kFloat},
                   {"count", run.vertices},
                   {"type", "VEC3"}};
    json texcoord = {{"bufferView", 0},
                     {"byteOffset", run.firstVertex * kVertexBytes + 24},
                     {"componentType", kFloat},
                     {"count", run.vertices},
                     {"type", "VEC2"}};
    json indices = {{"bufferView", 1},
                    {"byteOffset", run.firstIndex * kIndexBytes},
                    {"componentType", kUnsignedInt},
                    {"count", run.indices},
                    {"type", "SCALAR"}};
    return json::array({position, normal, texcoord, indices});
}

json primitiveJson(uint64_t firstAccessor, size_t material) {
    return {
        {"attributes", {{"POSITION", firstAccessor}, {"NORMAL", firstAccessor + 1}, {"TEXCOORD_0", firstAccessor + 2}}},
        {"indices", firstAccessor + 3},
        {"material", material}};
}

std::string percentEncoded(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The JSON document, in pieces to be written one after the other.
using Pieces = std::vector<std::string>;

size_t sizeOf(const Pieces& pieces) {
    size_t size = 0;
    for (const std::string& p : pieces) size += p.size();
    return size;
}

Pieces document(const ExportScene& es, bool keepNodes, const std::string& bufferUri) {
    json doc;
    doc["asset"] = {{"version", "2.0"}, {"generator", "Verdix"}};
    doc["scene"] = 0;
    if (es.exportedMeshes() == 0) {
        doc["scenes"] = json::array({json::object()});
        return {doc.dump()};
    }
    const auto& materials = es.materials();
    json jsonMaterials = json::array();
    for (const ExportMaterial& m : materials) {
        json material = {{"name", m.name},
                         {"pbrMetallicRoughness",
                          {{"baseColorFactor", {m.colour.r, m.colour.g, m.colour.b, 1.0}},
                           {"metallicFactor", 0.0},
                           {"roughnessFactor", m.shiny ? 0.5 : 1.0}}}};
        if (m.doubleSided) material["doubleSided"] = true;
        jsonMaterials.push_back(std::move(material));
    }
    doc["materials"] = std::move(jsonMaterials);
    const uint64_t vertexBytes = es.vertices() * kVertexBytes;
    const uint64_t indexBytes = es.triangles() * 3 * kIndexBytes;
    json buffer = {{"byteLength", vertexBytes + indexBytes}};
    if (!bufferUri.empty()) buffer["uri"] = bufferUri;
    doc["buffers"] = json::array({buffer});
    doc["bufferViews"] = json::array(
        {{{"buffer", 0},
          {"byteOffset", 0},
          {"byteLength", vertexBytes},
          {"byteStride", kVertexBytes},
          {"target", kArrayBuffer}},
         {{"buffer", 0}, {"byteOffset", vertexBytes}, {"byteLength", indexBytes}, {"target", kElementArrayBuffer}}});

    if (!keepNodes) {
        json accessors = json::array(), meshes = json::array(), nodes = json::array(), roots = json::array();
        Run run;
        for (size_t i = 0; i < materials.size(); ++i) {
            const ExportMaterial& m = materials[i];
            run.vertices = m.vertices;
            run.indices = m.triangles * 3;
            for (json& a : accessorsJson(run, m.min, m.max)) accessors.push_back(std::move(a));
            meshes.push_back({{"name", m.name}, {"primitives", json::array({primitiveJson(kAccessorsPerRun * i, i)})}});
            nodes.push_back({{"name", m.name}, {"mesh", i}});
            roots.push_back(i);
            run.firstVertex += run.vertices;
            run.firstIndex += run.indices;
        }
        doc["accessors"] = std::move(accessors);
        doc["meshes"] = std::move(meshes);
        doc["nodes"] = std::move(nodes);
        doc["scenes"] = json::array({{{"nodes", std::move(roots)}}});
        return {doc.dump()};
    }

    // One node per scene mesh: the arrays are written out here, in scene
    // order, which is also the order of the binary data.
    const auto& sceneMeshes = es.scene().meshes();
    std::string accessors = "[", meshes = "[", nodes = "[", roots = "[";
    Run run;
    uint64_t node = 0;
    for (size_t i = 0; i < sceneMeshes.size(); ++i) {
        const int material = es.materialOf(i);
        if (material < 0) continue;
        const MeshNode& mesh = sceneMeshes[i];
        const MeshPlan& plan = es.plan(mesh);
        const float* xyz = es.scene().points(mesh);
        float min[3], max[3];
        for (int axis = 0; axis < 3; ++axis) min[axis] = max[axis] = xyz[3 * plan.usedPoints[0] + unsigned(axis)];
        for (uint32_t p : plan.usedPoints)
            for (int axis = 0; axis < 3; ++axis) {
                const float v = xyz[3 * p + unsigned(axis)];
                if (v < min[axis]) min[axis] = v;
                if (v > max[axis]) max[axis] = v;
            }
        run.vertices = plan.vertexPoint.size();
        run.indices = plan.triangles.size();
        if (node) {
            accessors += ',';
            meshes += ',';
            nodes += ',';
            roots += ',';
        }
        appendAccessors(accessors, run, min, max);
        meshes += "{\"name\":";
        meshes += json(verdixhost::Scene::shapeName(mesh)).dump();
        meshes += ",\"primitives\":[{\"attributes\":{\"POSITION\":";
        appendNumber(meshes, kAccessorsPerRun * node);
        meshes += ",\"NORMAL\":";
        appendNumber(meshes, kAccessorsPerRun * node + 1);
        meshes += ",\"TEXCOORD_0\":";
        appendNumber(meshes, kAccessorsPerRun * node + 2);
        meshes += "},\"indices\":";
        appendNumber(meshes, kAccessorsPerRun * node + 3);
        meshes += ",\"material\":";
        appendNumber(meshes, static_cast<uint64_t>(material));
        meshes += "}]}";
        nodes += "{\"name\":";
        nodes += json(verdixhost::Scene::transformName(mesh)).dump();
        nodes += ",\"mesh\":";
        appendNumber(nodes, node);
        nodes += '}';
        appendNumber(roots, node);
        run.firstVertex += run.vertices;
        run.firstIndex += run.indices;
        ++node;
    }
    std::string head = doc.dump();
    head.pop_back();  // the closing brace
    Pieces pieces;
    pieces.push_back(std::move(head));
    pieces.push_back(",\"accessors\":");
    pieces.push_back(std::move(accessors));
    pieces.push_back("],\"meshes\":");
    pieces.push_back(std::move(meshes));
    pieces.push_back("],\"nodes\":");
    pieces.push_back(std::move(nodes));
    pieces.push_back("],\"scenes\":[{\"nodes\":");
    pieces.push_back(std::move(roots));
    pieces.push_back("]}]}");
    return pieces;
}

// Appends a mesh's vertices, position, normal and texture coordinates
// interleaved.
void appendMeshVertices(const ExportScene& es, const TextureSpace& texture, uint32_t index, NormalMaker& normalMaker,
                        std::vector<float>& normals, std::vector<float>& uv, std::vector<float>& block) {
    const MeshNode& mesh = es.scene().meshes()[index];
    const MeshPlan& plan = es.plan(mesh);
    const float* xyz = es.scene().points(mesh);
    normalMaker.compute(plan, xyz, normals);
    texture.compute(es, index, uv);
    const size_t n = plan.vertexPoint.size();
    const size_t first = block.size();
    block.resize(first + 8 * n);
    float* o = &block[first];
    for (size_t v = 0; v < n; ++v, o += 8) {
        const float* p = xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]);
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = normals[3 * v];
        o[4] = normals[3 * v + 1];
        o[5] = normals[3 * v + 2];
        o[6] = uv[2 * v];
        o[7] = uv[2 * v + 1];
    }
}

void writeMeshIndices(const MeshPlan& plan, uint32_t base, std::vector<uint32_t>& block, OutputFile& out) {
    block.resize(plan.triangles.size());
    for (size_t k = 0; k < plan.triangles.size(); ++k) block[k] = base + plan.triangles[k];
    out.write(block.data(), block.size() * sizeof(uint32_t));
}

constexpr size_t kBatchMeshes = 1024;

void writeBinary(const ExportScene& es, const TextureSpace& texture, bool keepNodes, OutputFile& out) {
    const auto& meshes = es.scene().meshes();
    // Material after material, or the scene's order with keepNodes.
    const std::vector<uint32_t> order = es.meshOrder(keepNodes);
    // The vertices, formatted on several threads.
    inOrder<std::vector<float>>(
        (order.size() + kBatchMeshes - 1) / kBatchMeshes, exportThreads(),
        [&](size_t batch, std::vector<float>& block) {
            NormalMaker normalMaker;
            std::vector<float> normals, uv;
            block.clear();
            const size_t end = std::min(order.size(), (batch + 1) * kBatchMeshes);
            for (size_t k = batch * kBatchMeshes; k < end; ++k)
                appendMeshVertices(es, texture, order[k], normalMaker, normals, uv, block);
        },
        [&](const std::vector<float>& block) { out.write(block.data(), block.size() * sizeof(float)); });
    // The indices count from the start of their accessor: the mesh's own
    // with keepNodes, else the material's.
    std::vector<uint32_t> indexBlock;
    int material = -1;
    uint32_t base = 0;
    for (uint32_t i : order) {
        const MeshPlan& plan = es.plan(meshes[i]);
        if (keepNodes || es.materialOf(i) != material) base = 0;
        material = es.materialOf(i);
        writeMeshIndices(plan, base, indexBlock, out);
        base += static_cast<uint32_t>(plan.vertexPoint.size());
    }
}

void putUint32(OutputFile& out, uint32_t v) { out.write(&v, sizeof v); }

}  // namespace

bool writeGltf(const ExportScene& es, const TextureSpace& texture, const std::string& path, bool binary, bool keepNodes,
               std::string& error) {
    for (const ExportMaterial& m : es.materials())
        if (m.vertices > UINT32_MAX) {
            error = "cannot write " + path + ": " + m.name + " has more vertices than 32-bit indices reach";
            return false;
        }
    const uint64_t binBytes = es.vertices() * kVertexBytes + es.triangles() * 3 * kIndexBytes;
    if (binary) {
        Pieces text = document(es, keepNodes, std::string());
        const uint64_t jsonSize = sizeOf(text), jsonBytes = (jsonSize + 3) / 4 * 4;
        const uint64_t total = 12 + 8 + jsonBytes + (binBytes ? 8 + binBytes : 0);
        if (total > kGlbLimit) {
            error = "cannot write " + path + ": the scene needs " + std::to_string(total >> 20) +
                    " MB, more than a .glb holds (4 GB); write a .gltf instead";
            return false;
        }
        text.push_back(std::string(jsonBytes - jsonSize, ' '));
        OutputFile out(path);
        if (!out.open(error)) return false;
        putUint32(out, 0x46546C67);  // "glTF"
        putUint32(out, 2);
        putUint32(out, static_cast<uint32_t>(total));
        putUint32(out, static_cast<uint32_t>(jsonBytes));
        putUint32(out, 0x4E4F534A);  // "JSON"
        for (std::string& piece : text) {
            out.write(piece);
            piece = std::string();
        }
        if (binBytes) {
            putUint32(out, static_cast<uint32_t>(binBytes));
            putUint32(out, 0x004E4942);  // "BIN"
            writeBinary(es, texture, keepNodes, out);
        }
        return out.commit(error);
    }

    // .gltf: the buffer goes to <name>.bin beside it, which is renamed into
    // place first.
    const std::string binPath = withoutExtension(path) + ".bin";
    OutputFile out(path);
    if (!out.open(error)) return false;
    OutputFile bin(binPath);
    if (binBytes) {
        if (!bin.open(error)) return false;
        writeBinary(es, texture, keepNodes, bin);
    }
    for (const std::string& piece : document(es, keepNodes, binBytes ? percentEncoded(fileName(binPath)) : ""))
        out.write(piece);
    out.put('\n');
    // Both complete before either replaces a file.
    if ((binBytes && !bin.close(error)) || !out.close(error)) return false;
    if (binBytes && !bin.commit(error)) return false;
    return out.commit(error);
}

}  // namespace verdixcli
