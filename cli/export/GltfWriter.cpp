// The document has one buffer and two buffer views: every vertex
// (interleaved as GltfLayout.h's tables have it), then every index; the
// materials' images follow in views of their own (GltfMaterials.h). Its
// meshes and nodes are the layout's (GltfLayout.h). A billboard level's
// cards, twelve vertices (position, normal and texture coordinates as
// floats, interleaved) and six triangles, stand in views of their own after
// the rest, with a material of its own on its atlas (MASK). The binary part
// is streamed out mesh by mesh (GltfStream.h); only the JSON is held in
// memory, written out directly.
//
// Buffer 0 holds, in order: the vertices, the indices, the growth
// animation's data, the instances' transforms, the materials' images (each
// PNG once), the tangents (GltfTangents.h), the billboards, a wind loop's
// morph targets and its animation's data (WindTargets.h). With a wind loop,
// every primitive of a plant's mesh has the seven targets of WindLoop.h,
// its mesh their names and weights of 0, and the animation "wind" one
// channel for each node of such a mesh, all on one sampler.
//
// The writer's parts, private to export/: GltfLayout.h the file's plan and
// the formats of a vertex, GltfStream.h the binary part as it streams out,
// GltfTangents.h the bark's tangents, WindTargets.h a wind loop's morph
// targets, GltfCompression.h the vertices and indices compressed. Here, the
// document and writeGltf, which has the parts make the file.
#include "export/GltfWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "export/ForestInstances.h"
#include "export/GltfCompression.h"
#include "export/GltfLayout.h"
#include "export/GltfMaterials.h"
#include "export/GltfStream.h"
#include "export/GltfTangents.h"
#include "export/WindLoop.h"
#include "export/WindTargets.h"
#include "output/OutputFile.h"

namespace verdixcli {

using nlohmann::json;
using namespace gltf;

namespace {

// glTF's buffer view targets. Besides going into the JSON, kArrayBuffer tells the compressed
// views' helper in document that a view holds vertices and so needs a byteStride.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
// The header of a .glb holds the file's whole length in 32 bits, so this bounds the total; the two
// chunk lengths, parts of that total, then fit their 32-bit fields too.
constexpr uint64_t kGlbLimit = UINT32_MAX;

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale, and 32 characters hold the longest. The value must be finite, since JSON
// has no way to write infinity or NaN.
void appendNumber(std::string& text, double v) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
}

// Beside the overload for doubles, an int or uint32_t argument would be ambiguous, which is why
// callers cast to uint64_t first. The largest value has 20 digits, so the buffer suffices.
void appendNumber(std::string& text, uint64_t v) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    text.append(buffer, r.ptr);
}

void appendVec3(std::string& text, const float v[3]) {
    text += '[';
    for (int axis = 0; axis < 3; ++axis) {
        // Widening is exact: 0.1f goes out as 0.10000000149011612, where the shortest text of the
        // float itself would be 0.1, a different number to a reader that parses doubles.
        if (axis) text += ',';
        // As a double, so that the number reads back as exactly this float.
        appendNumber(text, static_cast<double>(v[axis]));
    }
    text += ']';
}

// An accessor's byte offset in its view, left out where it is glTF's
// default, 0.
void appendOffset(std::string& text, uint64_t offset) {
    if (offset == 0) return;
    // The text begins with a comma, so a property must already stand before it in the object; the
    // callers write bufferView first.
    text += ",\"byteOffset\":";
    appendNumber(text, offset);
}

// The accessors of a primitive: its attributes, then its indices.
void appendAccessors(std::string& text, const Primitive& p, const PrimitiveViews& views, const VertexFormat& f) {
    // The order of the accessors written here is a contract with appendPrimitive, which pairs them
    // with its names by position, and with f.accessors(), which must count them: eight attributes
    // and the indices make 9, or 10 with colours. An attribute added, dropped or moved here has to
    // change in those places as well.
    const uint64_t offset = views.vertexOffset;
    // Leaves the accessor's object open, so that the position can add its bounds; whoever calls it
    // writes the closing brace. The offset is that of the primitive's first vertex plus the
    // attribute's place within a vertex.
    auto attribute = [&](uint64_t at, int type, const char* shape, bool normalized) {
        text += "{\"bufferView\":";
        appendNumber(text, views.vertexView);
        appendOffset(text, offset + at);
        text += ",\"componentType\":";
        appendNumber(text, static_cast<uint64_t>(type));
        if (normalized) text += ",\"normalized\":true";
        text += ",\"count\":";
        appendNumber(text, p.vertices);
        text += ",\"type\":\"";
        text += shape;
        text += '"';
    };
    // Positions start the vertex and stay floats in both formats. glTF demands min and max for
    // them, which is why they alone among the vertex attributes carry bounds.
    attribute(0, 5126, "VEC3", false);
    text += ",\"min\":";
    appendVec3(text, p.bounds.min);
    text += ",\"max\":";
    appendVec3(text, p.bounds.max);
    text += "},";
    const int integer = f.quantized ? 5123 : 5126;  // normalized unsigned shorts, or floats
    // Signed bytes when quantized, as a normal's components run from -1 to 1: normalized, -127
    // reads as -1 and 127 as 1.
    attribute(f.normal, f.quantized ? 5120 : 5126, "VEC3", f.quantized);
    text += "},";
    // Texture coordinates, like the pivots below, are floats even when quantized; a normalized
    // unsigned short could hold only 0 to 1.
    attribute(f.uv, 5126, "VEC2", false);
    text += "},";
    attribute(f.wind, integer, "VEC2", f.quantized);
    text += "},";
    attribute(f.hierarchy, integer, "VEC2", f.quantized);
    text += "},";
    attribute(f.pivot, 5126, "VEC3", false);
    text += "},";
    attribute(f.bend, integer, "VEC4", f.quantized);
    text += "},";
    attribute(f.phases, integer, "VEC4", f.quantized);
    if (f.colours) {
        text += "},";
        attribute(f.colour, integer, "VEC4", f.quantized);
    }
    // Closes whichever attribute came last, the phases or the colours, and opens the indices'
    // accessor.
    text += "},{\"bufferView\":";
    appendNumber(text, views.indexView);
    appendOffset(text, views.indexOffset);
    text += ",\"componentType\":";
    // Two bytes an index or four. This has to agree with the width the indices are stored in, and
    // in a compressed file with the stride of the group's index view.
    appendNumber(text, static_cast<uint64_t>(p.shortIndices ? 5123 : 5125));
    text += ",\"count\":";
    appendNumber(text, p.indices);
    text += ",\"type\":\"SCALAR\"}";
}

// tangent: the primitive's TANGENT accessor, UINT64_MAX for none; targets:
// its first morph target's accessor (of kWindTargets in a row), UINT64_MAX
// for none.
void appendPrimitive(std::string& text, uint64_t index, uint32_t material, const VertexFormat& f, uint64_t tangent,
                     uint64_t targets) {
    // Accessors are numbered by position alone, a fixed count for each primitive. With 9 of them,
    // primitive 2 starts at 18: its attributes are 18 to 25 and its indices 26.
    const uint64_t a = f.accessors() * index;
    // In the order appendAccessors writes them. The leading underscore is what glTF asks of
    // attributes it does not define itself. COLOR_0 stands last, so that a format without colours
    // simply stops before it.
    static const char* const names[] = {"POSITION", "NORMAL", "TEXCOORD_0", "TEXCOORD_1", "TEXCOORD_2",
                                        "_PIVOT",   "_BEND",  "_PHASE",     "COLOR_0"};
    const uint64_t attributes = f.accessors() - 1;
    text += "{\"attributes\":{";
    for (uint64_t k = 0; k < attributes; ++k) {
        if (k) text += ',';
        text += '"';
        text += names[k];
        text += "\":";
        appendNumber(text, a + k);
    }
    // Tangents are not in the run of a + k: only some primitives have them, so their accessors are
    // numbered apart, after the fixed runs.
    if (tangent != UINT64_MAX) {
        text += ",\"TANGENT\":";
        appendNumber(text, tangent);
    }
    text += "},\"indices\":";
    appendNumber(text, a + attributes);
    text += ",\"material\":";
    appendNumber(text, static_cast<uint64_t>(material));
    if (targets != UINT64_MAX) {
        text += ",\"targets\":[";
        // Only positions are morphed. The targets' accessors lie in a row, so the first one's
        // number is enough to name the rest.
        for (uint64_t t = 0; t < kWindTargets; ++t) {
            if (t) text += ',';
            text += "{\"POSITION\":";
            appendNumber(text, targets + t);
            text += '}';
        }
        text += ']';
    }
    text += '}';
}

// Makes a file name usable as a glTF uri: letters, digits and the four marks - . _ ~ stay, and
// other bytes become % and two hex digits, so "oak tree.bin" gives "oak%20tree.bin". A UTF-8
// character is encoded byte by byte. The bytes are read as unsigned char, since a negative value
// would index outside the hex digits.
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

// The size in bytes, needed before anything is written, because a .glb states the length of its
// JSON ahead of it.
size_t sizeOf(const Pieces& pieces) {
    size_t size = 0;
    for (const std::string& p : pieces) size += p.size();
    return size;
}

// The billboards' data: each plant's cards (Impostor.h), 32 bytes a vertex
// then 36 of indices, after the tangents.
constexpr uint64_t kCardStride = 32, kCardVertexBytes = 12 * kCardStride, kCardIndexBytes = 36;
// The two lists run side by side, both indexed by plant. A card takes 384 bytes of vertices and 36
// of indices (18 shorts), 420 in all, a multiple of 4, so what follows the billboards in the
// buffer keeps its alignment.
struct Billboards {
    std::vector<ImpostorMesh> meshes;  // per plant, none without billboards
    std::vector<size_t> materials;     // each one's material
    uint64_t bytes() const { return meshes.size() * (kCardVertexBytes + kCardIndexBytes); }
};

// Small parts and the buffer views go through the json object; the accessors, meshes and nodes,
// which grow with the scene, are appended as text. Numbers tie them together: views and accessors
// are referred to by the order they are added in, so a new one must go where the counts below
// expect it. The sizes of compressed, tangents and wind must be final, since the offsets come from
// them.
Pieces document(const Layout& layout, const GltfMaterials& materials, const Tangents& tangents,
                const Billboards& billboards, const WindTargets& wind, bool keepNodes, const std::string& bufferUri,
                const std::string& provenance, const Compressed* compressed) {
    const uint64_t animation = layout.animationBytes();
    json doc;
    doc["asset"] = {{"version", "2.0"}, {"generator", "Verdix"}};
    // The provenance must itself be valid JSON text, as json::parse throws on anything else.
    if (!provenance.empty()) doc["asset"]["extras"] = {{"verdix", json::parse(provenance)}};
    doc["scene"] = 0;
    // glTF does not allow empty arrays, so an empty scene is a document with one scene without
    // nodes, and has no buffers, meshes or accessors.
    if (layout.meshes.empty()) {
        doc["scenes"] = json::array({json::object()});
        return {doc.dump()};
    }
    // Only what the file uses: a plain file names no extension at all (nor
    // a file of billboards alone, whose cards are floats).
    json used = json::array(), required = json::array();
    // Required, not just used: core glTF has no byte normals, so a loader that does not know the
    // extension could not read the vertices.
    if (layout.format.quantized && !layout.primitives.empty()) {
        used.push_back("KHR_mesh_quantization");
        required.push_back("KHR_mesh_quantization");
    }
    // Only used: a loader that ignores the extension still shows the first level, which is the one
    // the default scene holds.
    if (layout.lods > 1) used.push_back("MSFT_lod");
    // Not required: a loader without it shows each variant once, where it was walked.
    if (layout.instances) used.push_back("EXT_mesh_gpu_instancing");
    // Required, because the plain views point into buffer 1, which has no data to fall back on.
    if (compressed) {
        used.push_back("EXT_meshopt_compression");
        required.push_back("EXT_meshopt_compression");
    }
    if (!used.empty()) doc["extensionsUsed"] = std::move(used);
    if (!required.empty()) doc["extensionsRequired"] = std::move(required);
    // The materials' images come after the rest of buffer 0.
    const uint64_t imagesAt =
        compressed ? compressed->bytes : layout.vertexBytes + layout.indexBytes + layout.tailBytes();
    // Each part starts where the one before it ends, in the order writeGltf's writeBuffer streams
    // them. If the images start at 1000 and take 500 bytes, and the encoded tangents take 101, the
    // tangents start at 1500 and the billboards at 1604, since inBuffer rounds 101 up to 104.
    const uint64_t tangentsAt = imagesAt + materials.imageBytes();
    const uint64_t billboardsAt = tangentsAt + tangents.inBuffer();
    const uint64_t targetsAt = billboardsAt + billboards.bytes();
    const uint64_t windAnimationAt = targetsAt + wind.inBuffer();
    // The same sum as writeGltf's binBytes; the two have to change together.
    json buffer = {{"byteLength", windAnimationAt + wind.animationBytes()}};
    // Without a uri, buffer 0 is the binary chunk of the .glb the JSON stands in.
    if (!bufferUri.empty()) buffer["uri"] = bufferUri;
    doc["buffers"] = json::array({buffer});
    uint64_t animationView = 2, instanceView = 2;
    if (compressed) {
        // The views stand in buffer 1, which has no data (a loader decodes
        // them from buffer 0), as they would be without compression.
        doc["buffers"].push_back({{"byteLength", layout.vertexBytes + layout.indexBytes + tangents.bytes + wind.bytes},
                                  {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
        // Offsets in buffer 1 are those of the decoded data: vertices, indices, tangents, then the
        // wind's targets. Those inside the extension are where the encoded bytes stand in buffer
        // 0, so the two sets of numbers have nothing in common.
        json views = json::array();
        // A view as it would stand in buffer 1, decoded from its bytes in buffer 0.
        auto view = [](uint64_t offset, uint64_t count, uint64_t stride, int target, uint64_t at, uint64_t bytes,
                       const char* mode) {
            // Two lengths are given: count * stride is the decoded size, the extension's
            // byteLength the encoded one. 100 vertices of 32 bytes make a view of 3200 bytes,
            // however few bytes they are encoded in.
            json v = {{"buffer", 1},
                      {"byteOffset", offset},
                      {"byteLength", count * stride},
                      {"target", target},
                      {"extensions",
                       {{"EXT_meshopt_compression",
                         {{"buffer", 0},
                          {"byteOffset", at},
                          {"byteLength", bytes},
                          {"byteStride", stride},
                          {"count", count},
                          {"mode", mode}}}}}};
            // glTF allows a byteStride on views of vertex attributes only; indices are tightly
            // packed.
            if (target == kArrayBuffer) v["byteStride"] = stride;
            return v;
        };
        // A group adds two views, vertices then indices. Their decoded offsets are those of its
        // first primitive, so the primitives of a group must follow one another without gaps in
        // both. compressed->views says which views a primitive reads.
        for (const ViewGroup& g : compressed->groups) {
            const Primitive& first = layout.primitives[g.first];
            const uint64_t stride = layout.format.bytes;
            views.push_back(view(first.firstVertex * stride, g.vertices, stride, kArrayBuffer, g.vertexAt,
                                 g.encodedVertices.size(), "ATTRIBUTES"));
            // One stride serves the whole group, so primitives with short and long indices cannot
            // share one.
            views.push_back(view(layout.vertexBytes + first.indexOffset, g.indices, g.shortIndices ? 2 : 4,
                                 kElementArrayBuffer, g.indexAt, g.encodedIndices.size(), "TRIANGLES"));
        }
        // The number the next view will have, whether or not it is added; it is read only when
        // there is an animation. The instances' number below works the same way.
        animationView = views.size();
        if (animation)
            views.push_back({{"buffer", 0}, {"byteOffset", compressed->animationAt}, {"byteLength", animation}});
        instanceView = views.size();
        if (layout.instances)
            views.push_back({{"buffer", 0},
                             {"byteOffset", compressed->animationAt + animation},
                             {"byteLength", layout.instanceBytes()}});
        doc["bufferViews"] = std::move(views);
    } else if (layout.primitives.empty()) {
        // Billboards alone: no vertices or indices of the layout's.
        doc["bufferViews"] = json::array();
        // With no vertex and index views ahead of it, the instances' view is the first.
        instanceView = 0;
        if (layout.instances)
            doc["bufferViews"].push_back(
                {{"buffer", 0}, {"byteOffset", animation}, {"byteLength", layout.instanceBytes()}});
    } else {
        // These two have to stay first: the PrimitiveViews made for an uncompressed file name them
        // as 0 and 1, and the growth animation's view counts on being 2.
        doc["bufferViews"] = json::array({{{"buffer", 0},
                                           {"byteOffset", 0},
                                           {"byteLength", layout.vertexBytes},
                                           {"byteStride", layout.format.bytes},
                                           {"target", kArrayBuffer}},
                                          {{"buffer", 0},
                                           {"byteOffset", layout.vertexBytes},
                                           {"byteLength", layout.indexBytes},
                                           {"target", kElementArrayBuffer}}});
        if (animation)
            doc["bufferViews"].push_back(
                {{"buffer", 0}, {"byteOffset", layout.vertexBytes + layout.indexBytes}, {"byteLength", animation}});
        // 2, or 3 when the animation's view was added before it.
        instanceView = doc["bufferViews"].size();
        if (layout.instances)
            doc["bufferViews"].push_back({{"buffer", 0},
                                          {"byteOffset", layout.vertexBytes + layout.indexBytes + animation},
                                          {"byteLength", layout.instanceBytes()}});
    }
    // The images' views are added to the same list, so the tangents' view can be numbered only
    // after this call.
    materials.addTo(doc, doc["bufferViews"], imagesAt);
    const uint64_t tangentView = doc["bufferViews"].size();
    if (tangents.bytes && compressed) {
        // Compressed files have quantized tangents, so the stride is 4 bytes, and bytes / 4 is the
        // number of vertices encoded.
        doc["bufferViews"].push_back({{"buffer", 1},
                                      {"byteOffset", layout.vertexBytes + layout.indexBytes},
                                      {"byteLength", tangents.bytes},
                                      {"byteStride", 4},
                                      {"target", kArrayBuffer},
                                      {"extensions",
                                       {{"EXT_meshopt_compression",
                                         {{"buffer", 0},
                                          {"byteOffset", tangentsAt},
                                          {"byteLength", tangents.encoded.size()},
                                          {"byteStride", 4},
                                          {"count", tangents.bytes / 4},
                                          {"mode", "ATTRIBUTES"}}}}}});
    } else if (tangents.bytes) {
        // One view serves the tangents of the whole file, with 16 bytes a vertex as floats or 4
        // quantized; a primitive finds its own by the offset in tangents.at.
        doc["bufferViews"].push_back({{"buffer", 0},
                                      {"byteOffset", tangentsAt},
                                      {"byteLength", tangents.bytes},
                                      {"byteStride", tangents.stride},
                                      {"target", kArrayBuffer}});
    }
    // Each billboard's two views: its vertices, then its indices.
    const uint64_t billboardViews = doc["bufferViews"].size();
    for (size_t k = 0; k < billboards.meshes.size(); ++k) {
        // Cards lie 420 bytes apart, so the third one's vertices start 840 bytes into the
        // billboards. Its views are billboardViews + 4 and + 5, as the accessors below reckon
        // them.
        const uint64_t at = billboardsAt + k * (kCardVertexBytes + kCardIndexBytes);
        doc["bufferViews"].push_back({{"buffer", 0},
                                      {"byteOffset", at},
                                      {"byteLength", kCardVertexBytes},
                                      {"byteStride", kCardStride},
                                      {"target", kArrayBuffer}});
        doc["bufferViews"].push_back({{"buffer", 0},
                                      {"byteOffset", at + kCardVertexBytes},
                                      {"byteLength", kCardIndexBytes},
                                      {"target", kElementArrayBuffer}});
    }
    // The wind loop's: its targets, then its animation's data.
    const uint64_t targetView = doc["bufferViews"].size();
    // A compressed file's parts with data, each a view.
    std::vector<uint64_t> partView(wind.parts.size(), UINT64_MAX);
    if (wind.compressed()) {
        for (size_t k = 0; k < wind.parts.size(); ++k) {
            const WindTargets::Part& part = wind.parts[k];
            // A view of no bytes is not valid glTF, so an empty part gets none and keeps
            // UINT64_MAX in partView. The primitives' targets in it have no offset either, so that
            // number must never be written out.
            if (!part.bytes) continue;
            partView[k] = doc["bufferViews"].size();
            doc["bufferViews"].push_back(
                {{"buffer", 1},
                 {"byteOffset", layout.vertexBytes + layout.indexBytes + tangents.bytes + part.first},
                 {"byteLength", part.bytes},
                 {"byteStride", wind.stride},
                 {"target", kArrayBuffer},
                 {"extensions",
                  {{"EXT_meshopt_compression",
                    {{"buffer", 0},
                     {"byteOffset", targetsAt + part.at},
                     {"byteLength", part.encoded.size()},
                     {"byteStride", wind.stride},
                     {"count", part.bytes / wind.stride},
                     {"mode", "ATTRIBUTES"}}}}}});
        }
    } else if (wind.bytes) {
        // Uncompressed, one view covers the targets of the whole file, and their accessors use the
        // offsets in wind.at unchanged.
        doc["bufferViews"].push_back({{"buffer", 0},
                                      {"byteOffset", targetsAt},
                                      {"byteLength", wind.bytes},
                                      {"byteStride", wind.stride},
                                      {"target", kArrayBuffer}});
    }
    const uint64_t windAnimationView = doc["bufferViews"].size();
    if (wind.loop)
        doc["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", windAnimationAt}, {"byteLength", wind.animationBytes()}});

    // Each text opens an array here and is closed only by the pieces put together at the end, so
    // nothing below may write the final bracket.
    std::string accessors = "[", meshes = "[", nodes = "[", roots = "[";
    for (size_t k = 0; k < layout.primitives.size(); ++k) {
        if (k) accessors += ',';
        const Primitive& p = layout.primitives[k];
        appendAccessors(accessors, p,
                        compressed ? compressed->views[k]
                                   : PrimitiveViews{0, p.firstVertex * layout.format.bytes, 1, p.indexOffset},
                        layout.format);
    }
    std::string animations;
    if (animation) {
        // The keyframe times, then each frame's node scale at every time: 1
        // from its own time until the next frame's, 0 otherwise.
        const uint64_t frames = layout.frames, frameNodes = layout.frameOf.size();
        // The accessor of the keyframe times is the first after the primitives' own; frame node
        // f's scales are then times + 1 + f.
        const uint64_t times = layout.format.accessors() * layout.primitives.size();
        accessors += ",{\"bufferView\":";
        appendNumber(accessors, animationView);
        accessors += ",\"byteOffset\":0,\"componentType\":5126,\"count\":";
        appendNumber(accessors, frames);
        accessors += ",\"type\":\"SCALAR\",\"min\":[0],\"max\":[";
        // glTF wants min and max on an animation's input. With 49 frames at 24 fps, the last key
        // stands at 48 / 24 = 2 seconds.
        appendNumber(accessors, static_cast<double>(static_cast<float>(frames - 1) / layout.fps));
        accessors += "]}";
        std::string channels, samplers;
        for (uint64_t f = 0; f < frameNodes; ++f) {
            accessors += ",{\"bufferView\":";
            appendNumber(accessors, animationView);
            accessors += ",\"byteOffset\":";
            // The times take 4 bytes a frame, then each node has a run of 12 bytes a frame. With
            // 10 frames, node 2's scales start at 40 + 240 = 280.
            appendNumber(accessors, 4 * frames + 12 * frames * f);
            accessors += ",\"componentType\":5126,\"count\":";
            appendNumber(accessors, frames);
            accessors += ",\"type\":\"VEC3\"}";
            if (f) channels += ',', samplers += ',';
            channels += "{\"sampler\":";
            appendNumber(channels, f);
            // Node f and mesh f have the same number, because the meshes' nodes are written first
            // and in the same order; frameOf is indexed by that number too.
            channels += ",\"target\":{\"node\":";
            appendNumber(channels, f);
            channels += ",\"path\":\"scale\"}}";
            samplers += "{\"input\":";
            appendNumber(samplers, times);
            samplers += ",\"output\":";
            appendNumber(samplers, times + 1 + f);
            // STEP holds a value until the next key, so a frame's plant appears and vanishes at
            // once; LINEAR would scale it gradually between frames.
            samplers += ",\"interpolation\":\"STEP\"}";
        }
        animations =
            ",\"animations\":[{\"name\":\"growth\",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}]";
    }
    // An instanced forest: each variant's translations, rotations and
    // scales, at firstInstanceAccessor + 3 v.
    const uint64_t firstInstanceAccessor = layout.format.accessors() * layout.primitives.size();
    if (layout.instances) {
        const ForestInstances& forest = *layout.instances;
        uint64_t at = 0;
        for (uint32_t v = 0; v < forest.variants; ++v) {
            // forest.first has an entry more than there are variants, so that the last variant's
            // trees can be counted by the same difference.
            const uint64_t count = forest.first[v + 1] - forest.first[v];
            for (const auto& [shape, bytes] :
                 {std::pair<const char*, uint64_t>{"VEC3", 12}, {"VEC4", 16}, {"VEC3", 12}}) {
                accessors += ",{\"bufferView\":";
                appendNumber(accessors, instanceView);
                appendOffset(accessors, at);
                accessors += ",\"componentType\":5126,\"count\":";
                appendNumber(accessors, count);
                accessors += ",\"type\":\"";
                accessors += shape;
                accessors += "\"}";
                // The data lies variant by variant, and within a variant by attribute, 12 + 16 +
                // 12 = 40 bytes a tree. If variant 0 has 10 trees, its rotations start at 120, its
                // scales at 280, and variant 1's translations at 400.
                at += bytes * count;
            }
        }
    }
    // The tangents' accessors come after every other.
    std::vector<uint64_t> tangentAccessor(layout.primitives.size(), UINT64_MAX);
    // Counts what was written since the primitives' accessors. With 4 primitives of 9 accessors
    // and a growth of 10 nodes, the next is 36 + 1 + 10 = 47. Accessors added above must be
    // counted here, or the references that follow are shifted.
    uint64_t nextAccessor = firstInstanceAccessor + (animation ? 1 + static_cast<uint64_t>(layout.frameOf.size()) : 0) +
                            (layout.instances ? 3 * static_cast<uint64_t>(layout.instances->variants) : 0);
    for (size_t k = 0; k < layout.primitives.size(); ++k) {
        // A primitive without tangents takes no number, so the ones that have them are numbered
        // without gaps; tangentAccessor keeps UINT64_MAX for the others, which appendPrimitive
        // reads as none.
        if (tangents.at[k] == UINT64_MAX) continue;
        tangentAccessor[k] = nextAccessor++;
        accessors += ",{\"bufferView\":";
        appendNumber(accessors, tangentView);
        accessors += ",\"byteOffset\":";
        appendNumber(accessors, tangents.at[k]);
        // The stride tells the two formats apart: 4 bytes a vertex is quantized, anything else is
        // floats.
        accessors += tangents.stride == 4 ? ",\"componentType\":5120,\"normalized\":true,\"count\":"
                                          : ",\"componentType\":5126,\"count\":";
        appendNumber(accessors, layout.primitives[k].vertices);
        accessors += ",\"type\":\"VEC4\"}";
    }
    // Then the billboards', four each: position, normal, texture
    // coordinates, indices.
    const uint64_t billboardAccessors = nextAccessor;
    for (size_t k = 0; k < billboards.meshes.size(); ++k) {
        const ImpostorMesh& card = billboards.meshes[k];
        const uint64_t view = billboardViews + 2 * k;
        // The offsets 0, 12 and 24 here and in the next two accessors are the order
        // writeBillboards writes a vertex in: position, normal, texture coordinates.
        json position = {{"bufferView", view},
                         {"byteOffset", 0},
                         {"componentType", 5126},
                         {"count", 12},
                         {"type", "VEC3"},
                         {"min", {card.min[0], card.min[1], card.min[2]}},
                         {"max", {card.max[0], card.max[1], card.max[2]}}};
        accessors += ',' + position.dump();
        accessors +=
            ',' +
            json({{"bufferView", view}, {"byteOffset", 12}, {"componentType", 5126}, {"count", 12}, {"type", "VEC3"}})
                .dump();
        accessors +=
            ',' +
            json({{"bufferView", view}, {"byteOffset", 24}, {"componentType", 5126}, {"count", 12}, {"type", "VEC2"}})
                .dump();
        accessors +=
            ',' + json({{"bufferView", view + 1}, {"componentType", 5123}, {"count", 18}, {"type", "SCALAR"}}).dump();
    }
    // Then the wind loop's: each primitive's targets, then the keyframe
    // times and the weights.
    const uint64_t targetAccessors = billboardAccessors + 4 * static_cast<uint64_t>(billboards.meshes.size());
    if (wind.loop) {
        // Each primitive gets the full number of targets, moving or not, so that primitive k's
        // first one is simply targetAccessors + kWindTargets * k.
        for (size_t k = 0; k < layout.primitives.size(); ++k)
            for (int t = 0; t < kWindTargets; ++t) {
                const size_t at = k * kWindTargets + static_cast<size_t>(t);
                accessors += ',';
                // A target without data leaves out its bufferView, and glTF then reads the
                // accessor as zeros: the vertices do not move, and no bytes are spent on them. Its
                // ranges are written all the same.
                if (wind.at[at] != UINT64_MAX) {
                    const bool inPart = wind.compressed();
                    accessors += "{\"bufferView\":";
                    appendNumber(accessors, inPart ? partView[wind.partOf[k]] : targetView);
                    // wind.at counts from the start of the targets as a whole, while a compressed
                    // part has a view of its own, so the part's start is taken off: 4600 in a part
                    // that begins at 4000 becomes 600.
                    appendOffset(accessors, wind.at[at] - (inPart ? wind.parts[wind.partOf[k]].first : 0));
                    accessors += ',';
                } else {
                    accessors += '{';
                }
                accessors += wind.shorts ? "\"componentType\":5122,\"normalized\":true,\"count\":"
                                         : "\"componentType\":5126,\"count\":";
                appendNumber(accessors, layout.primitives[k].vertices);
                accessors += ",\"type\":\"VEC3\",\"min\":";
                appendVec3(accessors, wind.ranges[at].data());
                accessors += ",\"max\":";
                appendVec3(accessors, wind.ranges[at].data() + 3);
                accessors += '}';
            }
        const uint32_t keys = wind.loop->keys();
        accessors += ",{\"bufferView\":";
        appendNumber(accessors, windAnimationView);
        accessors += ",\"componentType\":5126,\"count\":";
        appendNumber(accessors, static_cast<uint64_t>(keys));
        accessors += ",\"type\":\"SCALAR\",\"min\":[0],\"max\":[";
        appendNumber(accessors, static_cast<double>(wind.loop->time(keys - 1)));
        accessors += "]},{\"bufferView\":";
        appendNumber(accessors, windAnimationView);
        accessors += ",\"byteOffset\":";
        appendNumber(accessors, 4 * static_cast<uint64_t>(keys));
        accessors += ",\"componentType\":5126,\"count\":";
        // A weights track has one number for each target at each key, the targets of a key
        // together: 9 keys with 7 targets make 63 values. They start right after the times, which
        // take 4 bytes a key.
        appendNumber(accessors, static_cast<uint64_t>(keys) * kWindTargets);
        accessors += ",\"type\":\"SCALAR\"}";
    }
    if (wind.loop) {
        // One sampler for every node that sways: the weights are the
        // file's, the same for every mesh.
        std::string channels;
        for (size_t m = 0; m < layout.meshes.size(); ++m) {
            // A card has no morph targets, so a weights channel on its node would be invalid.
            if (layout.meshes[m].impostor) continue;
            if (!channels.empty()) channels += ',';
            channels += "{\"sampler\":0,\"target\":{\"node\":";
            appendNumber(channels, static_cast<uint64_t>(m));
            channels += ",\"path\":\"weights\"}}";
        }
        const uint64_t times = targetAccessors + kWindTargets * static_cast<uint64_t>(layout.primitives.size());
        // Replaces the text rather than adding to it. That loses nothing, because writeGltf plans
        // a wind loop only where there is no growth.
        animations = ",\"animations\":[{\"name\":\"wind\",\"channels\":[" + channels + "],\"samplers\":[{\"input\":";
        appendNumber(animations, times);
        animations += ",\"output\":";
        appendNumber(animations, times + 1);
        animations += ",\"interpolation\":\"LINEAR\"}]}]";
    }
    // Writes mesh m and its node m in the same step. The channels above, the levels' ids and the
    // lists of children and roots below all rely on the two numbers being equal.
    for (size_t m = 0; m < layout.meshes.size(); ++m) {
        const FileMesh& mesh = layout.meshes[m];
        if (m) {
            meshes += ',';
            nodes += ',';
        }
        meshes += "{\"name\":";
        meshes += json(mesh.meshName).dump();
        meshes += ",\"primitives\":[";
        for (size_t k = 0; k < mesh.primitives; ++k) {
            if (k) meshes += ',';
            const size_t index = mesh.firstPrimitive + k;
            appendPrimitive(meshes, index, layout.primitives[index].material, layout.format, tangentAccessor[index],
                            wind.loop ? targetAccessors + kWindTargets * static_cast<uint64_t>(index) : UINT64_MAX);
        }
        // The card's primitive is written without a comma before it, so an impostor's mesh must
        // have no primitives of the layout's. Its four accessors and its material are found by its
        // plant's number.
        if (mesh.impostor) {
            const uint64_t a = billboardAccessors + 4 * mesh.plant;
            meshes += json({{"attributes", {{"POSITION", a}, {"NORMAL", a + 1}, {"TEXCOORD_0", a + 2}}},
                            {"indices", a + 3},
                            {"material", billboards.materials[mesh.plant]}})
                          .dump();
        }
        meshes += ']';
        // glTF wants as many weights as there are targets, so the seven zeros must follow
        // kWindTargets if it changes. targetNames in the extras is the customary place viewers
        // look for the names.
        if (wind.loop && !mesh.impostor) {
            // At rest until played.
            meshes += ",\"weights\":[0,0,0,0,0,0,0],\"extras\":{\"targetNames\":[";
            for (int t = 0; t < kWindTargets; ++t) {
                if (t) meshes += ',';
                meshes += '"';
                meshes += kWindTargetNames[t];
                meshes += '"';
            }
            meshes += "]}";
        }
        meshes += '}';
        nodes += "{\"name\":";
        nodes += json(mesh.nodeName).dump();
        nodes += ",\"mesh\":";
        appendNumber(nodes, static_cast<uint64_t>(m));
        // Still, a growth shows its last frame.
        if (animation && layout.frameOf[m] + 1 < layout.frames) nodes += ",\"scale\":[0,0,0]";
        // Only the first level's node lists the others; they carry no MSFT_lod of their own.
        const bool lodChain = layout.lods > 1 && mesh.level == 0;
        if (layout.instances) {
            // Every level of a variant is drawn at each of its trees.
            const uint64_t a = firstInstanceAccessor + 3 * static_cast<uint64_t>(mesh.plant);
            nodes += ",\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":";
            appendNumber(nodes, a);
            nodes += ",\"ROTATION\":";
            appendNumber(nodes, a + 1);
            nodes += ",\"SCALE\":";
            appendNumber(nodes, a + 2);
            nodes += "}}";
            // The extensions object is still open here. If the node also has levels, MSFT_lod
            // joins the same object and its closing brackets end it; a second "extensions" key in
            // one node would be a duplicate.
            if (!lodChain) nodes += '}';
        }
        if (lodChain) {
            // The levels after it follow it in the list of meshes and nodes.
            nodes += layout.instances ? ",\"MSFT_lod\":{\"ids\":[" : ",\"extensions\":{\"MSFT_lod\":{\"ids\":[";
            for (unsigned level = 1; level < layout.lods; ++level) {
                if (level > 1) nodes += ',';
                // This holds only while a plant's levels stand side by side in the layout: if
                // level 0 is mesh 6 and there are three levels, the ids are 7 and 8.
                appendNumber(nodes, static_cast<uint64_t>(m + level));
            }
            nodes += "]}},\"extras\":{\"MSFT_screencoverage\":[";
            for (unsigned level = 0; level < layout.lods; ++level) {
                if (level) nodes += ',';
                // The share of the screen below which a level gives way to the next, a quarter of
                // the one before: 0.5, 0.125, 0.03125. A quarter of the area is half the size on
                // screen.
                appendNumber(nodes, 0.5 / static_cast<double>(1u << (2 * level)));
            }
            nodes += "]}";
        }
        nodes += '}';
    }
    std::string lower;  // the nodes of the levels after the first
    if (keepNodes) {
        // The plants' nodes follow the meshes' own, each holding its meshes.
        const size_t count = layout.plantChildren.size();
        for (size_t k = 0; k < count; ++k) {
            nodes += ",{\"name\":";
            nodes += json(plantName(k, count)).dump();
            nodes += ",\"children\":[";
            for (size_t c = 0; c < layout.plantChildren[k].size(); ++c) {
                if (c) nodes += ',';
                appendNumber(nodes, static_cast<uint64_t>(layout.plantChildren[k][c]));
            }
            nodes += "]}";
            if (k) roots += ',';
            // Plant nodes come after the meshes' nodes, so plant k is node meshes.size() + k. Only
            // these are roots, since a node may not be both a root and a child.
            appendNumber(roots, static_cast<uint64_t>(layout.meshes.size() + k));
        }
    } else if (layout.lods > 1) {
        // Each plant's node holds its first level.
        size_t plantNode = layout.meshes.size();
        for (size_t m = 0; m < layout.meshes.size(); ++m) {
            const FileMesh& mesh = layout.meshes[m];
            // A lower level is reached through the MSFT_lod of its first level. It is made neither
            // a child nor a root of the default scene, where a loader without the extension would
            // draw the levels on top of each other.
            if (mesh.level != 0) {
                if (!lower.empty()) lower += ',';
                appendNumber(lower, static_cast<uint64_t>(m));
                continue;
            }
            nodes += ",{\"name\":";
            // A plant has one mesh for each level, so the division gives the number of plants: 12
            // meshes in 3 levels are 4 plants.
            nodes += json(plantName(mesh.plant, layout.meshes.size() / layout.lods)).dump();
            nodes += ",\"children\":[";
            appendNumber(nodes, static_cast<uint64_t>(m));
            nodes += "]}";
            if (plantNode > layout.meshes.size()) roots += ',';
            appendNumber(roots, static_cast<uint64_t>(plantNode++));
        }
    } else {
        // With one level and no nodes to keep, there are no plant nodes, and the meshes' nodes are
        // the roots themselves.
        for (size_t m = 0; m < layout.meshes.size(); ++m) {
            if (m) roots += ',';
            appendNumber(roots, static_cast<uint64_t>(m));
        }
    }
    std::string head = doc.dump();
    // The arrays held as text are added as further members of the same object. The object already
    // has members, so a comma can follow directly.
    head.pop_back();  // the closing brace
    Pieces pieces;
    pieces.push_back(std::move(head));
    pieces.push_back(",\"accessors\":");
    // Billboards alone: their accessors came first, each after a comma.
    if (layout.primitives.empty() && accessors.size() > 1) accessors.erase(1, 1);
    pieces.push_back(std::move(accessors));
    pieces.push_back("],\"meshes\":");
    pieces.push_back(std::move(meshes));
    pieces.push_back("],\"nodes\":");
    pieces.push_back(std::move(nodes));
    pieces.push_back("]");
    // Either empty or a whole member with its own leading comma, so it can stand between the nodes
    // and the scenes as it is.
    pieces.push_back(std::move(animations));
    pieces.push_back(",\"scenes\":[{\"nodes\":");
    pieces.push_back(std::move(roots));
    if (lower.empty()) {
        pieces.push_back("]}]}");
    } else {
        // The lower levels get a scene of their own, so that their nodes belong to one; "scene" is
        // 0, so a viewer opens the first.
        pieces.push_back("]},{\"name\":\"lower levels of detail\",\"nodes\":[");
        pieces.push_back(std::move(lower));
        pieces.push_back("]}]}");
    }
    return pieces;
}

// Must write exactly billboards.bytes() bytes, as the offsets after the billboards depend on it:
// 32 for each of 12 vertices, then the triangles, whose array has to take kCardIndexBytes.
void writeBillboards(const Billboards& billboards, OutputFile& out) {
    for (const ImpostorMesh& mesh : billboards.meshes) {
        for (int v = 0; v < 12; ++v) {
            out.write(mesh.position[v], 12);
            out.write(mesh.normal[v], 12);
            out.write(mesh.uv[v], 8);
        }
        out.write(mesh.triangles, sizeof mesh.triangles);
    }
}

// Writes the bytes as memory holds them; a .glb is little-endian, so this relies on a
// little-endian machine.
void putUint32(OutputFile& out, uint32_t v) { out.write(&v, sizeof v); }

}  // namespace

// Settles the sizes of all the parts first, then writes, since offsets and header lengths go out
// before or apart from the data. On failure it returns false with the reason in error. Without
// pending it puts the files in place itself; with pending it only closes them and hands them over,
// leaving the renaming to the caller.
bool writeGltf(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
               const std::vector<Impostor>& impostors, const std::string& path, bool binary,
               const ExportSettings& settings, std::string& error, PendingFiles* pending) {
    const bool keepNodes = settings.keepNodes;
    // The billboards go into a file of every level, or into one of their
    // own after the mesh levels' (lodFiles).
    const bool billboard = !keepNodes && (settings.level < 0 || settings.level >= static_cast<int>(settings.lods)) &&
                           !impostors.empty() && impostors.size() == plants.plants().size();
    Layout layout = plan(es, plants, settings, billboard);
    if (settings.frames && !keepNodes && layout.lods == 1 && !layout.meshes.empty()) {
        // A frame is a run of the command: its plant, if it grew one.
        layout.frames = settings.frames;
        layout.fps = settings.fps;
        for (const Plant& plant : plants.plants()) {
            const auto& starts = settings.runStarts;
            // upper_bound finds the first run that starts after the plant's first mesh, so the
            // plant belongs to the run before it. With starts 0, 3 and 5, mesh 4 gives 2, and so
            // frame 1. The starts must be sorted, and a plant must have at least one mesh.
            const size_t frame = static_cast<size_t>(
                std::upper_bound(starts.begin(), starts.end(), plant.meshes.front()) - starts.begin());
            // A mesh before the first start counts as frame 0, and the result is held to the last
            // frame, so frameOf never points past the keyframes.
            layout.frameOf.push_back(static_cast<unsigned>(std::min<size_t>(frame ? frame - 1 : 0, layout.frames - 1)));
        }
    }
    if (settings.instances && !keepNodes && !layout.meshes.empty()) {
        const ForestInstances& forest = *settings.instances;
        // The instances' accessors are looked up by a mesh's plant number, so plant v has to be
        // variant v; with another number of plants, trees would have no mesh or the wrong one.
        if (plants.plants().size() != forest.variants) {
            error = "cannot write " + path + ": the forest's " + std::to_string(forest.variants) + " variants grew " +
                    std::to_string(plants.plants().size()) + " plants, so its trees have none to copy";
            return false;
        }
        layout.instances = &forest;
        layout.unit = settings.scale;
        // places holds two numbers a variant, so variant 3 reads entries 6 and 7; they are the
        // horizontal coordinates, with height 0. The anchors end up in variant order, one each.
        for (uint32_t v = 0; v < forest.variants; ++v) {
            const float start[3] = {static_cast<float>(forest.places[2 * v]), 0.0f,
                                    static_cast<float>(forest.places[2 * v + 1])};
            std::array<float, 3> anchor{};
            plants.place(v, start, anchor.data());
            layout.anchors.push_back(anchor);
        }
    }
    const std::string& provenance = settings.provenance;
    for (const Primitive& p : layout.primitives)
        if (p.vertices > UINT32_MAX) {
            // Checked before anything is compressed or opened, so a scene that is refused leaves
            // no file behind.
            error = "cannot write " + path + ": a mesh has more vertices than 32-bit indices reach";
            return false;
        }
    std::unique_ptr<Compressed> compressed;
    if (settings.compress && !layout.primitives.empty())
        compressed = std::make_unique<Compressed>(compress(es, plants, channels, layout));
    // A file of billboards alone holds their materials only.
    GltfMaterials materials(es, !layout.primitives.empty());
    Billboards billboards;
    if (billboard && !layout.meshes.empty())
        for (size_t k = 0; k < impostors.size(); ++k) {
            // A billboard without its picture stops the export, where a card with an empty image
            // would make an invalid file.
            if (impostors[k].png.empty()) {
                error =
                    "cannot write " + path + ": the billboard of " + plantName(k, impostors.size()) + " has no picture";
                return false;
            }
            billboards.meshes.push_back(impostorMesh(impostors[k], plants, k));
            const std::string name = plantName(k, impostors.size()) + "_billboard";
            // The image is given as a pointer into the impostor's own picture, which the caller
            // holds for the length of this call. Images have to be added before imageBytes is
            // asked for, as the offsets after them depend on it.
            const size_t texture =
                materials.addImage({name, reinterpret_cast<const unsigned char*>(impostors[k].png.data()),
                                    impostors[k].png.size(), false});
            billboards.materials.push_back(materials.addCardMaterial(name, texture));
        }
    // Needs the materials, to know which have a normal map. The encoding has to come before the
    // sizes are summed, because inBuffer answers with the encoded size once there is one.
    Tangents tangents = planTangents(layout, materials, settings.tangents);
    if (compressed) encodeTangents(es, channels, layout, tangents);
    WindTargets wind;
    // Not with a growth, whose animation would be overwritten in the document, nor with billboards
    // alone, which have nothing that sways.
    if (settings.windLoop > 0 && !layout.frames && !layout.primitives.empty()) {
        wind = planWind(es, plants, channels, layout, settings);
        if (compressed) encodeWind(es, plants, channels, layout, *compressed, wind);
    }
    // Must equal what writeBuffer streams, byte for byte: a .glb states this length before the
    // data, and document gives the same sum as the buffer's byteLength.
    const uint64_t binBytes =
        (compressed ? compressed->bytes : layout.vertexBytes + layout.indexBytes + layout.tailBytes()) +
        (layout.meshes.empty() ? 0 : materials.imageBytes()) + tangents.inBuffer() + billboards.bytes() +
        wind.inBuffer() + wind.animationBytes();
    // The order of these calls is the order of the offsets in document: geometry and its tail,
    // images, tangents, billboards, wind. Moving one means moving its offset there.
    auto writeBuffer = [&](OutputFile& out) {
        if (compressed)
            writeCompressed(*compressed, layout, out);
        else
            writeBinary(es, plants, channels, layout, out);
        if (layout.meshes.empty()) return;
        materials.writeImages(out);
        writeTangents(es, channels, layout, tangents, out);
        writeBillboards(billboards, out);
        writeWind(es, plants, channels, layout, wind, out);
    };
    if (binary) {
        Pieces text = document(layout, materials, tangents, billboards, wind, keepNodes, std::string(), provenance,
                               compressed.get());
        // A chunk's length must be a multiple of 4: 1001 bytes of JSON are rounded up to 1004, and
        // three spaces fill the gap.
        const uint64_t jsonSize = sizeOf(text), jsonBytes = (jsonSize + 3) / 4 * 4;
        // 12 bytes of file header and 8 of header for each chunk. With 1004 bytes of JSON and 2000
        // of data, 12 + 8 + 1004 + 8 + 2000 = 3032. The data gets no padding here, so binBytes
        // must be a multiple of 4 by itself.
        const uint64_t total = 12 + 8 + jsonBytes + (binBytes ? 8 + binBytes : 0);
        if (total > kGlbLimit) {
            error = "cannot write " + path + ": the scene needs " + std::to_string(total >> 20) +
                    " MB, more than a .glb holds (4 GB); write a .gltf instead";
            return false;
        }
        // Spaces, because the padding is part of the JSON chunk and has to be harmless to a
        // parser.
        text.push_back(std::string(jsonBytes - jsonSize, ' '));
        auto file = std::make_unique<OutputFile>(path);
        OutputFile& out = *file;
        if (!out.open(error)) return false;
        putUint32(out, 0x46546C67);  // "glTF"
        putUint32(out, 2);
        putUint32(out, static_cast<uint32_t>(total));
        putUint32(out, static_cast<uint32_t>(jsonBytes));
        putUint32(out, 0x4E4F534A);  // "JSON"
        for (std::string& piece : text) {
            out.write(piece);
            // Lets go of each piece once it is written, so that the document is not held in memory
            // while the binary part streams out.
            piece = std::string();
        }
        // An empty scene has no binary chunk at all, as total already reckons.
        if (binBytes) {
            putUint32(out, static_cast<uint32_t>(binBytes));
            putUint32(out, 0x004E4942);  // "BIN"
            writeBuffer(out);
        }
        if (!pending) return out.commit(error);
        if (!out.close(error)) return false;
        pending->push_back(std::move(file));
        return true;
    }

    // .gltf: the buffer goes to <name>.bin beside it, which is renamed into
    // place first.
    const std::string binPath = withoutExtension(path) + ".bin";
    auto outFile = std::make_unique<OutputFile>(path), binFile = std::make_unique<OutputFile>(binPath);
    OutputFile &out = *outFile, &bin = *binFile;
    if (!out.open(error)) return false;
    // Without data there is no .bin, and the document is then given an empty uri.
    if (binBytes) {
        if (!bin.open(error)) return false;
        writeBuffer(bin);
    }
    // Only the file's name goes into the uri, encoded, as a relative uri is resolved from where
    // the .gltf lies; the pair can be moved together.
    for (const std::string& piece :
         document(layout, materials, tangents, billboards, wind, keepNodes,
                  binBytes ? percentEncoded(fileName(binPath)) : "", provenance, compressed.get()))
        out.write(piece);
    out.put('\n');
    // Both complete before either replaces a file.
    if ((binBytes && !bin.close(error)) || !out.close(error)) return false;
    if (pending) {
        // The .bin goes first in the list as well, so a caller that commits in order puts the data
        // in place before the .gltf that names it.
        if (binBytes) pending->push_back(std::move(binFile));
        pending->push_back(std::move(outFile));
        return true;
    }
    // If the .bin cannot be put in place, the .gltf is left uncommitted, so no new document comes
    // to name data that did not arrive.
    if (binBytes && !bin.commit(error)) return false;
    return out.commit(error);
}

}  // namespace verdixcli
