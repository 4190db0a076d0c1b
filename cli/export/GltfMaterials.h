#pragma once
// A glTF file's materials and what they sample: the images (PNG files held
// in the file's buffer, each once, after its other data), the textures and
// the samplers. Textured materials (ExportSettings::textures) take verdix's
// textures by their role: bark its base colour and its normal map, a leaf
// its base colour; the colour factor is the shader's colour either way.
// Further images (a level's atlas) join the same list.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export/ExportGeometry.h"

namespace verdixcli {

class OutputFile;

class GltfMaterials {
public:
    // withScene false: none of the scene's materials (nor their textures),
    // for a file that holds billboards alone.
    explicit GltfMaterials(const ExportScene& es, bool withScene = true);

    // An image the file holds, and the texture that samples it.
    struct Image {
        std::string name;
        const unsigned char* png = nullptr;
        std::size_t bytes = 0;
        bool repeat = true;  // wraps at its edges; else clamped to them
    };
    // Adds an image; returns the index of its texture.
    std::size_t addImage(const Image& image);

    // Whether material k (of the export scene's) has a normal map, whose
    // primitives then need tangents.
    bool hasNormalMap(std::size_t k) const { return k < textures_.size() && textures_[k].second != SIZE_MAX; }
    // A billboard's material: its atlas (the texture of addImage) as the
    // base colour, cut out where its alpha is below a half (MASK), both
    // sides shown; returns its index among the materials.
    std::size_t addCardMaterial(const std::string& name, std::size_t texture);
    // The images' bytes, each padded to four.
    uint64_t imageBytes() const;
    // Adds "materials" to doc and, with images, "images", "textures" and
    // "samplers", the images' views at the end of views: in buffer 0, one
    // after the other from offset.
    void addTo(nlohmann::json& doc, nlohmann::json& views, uint64_t offset) const;
    // Writes the images' bytes as addTo placed them.
    void writeImages(OutputFile& out) const;

private:
    const ExportScene& es_;
    std::vector<Image> images_;
    // Each material's textures: base colour, normal map (SIZE_MAX: none).
    std::vector<std::pair<std::size_t, std::size_t>> textures_;
    struct Card {
        std::string name;
        std::size_t texture;
    };
    std::vector<Card> cards_;  // after the export scene's materials
    bool withScene_ = true;
};

}  // namespace verdixcli
