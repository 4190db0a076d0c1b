/*
 * Collects a glTF file's images and materials, then emits them as two halves that must agree: the
 * JSON that describes them and the PNG bytes it points at. The constructor and the add calls fill
 * lists whose positions serve as the glTF indices. imageBytes, addTo and writeImages later walk
 * the same image list with the same padding, so every image has to be added before the first of
 * them is called, and writeImages has to start at the place that addTo's offset names.
 */
#include "export/GltfMaterials.h"

#include "export/textures/Textures.h"
#include "output/OutputFile.h"

namespace verdixcli {

using nlohmann::json;

namespace {
constexpr int kLinear = 9729;
constexpr int kLinearMipmapLinear = 9987;
constexpr int kRepeat = 10497;
constexpr int kClampToEdge = 33071;

// Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay as they are.
uint64_t padded(std::size_t bytes) { return (bytes + 3) / 4 * 4; }
}  // namespace

GltfMaterials::GltfMaterials(const ExportScene& es, bool withScene) : es_(es), withScene_(withScene) {
    if (!withScene) return;
    // Verdix's textures, each once, as the materials ask for them.
    std::size_t kinds[kTextureKinds];
    for (std::size_t& k : kinds) k = SIZE_MAX;
    auto texture = [&](TextureKind kind) {
        // SIZE_MAX marks a kind not asked for yet. The first request adds its image and later ones
        // reuse the index, so ten bark materials share two images.
        std::size_t& index = kinds[static_cast<std::size_t>(kind)];
        if (index == SIZE_MAX) {
            const EmbeddedTexture& t = embeddedTexture(kind);
            index = addImage({t.name, t.png, t.bytes, kind != TextureKind::kLeaf});
        }
        return index;
    };
    // A material that samples nothing still gets its entry, because addTo and hasNormalMap look
    // textures up by the material's index.
    for (const ExportMaterial& m : es.materials()) {
        if (m.role == ExportMaterial::Role::kBark)
            textures_.emplace_back(texture(TextureKind::kBark), texture(TextureKind::kBarkNormal));
        else if (m.role == ExportMaterial::Role::kLeaf)
            textures_.emplace_back(texture(TextureKind::kLeaf), SIZE_MAX);
        else
            textures_.emplace_back(SIZE_MAX, SIZE_MAX);
    }
}

std::size_t GltfMaterials::addImage(const Image& image) {
    images_.push_back(image);
    // Each image is written with one texture in the same order, so its place here is also its
    // texture's index.
    return images_.size() - 1;
}

std::size_t GltfMaterials::addCardMaterial(const std::string& name, std::size_t texture) {
    cards_.push_back({name, texture});
    // With three scene materials the first card gets index 3; without the scene's it gets 0. addTo
    // writes them in that order.
    return (withScene_ ? es_.materials().size() : 0) + cards_.size() - 1;
}

uint64_t GltfMaterials::imageBytes() const {
    uint64_t bytes = 0;
    for (const Image& image : images_) bytes += padded(image.bytes);
    return bytes;
}

void GltfMaterials::addTo(json& doc, json& views, uint64_t offset) const {
    json materials = json::array();
    // Without the scene textures_ is empty, so withScene_ also keeps the lookup below within
    // range.
    for (std::size_t k = 0; withScene_ && k < es_.materials().size(); ++k) {
        const ExportMaterial& m = es_.materials()[k];
        json material = {{"name", m.name},
                         {"pbrMetallicRoughness",
                          {{"baseColorFactor", {m.colour.r, m.colour.g, m.colour.b, 1.0}},
                           {"metallicFactor", 0.0},
                           {"roughnessFactor", m.shiny ? 0.5 : 1.0}}}};
        if (m.doubleSided) material["doubleSided"] = true;
        const auto [colour, normal] = textures_[k];
        if (colour != SIZE_MAX) material["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", colour}};
        if (normal != SIZE_MAX) material["normalTexture"] = {{"index", normal}};
        materials.push_back(std::move(material));
    }
    for (const Card& card : cards_)
        materials.push_back(
            {{"name", card.name},
             {"pbrMetallicRoughness",
              {{"baseColorTexture", {{"index", card.texture}}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}},
             {"alphaMode", "MASK"},
             {"alphaCutoff", 0.5},
             {"doubleSided", true}});
    doc["materials"] = std::move(materials);
    if (images_.empty()) return;
    json images = json::array(), textures = json::array();
    // Sampler 0 wraps, sampler 1 clamps; only those used are written.
    bool used[2] = {false, false};
    for (const Image& image : images_) used[image.repeat ? 0 : 1] = true;
    json samplers = json::array();
    std::size_t samplerOf[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        if (!used[s]) continue;
        // When only clamped images exist, the clamping sampler is the first one written and gets
        // index 0, so textures must look their sampler up here.
        samplerOf[s] = samplers.size();
        const int wrap = s == 0 ? kRepeat : kClampToEdge;
        samplers.push_back(
            {{"magFilter", kLinear}, {"minFilter", kLinearMipmapLinear}, {"wrapS", wrap}, {"wrapT", wrap}});
    }
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const Image& image = images_[i];
        // views.size() is read before the push below, so it is the index of the view about to be
        // added.
        images.push_back({{"name", image.name}, {"mimeType", "image/png"}, {"bufferView", views.size()}});
        views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", image.bytes}});
        // The view keeps the PNG's true length and only the offset is padded: after 10 bytes at
        // offset 100, the next image starts at 112.
        offset += padded(image.bytes);
        textures.push_back({{"sampler", samplerOf[image.repeat ? 0 : 1]}, {"source", i}});
    }
    doc["images"] = std::move(images);
    doc["textures"] = std::move(textures);
    doc["samplers"] = std::move(samplers);
}

void GltfMaterials::writeImages(OutputFile& out) const {
    static const char zeros[4] = {0, 0, 0, 0};
    for (const Image& image : images_) {
        out.write(image.png, image.bytes);
        if (image.bytes % 4) out.write(zeros, 4 - image.bytes % 4);
    }
}

}  // namespace verdixcli
