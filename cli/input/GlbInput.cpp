/*
 * Reads back a .glb that carries the generator name "Verdix", either whole or for its bounds
 * alone, and refuses anything outside the narrow set of glTF features it expects, with a message
 * saying where. A file passes through three stages: the chunk framing is checked, the JSON is
 * parsed under limits, and a reader walks the scene's nodes down to meshes, materials, accessors
 * and views, filling the plant as it goes. A null binary pointer means bounds only: the checks on
 * the JSON still run, but no vertex, index or image byte is looked at. Failures return false up
 * the whole chain with the reason in one shared string, and the plant is emptied if the walk fails
 * halfway.
 */
#include "input/GlbInput.h"

#include <meshoptimizer.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "input/JsonInput.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the .glb reader takes numbers in the machine's order, which must be little-endian"
#endif

namespace verdixcli {

using nlohmann::json;
using B = GlbBounds;

namespace {

constexpr uint32_t kMagic = 0x46546C67;  // "glTF"
// Read as little-endian words, these two are the characters "JSON" and "BIN" followed by a zero
// byte.
constexpr uint32_t kJsonChunk = 0x4E4F534A;
constexpr uint32_t kBinChunk = 0x004E4942;
// glTF component types: kByte is the signed 8-bit type, while kShort and kInt are the unsigned 16-
// and 32-bit ones that indices use.
constexpr int kFloat = 5126, kByte = 5120, kShort = 5123, kInt = 5125;

// Always returns false, so that a caller can set the reason and leave in one statement.
bool refuse(std::string& why, const std::string& what) {
    why = what;
    return false;
}

// The caller must know that bytes holds at + 4 bytes, as nothing is checked here. The copy avoids
// reading a 32-bit number from an unaligned address.
uint32_t word(const std::string& bytes, std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Where the chunks are, from the first 20 bytes and the total size.
struct Layout {
    // The JSON itself starts at byte 20, after the 12-byte header and the chunk's own 8 bytes of
    // length and type.
    uint64_t jsonBytes = 0;
    uint64_t binAt = 0, binBytes = 0;  // binAt 0: no binary chunk
};

// The header and the chunks' framing; head holds at least 20 bytes (or all
// there is), next8 the 8 bytes after the JSON chunk when there are any.
bool readLayout(const std::string& head, uint64_t size, const std::string& next8, Layout& layout, std::string& why) {
    // The size tests come in two steps because each must precede the words it covers: 12 bytes for
    // the magic, version and total, then 20 for the JSON chunk's length and type.
    if (size < 12 || head.size() < 12) return refuse(why, "it is shorter than a .glb's header");
    if (word(head, 0) != kMagic) return refuse(why, "it does not start as a .glb (\"glTF\")");
    if (word(head, 4) != 2) return refuse(why, "it is glTF version " + std::to_string(word(head, 4)) + ", not 2");
    // The total must match exactly, so a truncated file and one with bytes appended are both
    // refused here.
    if (word(head, 8) != size)
        return refuse(
            why, "its header says " + std::to_string(word(head, 8)) + " bytes, and it has " + std::to_string(size));
    if (size < 20 || head.size() < 20) return refuse(why, "it ends before its JSON chunk");
    layout.jsonBytes = word(head, 12);
    if (word(head, 16) != kJsonChunk) return refuse(why, "its first chunk is not JSON");
    if (layout.jsonBytes > B::kJsonBytes)
        return refuse(why, "its JSON is " + std::to_string(layout.jsonBytes) + " bytes, more than " +
                               std::to_string(B::kJsonBytes));
    // glTF pads chunks to 4 bytes. The sum is taken in 64 bits, so a length near the 32-bit limit
    // cannot wrap round and seem to fit.
    if (layout.jsonBytes % 4 || 20 + layout.jsonBytes > size)
        return refuse(why, "its JSON chunk of " + std::to_string(layout.jsonBytes) + " bytes does not fit it");
    const uint64_t after = 20 + layout.jsonBytes;
    // A file may end with its JSON. binAt and binBytes then stay 0, and next8 is not looked at.
    if (after == size) return true;
    if (size - after < 8 || next8.size() < 8) return refuse(why, "it ends inside its second chunk's header");
    layout.binBytes = word(next8, 0);
    if (word(next8, 4) != kBinChunk) return refuse(why, "its second chunk is not BIN");
    layout.binAt = after + 8;
    // The binary chunk must run exactly to the end of the file. With 1000 bytes of JSON, after is
    // 1020 and binAt 1028, so a chunk of 500 bytes needs a file of 1528.
    if (layout.binBytes % 4 || layout.binAt + layout.binBytes != size)
        return refuse(why, "its binary chunk of " + std::to_string(layout.binBytes) + " bytes does not end it");
    return true;
}

// Reading the document by type, each refusal naming where it is.
class Document {
public:
    // Both arguments are kept as references, so the parsed document and the caller's string must
    // outlive this object.
    Document(const json& doc, std::string& why) : doc_(doc), why_(why) {}

    bool fail(const std::string& what) { return refuse(why_, what); }

    // A whole number from 0 to most at value, or fallback when absent.
    bool count(const json& object, const char* key, const std::string& where, uint64_t most, uint64_t& out,
               bool required = true, uint64_t fallback = 0) {
        // Lets callers pass a value of any kind: a list or a string in place of an object is
        // refused here rather than at the lookup.
        if (!object.is_object()) return fail(where + " is " + kindOf(object) + ", not an object");
        if (!object.contains(key)) {
            if (required) return fail(where + " has no " + key);
            out = fallback;
            return true;
        }
        const json& v = object[key];
        // A signed integer is taken when it is not negative, but a number stored as floating
        // point, such as 3.0, is refused even though its value is whole.
        if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
            return fail(where + "." + key + " is " + kindOf(v) + ", not a whole number from 0");
        out = v.get<uint64_t>();
        // The limit is inclusive, and out already holds the value when it is refused, so callers
        // must not use out after a failure. The fallback is not held to the limit.
        if (out > most)
            return fail(where + "." + key + " is " + std::to_string(out) + ", past " + std::to_string(most));
        return true;
    }

    // Element i of the top-level list name.
    const json* element(const char* name, uint64_t i, const std::string& from) {
        // Indices come straight from the file, so this is the one place where they are held to the
        // list's length. The reason is already set when null comes back, and a caller only has to
        // return false.
        if (!doc_.contains(name) || !doc_[name].is_array() || i >= doc_[name].size()) {
            fail(from + " names " + name + "[" + std::to_string(i) + "], which the file has not");
            return nullptr;
        }
        return &doc_[name][i];
    }

    // Three finite numbers.
    bool point(const json& value, const std::string& where, float out[3]) {
        if (!value.is_array() || value.size() != 3) return fail(where + " is " + kindOf(value) + ", not 3 numbers");
        for (std::size_t a = 0; a < 3; ++a) {
            if (!value[a].is_number()) return fail(where + " holds " + kindOf(value[a]) + ", not a number");
            const double d = value[a].get<double>();
            // Written as a negated "<=" so that a NaN would be refused too. The test must come
            // before the cast, since converting a double outside float's range is undefined in
            // C++.
            if (!(std::fabs(d) <= FLT_MAX)) return fail(where + " holds a number past what a 32-bit float holds");
            out[a] = static_cast<float>(d);
        }
        return true;
    }

    const json& doc_;
    std::string& why_;
};

// An accessor's data: where its elements are, in a view's bytes.
struct Elements {
    // Points into the binary chunk or into a decoded view, neither of which it owns; null when the
    // binary chunk is not read.
    const unsigned char* data = nullptr;
    // stride is the distance in bytes from the start of one element to the next, and at least an
    // element's own size once accessor() has filled it in.
    uint64_t count = 0, stride = 0;
    // The component type found in the file, which tells gather() how to decode: 16- or 32-bit
    // indices, float or byte normals.
    int type = 0;
};

// Walks one document once. The running totals, the decoded views and the image table last for the
// whole walk, so a Reader serves a single file. Each primitive goes through readMesh, which checks
// its accessors and material first and copies its data afterwards.
class Reader {
    // The last base colour texture read: its image's view and bytes in buffer 0.
    struct BaseColour {
        // bytes also serves as the flag for "has a texture": readMesh takes 0 to mean that the
        // material has none.
        uint64_t view = 0, at = 0, bytes = 0;
    };

public:
    Reader(const json& doc, const unsigned char* bin, uint64_t binBytes, std::string& why)
        : d_(doc, why), bin_(bin), binBytes_(binBytes) {}

    // Fills plant step by step, so after a failure it may hold some of the primitives;
    // readDocument empties it then. With geometry false only the plant's bounds are set.
    bool read(GlbPlant& plant, bool geometry) {
        const json& doc = d_.doc_;
        if (!doc.is_object()) return d_.fail("its JSON is " + kindOf(doc) + ", not a glTF document");
        // A missing asset or generator becomes a JSON null, so the refusal below can describe it
        // with kindOf like any other wrong value.
        const json asset = doc.contains("asset") ? doc["asset"] : json();
        const json generator = asset.is_object() && asset.contains("generator") ? asset["generator"] : json();
        if (!generator.is_string() || generator.get<std::string>() != "Verdix")
            return d_.fail(
                "it was not written by verdix (its asset.generator is " +
                (generator.is_string() ? json(textValue(generator.get<std::string>())).dump() : kindOf(generator)) +
                ")");
        if (!asset.contains("version") || asset["version"] != "2.0") return d_.fail("its asset.version is not 2.0");
        if (doc.contains("extensionsRequired")) {
            const json& required = doc["extensionsRequired"];
            if (!required.is_array()) return d_.fail("extensionsRequired is " + kindOf(required) + ", not a list");
            // An extension listed here is one a reader must understand to show the file correctly,
            // so an unknown one means refusal. Whether a view is really compressed is decided view
            // by view in viewData.
            for (const json& e : required)
                if (e != "KHR_mesh_quantization" && e != "EXT_meshopt_compression")
                    return d_.fail("it requires " + (e.is_string() ? e.dump() : kindOf(e)) +
                                   ", an extension verdix does not write");
        }
        if (doc.contains("buffers")) {
            const json& buffers = doc["buffers"];
            // A second buffer is allowed because a compressed view may name buffer 1 for its
            // uncompressed form. Nothing is read from it: viewData refuses an uncompressed view
            // placed there.
            if (!buffers.is_array() || buffers.empty() || buffers.size() > 2)
                return d_.fail("buffers is not a list of one or two buffers");
            uint64_t length = 0;
            if (!d_.count(buffers[0], "byteLength", "buffers[0]", B::kFileBytes, length)) return false;
            if (buffers[0].contains("uri")) return d_.fail("buffers[0] names a file: it is not in the .glb");
            // The buffer may be shorter than its chunk, which is padded to 4 bytes: 1001 bytes sit
            // in a chunk of 1004. Without a binary chunk, binBytes_ is 0 and only a length of 0
            // passes.
            if (length > binBytes_)
                return d_.fail("buffers[0] is " + std::to_string(length) + " bytes, more than its binary chunk's " +
                               std::to_string(binBytes_));
            // Later range checks use this declared length and not the chunk's, so views cannot
            // reach into the padding. It stays 0 when there are no buffers, and then a view with
            // any bytes is refused.
            bufferBytes_ = length;
        }
        uint64_t scene = 0;
        if (!d_.count(doc, "scene", "the document", UINT32_MAX, scene, false, 0)) return false;
        // Succeeds with plant.bounded still false, which a caller must check before using the
        // bounds.
        if (!doc.contains("scenes") && !doc.contains("nodes")) return true;  // a file of nothing
        const json* chosen = d_.element("scenes", scene, "the document's scene");
        if (!chosen) return false;
        if (!chosen->is_object()) return d_.fail("scenes[" + std::to_string(scene) + "] is not an object");
        std::vector<uint64_t> stack;
        if (chosen->contains("nodes")) {
            const json& roots = (*chosen)["nodes"];
            if (!roots.is_array()) return d_.fail("the scene's nodes is " + kindOf(roots) + ", not a list");
            // Pushed last to first, so that nodes come off the stack in the file's order: roots
            // [0, 3] are pushed as 3, 0 and node 0 is visited first. The children below are pushed
            // the same way, which makes this a depth-first walk.
            for (std::size_t i = roots.size(); i-- > 0;) {
                if (!roots[i].is_number_unsigned()) return d_.fail("the scene's nodes hold " + kindOf(roots[i]));
                stack.push_back(roots[i].get<uint64_t>());
            }
        }
        std::set<uint64_t> seen;
        // An explicit stack keeps deeply nested nodes from using up the call stack.
        while (!stack.empty()) {
            const uint64_t n = stack.back();
            stack.pop_back();
            const std::string where = "nodes[" + std::to_string(n) + "]";
            const json* node = d_.element("nodes", n, "the scene");
            if (!node) return false;
            if (!node->is_object()) return d_.fail(where + " is " + kindOf(*node) + ", not an object");
            // A node hanging under two parents or under itself is refused. Without this a cycle
            // would keep the loop running for ever.
            if (!seen.insert(n).second) return d_.fail(where + " is reached twice");
            // Positions are taken exactly as the accessors hold them, with no transform applied,
            // so accepting a node that moves its mesh would put both the bounds and the points in
            // the wrong place.
            for (const char* moves : {"matrix", "translation", "rotation"})
                if (node->contains(moves)) return d_.fail(where + " has a " + moves + ", which verdix never writes");
            if (node->contains("scale")) {
                // Skips the node's children and mesh together, so a hidden frame adds neither
                // geometry nor bounds. JSON numbers compare by value here, so 0.0 matches as well
                // as 0.
                if ((*node)["scale"] == json::array({0, 0, 0})) continue;  // a growth's frame not shown
                if ((*node)["scale"] != json::array({1, 1, 1}))
                    return d_.fail(where + " is scaled, which verdix does only to hide a frame");
            }
            if (node->contains("children")) {
                const json& children = (*node)["children"];
                if (!children.is_array()) return d_.fail(where + ".children is " + kindOf(children) + ", not a list");
                for (std::size_t i = children.size(); i-- > 0;) {
                    if (!children[i].is_number_unsigned())
                        return d_.fail(where + ".children holds " + kindOf(children[i]));
                    stack.push_back(children[i].get<uint64_t>());
                }
            }
            if (node->contains("mesh")) {
                uint64_t mesh = 0;
                if (!d_.count(*node, "mesh", where, UINT32_MAX, mesh) || !readMesh(mesh, plant, geometry)) return false;
            }
        }
        return true;
    }

private:
    // Called once for each visible node that names the mesh. Two nodes sharing a mesh therefore
    // read it twice, with its primitives appended twice and counted twice towards the limits.
    bool readMesh(uint64_t m, GlbPlant& plant, bool geometry) {
        const std::string where = "meshes[" + std::to_string(m) + "]";
        const json* mesh = d_.element("meshes", m, "a node");
        if (!mesh) return false;
        if (!mesh->is_object() || !mesh->contains("primitives") || !(*mesh)["primitives"].is_array())
            return d_.fail(where + " has no list of primitives");
        const json& primitives = (*mesh)["primitives"];
        for (std::size_t p = 0; p < primitives.size(); ++p) {
            const std::string at = where + ".primitives[" + std::to_string(p) + "]";
            const json& primitive = primitives[p];
            if (!primitive.is_object() || !primitive.contains("attributes") || !primitive["attributes"].is_object())
                return d_.fail(at + " has no attributes");
            uint64_t mode = 4, positionAt = 0, normalAt = 0, indicesAt = 0, material = 0;
            // 4 is glTF's code for triangles and also its default, so a primitive without a mode
            // passes. Strips, fans, lines and points are refused on the next line.
            if (!d_.count(primitive, "mode", at, 6, mode, false, 4)) return false;
            if (mode != 4) return d_.fail(at + " is not a list of triangles (mode " + std::to_string(mode) + ")");
            const json& attributes = primitive["attributes"];
            if (!d_.count(attributes, "POSITION", at + ".attributes", UINT32_MAX, positionAt) ||
                !d_.count(attributes, "NORMAL", at + ".attributes", UINT32_MAX, normalAt) ||
                !d_.count(primitive, "indices", at, UINT32_MAX, indicesAt) ||
                !d_.count(primitive, "material", at, UINT32_MAX, material))
                return false;
            // Counted over the whole file and not per mesh, which also bounds the work when many
            // nodes share one mesh.
            if (++primitives_ > B::kPrimitives)
                return d_.fail("it has more than " + std::to_string(B::kPrimitives) + " primitives");
            GlbPrimitive out;
            const json* position = d_.element("accessors", positionAt, at + ".attributes.POSITION");
            if (!position) return false;
            float min[3], max[3];
            const std::string positionName = "accessors[" + std::to_string(positionAt) + "]";
            if (!position->is_object() || !position->contains("min") || !position->contains("max"))
                return d_.fail(positionName + " (a POSITION) has no bounds");
            // The bounds are narrowed to float because gather() compares them with float
            // positions. A max written as 0.1 must round the same way as the stored point: as a
            // double it would lie just below the float 0.1, and the point would be refused.
            if (!d_.point((*position)["min"], positionName + ".min", min) ||
                !d_.point((*position)["max"], positionName + ".max", max))
                return false;
            for (int a = 0; a < 3; ++a)
                if (!(min[a] <= max[a])) return d_.fail(positionName + ".min is above its max");
            Elements positions, normals, indices;
            // A normal accessor that is not made of floats is asked for as normalized bytes, so a
            // file with any other type gets its refusal from accessor().
            if (!accessor(positionAt, kFloat, "VEC3", false, positions) ||
                !accessor(normalAt, floatNormals(normalAt) ? kFloat : kByte, "VEC3", !floatNormals(normalAt),
                          normals) ||
                !accessor(indicesAt, 0, "SCALAR", false, indices))
                return false;
            if (normals.count != positions.count)
                return d_.fail(at + " has " + std::to_string(normals.count) + " normals for " +
                               std::to_string(positions.count) + " points");
            if (indices.count % 3) return d_.fail(at + "'s indices are not whole triangles");
            // Each count was capped by accessor() and the totals are tested at once, so they
            // cannot run away between tests. This happens before gather() sizes its arrays from
            // the same counts.
            vertices_ += positions.count;
            indices_ += indices.count;
            if (vertices_ > B::kVertices || indices_ > B::kIndices)
                return d_.fail("it holds more than " + std::to_string(B::kVertices) + " vertices or " +
                               std::to_string(B::kIndices) + " indices");
            const json* materialJson = d_.element("materials", material, at + ".material");
            // readMaterial leaves the material's texture in baseColour_, so it must run before the
            // copy below.
            if (!materialJson || !readMaterial(*materialJson, material, out)) return false;
            // A base colour texture: the texture coordinates it is sampled at.
            const BaseColour textured = baseColour_;
            Elements uvs;
            // Only a base colour texture needs coordinates; a material with nothing but a normal
            // map gets by without them. readTexture accepts texCoord 0 alone, which is why this
            // set is the one to read.
            if (textured.bytes) {
                uint64_t uvAt = 0;
                if (!d_.count(attributes, "TEXCOORD_0", at + ".attributes", UINT32_MAX, uvAt) ||
                    !accessor(uvAt, kFloat, "VEC2", false, uvs))
                    return false;
                if (uvs.count != positions.count)
                    return d_.fail(at + " has " + std::to_string(uvs.count) + " texture coordinates for " +
                                   std::to_string(positions.count) + " points");
            }
            // The plant's box grows from the accessors' declared bounds, which is what lets the
            // bounds-only mode work without vertices. With geometry, gather() then checks that the
            // points do lie within them.
            for (int a = 0; a < 3; ++a) {
                plant.min[a] = plant.bounded ? std::min(plant.min[a], min[a]) : min[a];
                plant.max[a] = plant.bounded ? std::max(plant.max[a], max[a]) : max[a];
            }
            // Set after the loop and not inside it: the first primitive must assign all three axes
            // before later ones start taking minima and maxima.
            plant.bounded = true;
            // In bounds-only mode the primitive has still passed the checks that need nothing but
            // the JSON. The data pointers are null in that mode, so gathering must not be reached.
            if (!geometry) continue;
            if (!gather(positions, normals, indices, min, max, at, out)) return false;
            if (textured.bytes && !gatherTexture(uvs, textured, at, plant, out)) return false;
            // Appended last, once its points, indices and texture coordinates have passed, so the
            // list holds whole primitives.
            plant.primitives.push_back(std::move(out));
        }
        return true;
    }

    // Copies the double-sided flag and the colour into out, leaves the texture in baseColour_ for
    // readMesh, and checks the rest without keeping it.
    bool readMaterial(const json& material, uint64_t m, GlbPrimitive& out) {
        const std::string where = "materials[" + std::to_string(m) + "]";
        // Cleared before anything can return, or a material without a texture would inherit the
        // one read for the previous primitive.
        baseColour_ = {};
        if (!material.is_object()) return d_.fail(where + " is " + kindOf(material) + ", not an object");
        if (material.contains("doubleSided")) {
            if (!material["doubleSided"].is_boolean()) return d_.fail(where + ".doubleSided is not true or false");
            out.doubleSided = material["doubleSided"].get<bool>();
        }
        // The keys are an allow-list: one not named here is refused, so a new key in the written
        // materials has to be added to this list too. The same holds for the lists further down.
        for (const auto& item : material.items())
            if (!oneOf(item.key(),
                       {"name", "pbrMetallicRoughness", "normalTexture", "doubleSided", "alphaMode", "alphaCutoff"}))
                return d_.fail(where + " has " + json(textValue(item.key())).dump() + ", which verdix does not write");
        // The normal map is checked but its place is not kept, as no image view is asked for.
        if (material.contains("normalTexture") && !readTexture(material["normalTexture"], where + ".normalTexture"))
            return false;
        if (!material.contains("pbrMetallicRoughness")) return true;
        const json& pbr = material["pbrMetallicRoughness"];
        if (pbr.is_object()) {
            for (const auto& item : pbr.items())
                if (!oneOf(item.key(), {"baseColorFactor", "metallicFactor", "roughnessFactor", "baseColorTexture"}))
                    return d_.fail(where + ".pbrMetallicRoughness has " + json(textValue(item.key())).dump() +
                                   ", which verdix does not write");
            if (pbr.contains("baseColorTexture")) {
                uint64_t view = 0;
                if (!readTexture(pbr["baseColorTexture"], where + ".pbrMetallicRoughness.baseColorTexture", &view))
                    return false;
                // imageAt_ and imageBytes_ describe whichever texture was read last, so they must
                // be copied here before another readTexture call replaces them.
                baseColour_ = {view, imageAt_, imageBytes_};
            }
        }
        // Without a factor, out.colour keeps whatever GlbPrimitive starts with.
        if (!pbr.is_object() || !pbr.contains("baseColorFactor")) return true;
        const json& factor = pbr["baseColorFactor"];
        if (!factor.is_array() || factor.size() != 4) return d_.fail(where + "'s base colour is not 4 numbers");
        for (std::size_t k = 0; k < 4; ++k) {
            // Anything that is not a number becomes -1, so the range test below refuses both cases
            // with one message.
            const double v = factor[k].is_number() ? factor[k].get<double>() : -1.0;
            if (!(v >= 0 && v <= 1)) return d_.fail(where + "'s base colour holds a value outside 0 to 1");
            // The fourth value, alpha, must lie in range like the others but is not stored.
            if (k < 3) out.colour[k] = static_cast<float>(v);
        }
        return true;
    }

    static bool oneOf(const std::string& key, std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (key == k) return true;
        return false;
    }

    // A material's texture (as verdix writes one: its base colour, a normal
    // map, a billboard's atlas): a texture of the file, whose image is a PNG
    // file in a view of buffer 0 and whose sampler, if any, is the file's.
    // The picture itself is not decoded: a sheet draws the base colours.
    bool readTexture(const json& info, const std::string& where, uint64_t* imageView = nullptr) {
        // Follows the references in turn, from the material's info to a texture, its image and the
        // view with the PNG bytes, checking each object before using the index it holds. On
        // success the view's place is left in imageAt_ and imageBytes_, and its number in
        // imageView if asked for.
        if (!info.is_object()) return d_.fail(where + " is " + kindOf(info) + ", not an object");
        for (const auto& item : info.items())
            if (!oneOf(item.key(), {"index", "texCoord", "scale"}))
                return d_.fail(where + " has " + json(textValue(item.key())).dump() + ", which verdix does not write");
        uint64_t index = 0, texCoord = 0, source = 0, sampler = 0, view = 0;
        if (!d_.count(info, "index", where, UINT32_MAX, index) ||
            !d_.count(info, "texCoord", where, 0, texCoord, false, 0))
            return false;
        const json* texture = d_.element("textures", index, where);
        if (!texture) return false;
        const std::string t = "textures[" + std::to_string(index) + "]";
        if (!texture->is_object()) return d_.fail(t + " is " + kindOf(*texture) + ", not an object");
        for (const auto& item : texture->items())
            if (!oneOf(item.key(), {"source", "sampler", "name"}))
                return d_.fail(t + " has " + json(textValue(item.key())).dump() + ", which verdix does not write");
        if (!d_.count(*texture, "source", t, UINT32_MAX, source)) return false;
        if (texture->contains("sampler")) {
            if (!d_.count(*texture, "sampler", t, UINT32_MAX, sampler)) return false;
            const json* s = d_.element("samplers", sampler, t);
            if (!s) return false;
            const std::string at = "samplers[" + std::to_string(sampler) + "]";
            if (!s->is_object()) return d_.fail(at + " is " + kindOf(*s) + ", not an object");
            for (const auto& item : s->items())
                if (!oneOf(item.key(), {"magFilter", "minFilter", "wrapS", "wrapT", "name"}))
                    return d_.fail(at + " has " + json(textValue(item.key())).dump() + ", which verdix does not write");
        }
        const json* image = d_.element("images", source, t);
        if (!image) return false;
        const std::string at = "images[" + std::to_string(source) + "]";
        if (!image->is_object()) return d_.fail(at + " is " + kindOf(*image) + ", not an object");
        if (image->contains("uri")) return d_.fail(at + " names a file: it is not in the .glb");
        for (const auto& item : image->items())
            if (!oneOf(item.key(), {"bufferView", "mimeType", "name"}))
                return d_.fail(at + " has " + json(textValue(item.key())).dump() + ", which verdix does not write");
        if (!image->contains("mimeType") || (*image)["mimeType"] != "image/png")
            return d_.fail(at + " is not a PNG image, which is all verdix writes");
        if (!d_.count(*image, "bufferView", at, UINT32_MAX, view)) return false;
        const std::string v = "bufferViews[" + std::to_string(view) + "]";
        const json* viewJson = d_.element("bufferViews", view, at);
        if (!viewJson) return false;
        uint64_t buffer = 0, offset = 0, bytes = 0;
        // Also limited to 0: an image has to lie in the buffer stored in the .glb.
        if (!d_.count(*viewJson, "buffer", v, 0, buffer) ||
            !d_.count(*viewJson, "byteOffset", v, B::kFileBytes, offset, false, 0) ||
            !d_.count(*viewJson, "byteLength", v, B::kFileBytes, bytes))
            return false;
        if (viewJson->contains("extensions"))
            return d_.fail(v + " holds an image compressed, which verdix does not write");
        // The second test is reached only when offset is within the buffer, so the subtraction
        // cannot wrap below 0. In a buffer of 100 bytes, an offset of 60 leaves room for 40, and a
        // view of 41 is refused.
        if (offset > bufferBytes_ || bytes > bufferBytes_ - offset)
            return d_.fail(v + " reaches past the end of buffer 0");
        if (imageView) *imageView = view;
        imageAt_ = offset;
        imageBytes_ = bytes;
        return true;
    }

    // Whether accessor a holds floats: normals are floats by default, and
    // normalized bytes in the quantized layout.
    bool floatNormals(uint64_t a) {
        // Answers false for a missing or malformed accessor as well; the accessor() call that
        // follows in readMesh then refuses it with a proper message.
        const json* accessor = d_.element("accessors", a, "a primitive");
        return accessor && accessor->is_object() && accessor->contains("componentType") &&
               (*accessor)["componentType"] == kFloat;
    }

    // Accessor a, of componentType (0: 16- or 32-bit indices) and type, its
    // elements within its view's data.
    bool accessor(uint64_t a, int componentType, const char* type, bool normalized, Elements& out) {
        // Checks the accessor's own fields first, then has viewData find the view's bytes, and
        // last tests that the elements fit in them. No element is read here.
        const std::string where = "accessors[" + std::to_string(a) + "]";
        const json* accessor = d_.element("accessors", a, "a primitive");
        if (!accessor) return false;
        uint64_t view = 0, offset = 0, count = 0, component = 0;
        if (!d_.count(*accessor, "bufferView", where, UINT32_MAX, view) ||
            !d_.count(*accessor, "byteOffset", where, B::kFileBytes, offset, false, 0) ||
            !d_.count(*accessor, "count", where, B::kVertices * 3, count) ||
            !d_.count(*accessor, "componentType", where, 6000, component))
            return false;
        if (!(*accessor).contains("type") || (*accessor)["type"] != type)
            return d_.fail(where + " is not of type " + type);
        const bool indices = componentType == 0;
        if (indices ? component != kShort && component != kInt : component != static_cast<uint64_t>(componentType))
            return d_.fail(where + " has components of type " + std::to_string(component) +
                           ", which verdix does not write there");
        const bool isNormalized = accessor->contains("normalized") && (*accessor)["normalized"] == true;
        if (isNormalized != normalized) return d_.fail(where + (normalized ? " is not normalized" : " is normalized"));
        // The packed size of one element in bytes: 12 for a float VEC3, 8 for a float VEC2, 3 for
        // byte normals, and 2 or 4 for an index.
        const uint64_t size = (component == kFloat || component == kInt ? 4
                               : component == kShort                    ? 2
                                                                        : 1) *
                              (indices                          ? 1
                               : std::strcmp(type, "VEC2") == 0 ? 2
                                                                : 3);
        const unsigned char* data = nullptr;
        uint64_t bytes = 0, stride = 0;
        if (!viewData(view, data, bytes, stride)) return false;
        // A view without a byteStride holds its elements packed one after the other. This must
        // come before the division below, which would otherwise divide by 0.
        if (stride == 0) stride = size;
        if (stride < size) return d_.fail("bufferViews[" + std::to_string(view) + "] is narrower than " + where);
        // The last element needs its own size, not a full stride: 3 points of 12 bytes at stride
        // 16 end at 2 * 16 + 12 = 44, so a view of 44 bytes is enough. The division bounds count
        // before the multiplication is made. An empty accessor reads nothing, so its offset is not
        // tested.
        if (count > 0 &&
            (offset > bytes || (count - 1) > (bytes - offset) / stride || offset + (count - 1) * stride + size > bytes))
            return d_.fail(where + " reaches past the end of its view");
        out.data = data ? data + offset : nullptr;
        out.count = count;
        out.stride = stride;
        out.type = static_cast<int>(component);
        return true;
    }

    // View v's bytes (decoded, when compressed; null when the binary chunk
    // is not read), its length and its stride.
    bool viewData(uint64_t v, const unsigned char*& data, uint64_t& bytes, uint64_t& stride) {
        // bytes and stride always come from the view itself, also when it is compressed; the
        // extension's own range says where the packed data lies.
        const std::string where = "bufferViews[" + std::to_string(v) + "]";
        const json* view = d_.element("bufferViews", v, "an accessor");
        if (!view) return false;
        uint64_t buffer = 0, offset = 0;
        if (!d_.count(*view, "buffer", where, 1, buffer) ||
            !d_.count(*view, "byteOffset", where, B::kFileBytes, offset, false, 0) ||
            !d_.count(*view, "byteLength", where, B::kFileBytes * 4, bytes) ||
            !d_.count(*view, "byteStride", where, 252, stride, false, 0))
            return false;
        const bool compressed = view->contains("extensions") && (*view)["extensions"].is_object() &&
                                (*view)["extensions"].contains("EXT_meshopt_compression");
        if (!compressed) {
            // An uncompressed view must lie in buffer 0, the one backed by the binary chunk.
            if (buffer != 0) return d_.fail(where + " is in a buffer with no data");
            if (offset > bufferBytes_ || bytes > bufferBytes_ - offset)
                return d_.fail(where + " reaches past the end of buffer 0");
            data = bin_ ? bin_ + offset : nullptr;
            return true;
        }
        const json& meshopt = (*view)["extensions"]["EXT_meshopt_compression"];
        const std::string at = where + ".extensions.EXT_meshopt_compression";
        uint64_t source = 0, from = 0, length = 0, elementBytes = 0, count = 0;
        // The packed data must be in buffer 0, even when the view itself names buffer 1.
        if (!d_.count(meshopt, "buffer", at, 0, source) ||
            !d_.count(meshopt, "byteOffset", at, B::kFileBytes, from, false, 0) ||
            !d_.count(meshopt, "byteLength", at, B::kFileBytes, length) ||
            !d_.count(meshopt, "byteStride", at, 252, elementBytes) ||
            !d_.count(meshopt, "count", at, B::kVertices * 3, count))
            return false;
        if (meshopt.contains("filter") && meshopt["filter"] != "NONE")
            return d_.fail(at + " has a filter, which verdix does not write");
        const json mode = meshopt.contains("mode") ? meshopt["mode"] : json();
        const bool attributes = mode == "ATTRIBUTES";
        if (!attributes && mode != "TRIANGLES") return d_.fail(at + " is of a mode verdix does not write");
        // The decoders take these as preconditions: vertex elements in multiples of 4 bytes,
        // indices of 2 or 4 bytes, and on the next lines an index count in whole triangles.
        if (attributes ? elementBytes == 0 || elementBytes % 4 : elementBytes != 2 && elementBytes != 4)
            return d_.fail(at + " has elements of " + std::to_string(elementBytes) + " bytes");
        if (!attributes && count % 3) return d_.fail(at + " holds no whole triangles");
        if (from > bufferBytes_ || length > bufferBytes_ - from)
            return d_.fail(at + " reaches past the end of buffer 0");
        // The output array is sized from bytes while the decoder writes count elements, so the two
        // must agree: 100 elements of 16 bytes need a view of exactly 1600.
        if (count * elementBytes != bytes)
            return d_.fail(where + " is " + std::to_string(bytes) + " bytes, not its " + std::to_string(count) +
                           " elements of " + std::to_string(elementBytes));
        // Added at each use of the view, before the lookup of decoded views, and in bounds-only
        // mode too, so both modes reach the limit at the same point.
        decoded_ += bytes;
        if (decoded_ > B::kVertices * 44)
            return d_.fail("its views decode to more than " + std::to_string(B::kVertices * 44) + " bytes");
        if (!bin_) {
            data = nullptr;
            return true;
        }
        // A view used by several accessors is decoded once and kept. std::map leaves its entries
        // in place as others are added, so the pointers already handed out in Elements stay valid.
        auto found = decodedViews_.find(v);
        if (found == decodedViews_.end()) {
            std::vector<unsigned char> out(static_cast<std::size_t>(bytes));
            const unsigned char* in = bin_ + from;
            const int failed = attributes ? meshopt_decodeVertexBuffer(out.data(), count, elementBytes, in, length)
                                          : meshopt_decodeIndexBuffer(out.data(), count, elementBytes, in, length);
            // Both decoders return 0 on success.
            if (failed) return d_.fail(where + "'s compressed data does not decode");
            found = decodedViews_.emplace(v, std::move(out)).first;
        }
        data = found->second.data();
        return true;
    }

    // The vertices and triangles of a primitive, checked.
    bool gather(const Elements& positions, const Elements& normals, const Elements& indices, const float min[3],
                const float max[3], const std::string& at, GlbPrimitive& out) {
        // Expects elements that accessor() has already held to their views' lengths, and data
        // pointers that are not null unless the counts are 0. out is filled as it goes, so after a
        // failure it is incomplete and readMesh drops it.
        const std::size_t n = static_cast<std::size_t>(positions.count);
        out.positions.resize(3 * n);
        out.normals.resize(3 * n);
        for (std::size_t v = 0; v < n; ++v) {
            float* p = &out.positions[3 * v];
            // Copied bytewise, since neither the offset nor the stride was checked for alignment.
            std::memcpy(p, positions.data + v * positions.stride, 12);
            for (int a = 0; a < 3; ++a)
                if (!(p[a] >= min[a] && p[a] <= max[a]))
                    return d_.fail(at + "'s point " + std::to_string(v) +
                                   (std::isfinite(p[a]) ? " lies outside its accessor's bounds" : " is not finite"));
            float* m = &out.normals[3 * v];
            if (normals.type == kFloat) {
                std::memcpy(m, normals.data + v * normals.stride, 12);
                // Unlike a bad position, a bad normal does not refuse the file: the component is
                // zeroed and the rest of the vector still counts.
                for (int a = 0; a < 3; ++a)
                    if (!std::isfinite(m[a])) m[a] = 0;
            } else {
                int8_t q[3];
                std::memcpy(q, normals.data + v * normals.stride, 3);
                // Signed normalized bytes: 127 gives 1 and -127 gives -1, while -128 would give
                // about -1.008 and is clamped to -1.
                for (int a = 0; a < 3; ++a) m[a] = std::max(-1.0f, q[a] / 127.0f);
            }
            float length = 0;
            for (int a = 0; a < 3; ++a) length += m[a] * m[a];
            length = std::sqrt(length);
            // Normals are brought back to unit length, which rounding to bytes loses. A zero
            // vector has no direction to keep and must not be divided by 0, so it becomes +Y.
            if (length > 0) {
                for (int a = 0; a < 3; ++a) m[a] /= length;
            } else {
                m[0] = m[2] = 0;
                m[1] = 1;
            }
        }
        const std::size_t count = static_cast<std::size_t>(indices.count);
        out.indices.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Despite its name this points at a 32-bit index as well; the type chosen by
            // accessor() decides how many bytes are copied.
            const unsigned char* at16 = indices.data + i * indices.stride;
            uint32_t index = 0;
            if (indices.type == kShort) {
                uint16_t s = 0;
                std::memcpy(&s, at16, 2);
                index = s;
            } else {
                std::memcpy(&index, at16, 4);
            }
            // Keeps each stored index usable on positions and normals without a further test. A
            // primitive with no vertices may have no indices either, since even index 0 is refused
            // when n is 0.
            if (index >= n)
                return d_.fail(at + "'s index " + std::to_string(i) + " is " + std::to_string(index) + ", past its " +
                               std::to_string(n) + " vertices");
            out.indices[i] = index;
        }
        return true;
    }

    // A primitive's texture coordinates, each finite, and its base colour's
    // image, taken into the plant's images once.
    bool gatherTexture(const Elements& uvs, const BaseColour& image, const std::string& at, GlbPlant& plant,
                       GlbPrimitive& out) {
        // Called only with geometry, so bin_ is set. readMesh has already matched the count of
        // coordinates with the count of points.
        const std::size_t n = static_cast<std::size_t>(uvs.count);
        out.uvs.resize(2 * n);
        for (std::size_t v = 0; v < n; ++v) {
            float* uv = &out.uvs[2 * v];
            std::memcpy(uv, uvs.data + v * uvs.stride, 8);
            // Values outside 0 to 1 are allowed, as a texture may repeat; only NaN and infinities
            // are refused.
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1]))
                return d_.fail(at + "'s texture coordinate " + std::to_string(v) + " is not finite");
        }
        // Looked up by view number, so materials that share an image view, even through different
        // textures, get the same entry in plant.images.
        auto found = imageOfView_.find(image.view);
        if (found == imageOfView_.end()) {
            // The range needs no test here: readTexture held at and bytes to the buffer when it
            // read the material.
            plant.images.emplace_back(reinterpret_cast<const char*>(bin_ + image.at),
                                      static_cast<std::size_t>(image.bytes));
            found = imageOfView_.emplace(image.view, static_cast<int>(plant.images.size() - 1)).first;
        }
        // An index into plant.images, valid as long as images are only appended.
        out.image = found->second;
        return true;
    }

    // Belongs to the material read last; readMesh takes a copy for each primitive.
    BaseColour baseColour_;
    // Written by each successful readTexture call, for a normal map as well as for a base colour.
    uint64_t imageAt_ = 0, imageBytes_ = 0;
    std::map<uint64_t, int> imageOfView_;  // an image's view: its place in GlbPlant::images
    Document d_;
    const unsigned char* bin_;  // buffer 0; null: not read
    uint64_t binBytes_;
    // The declared length of buffers[0], at most binBytes_.
    uint64_t bufferBytes_ = 0;
    // Totals over the whole walk, tested against GlbBounds as they grow. A mesh or view used again
    // is counted again.
    std::size_t primitives_ = 0;
    uint64_t vertices_ = 0, indices_ = 0, decoded_ = 0;
    // Owns the decoded bytes that Elements point into, so those pointers end with the Reader.
    std::map<uint64_t, std::vector<unsigned char>> decodedViews_;
};

bool readDocument(const std::string& jsonText, const unsigned char* bin, uint64_t binBytes, GlbPlant& plant,
                  std::string& why, bool geometry) {
    JsonBounds bounds;
    // 8,388,608 values.
    bounds.keptValues = 1u << 23;
    std::istringstream in(jsonText);
    json doc;
    if (!readJson(in, bounds, {}, doc, why)) {
        why = "its JSON does not read: " + why;
        return false;
    }
    // Starts from an empty plant, since the walk adds to what is there. JSON that does not parse
    // has returned above and leaves the caller's plant as it was.
    plant = GlbPlant();
    Reader reader(doc, bin, binBytes, why);
    if (!reader.read(plant, geometry)) {
        plant = GlbPlant();
        return false;
    }
    return true;
}

}  // namespace

// The in-memory form: the whole file is in bytes, and geometry decides whether the binary chunk is
// used. The reason in why comes without a path, which readVerdixGlbFile adds.
bool readVerdixGlb(const std::string& bytes, GlbPlant& plant, std::string& why, bool geometry) {
    std::string next8;
    if (bytes.size() >= 20) {
        const uint64_t after = 20 + uint64_t{word(bytes, 12)};
        // substr throws when asked to start past the end, so a JSON length that overruns the file
        // leaves next8 empty and readLayout gives the refusal. Fewer than 8 bytes left give a
        // short next8, which it refuses too.
        if (after < bytes.size()) next8 = bytes.substr(static_cast<std::size_t>(after), 8);
    }
    Layout layout;
    if (!readLayout(bytes.substr(0, 20), bytes.size(), next8, layout, why)) return false;
    const std::string jsonText = bytes.substr(20, static_cast<std::size_t>(layout.jsonBytes));
    // A null pointer is what tells the reader to leave the binary data alone, so it must go
    // together with geometry being false.
    const unsigned char* bin = geometry ? reinterpret_cast<const unsigned char*>(bytes.data()) + layout.binAt : nullptr;
    return readDocument(jsonText, bin, layout.binBytes, plant, why, geometry);
}

// With geometry the file is read whole and, on success, handed over in bytes if asked for. Without
// it bytes is left untouched, and of the binary chunk just its length and type are read.
bool readVerdixGlbFile(const std::string& path, GlbPlant& plant, std::string& why, bool geometry, std::string* bytes) {
    const auto fail = [&](const std::string& what) {
        // what may be why itself, as in fail(why) below. The new text is built in full before it
        // is assigned, so the old reason is still there to be appended.
        why = path + " is not a .glb verdix wrote: " + what;
        return false;
    };
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Tested before opening, because opening a named pipe would wait for a writer, and a device or
    // pipe has no size to hold the header against.
    if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > B::kFileBytes) return fail("it is larger than a .glb can be");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (geometry) {
        std::string all(static_cast<std::size_t>(size), '\0');
        // A read that comes up short, as when the file shrank after stat, counts as a failure.
        if (!in.read(all.data(), static_cast<std::streamsize>(size))) {
            why = "cannot read " + path;
            return false;
        }
        if (!readVerdixGlb(all, plant, why, true)) return fail(why);
        if (bytes) *bytes = std::move(all);
        return true;
    }
    // Bounds only: the header, the JSON and the binary chunk's framing.
    std::string head(20, '\0');
    in.read(head.data(), 20);
    // A file shorter than 20 bytes keeps just what was read, and readLayout then says what is
    // missing.
    head.resize(static_cast<std::size_t>(in.gcount()));
    const uint64_t jsonBytes = head.size() == 20 ? word(head, 12) : 0;
    Layout layout;
    std::string jsonText, next8;
    // The same limits as in readLayout, tested here first so that a bad length neither sizes the
    // string nor starts a read. When they fail, jsonText stays empty and readLayout below gives
    // the reason.
    if (head.size() == 20 && jsonBytes <= B::kJsonBytes && 20 + jsonBytes <= size) {
        jsonText.resize(static_cast<std::size_t>(jsonBytes));
        in.read(jsonText.data(), static_cast<std::streamsize>(jsonBytes));
        next8.resize(8);
        in.read(next8.data(), 8);
        // Empty when the file ends with its JSON, which readLayout accepts; 1 to 7 bytes mean a
        // cut-off second chunk, which it refuses.
        next8.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!readLayout(head, size, next8, layout, why)) return fail(why);
    // binBytes is still passed, so buffers[0] is held to the real chunk's length although none of
    // its data was read.
    if (!readDocument(jsonText, nullptr, layout.binBytes, plant, why, false)) return fail(why);
    return true;
}

}  // namespace verdixcli
