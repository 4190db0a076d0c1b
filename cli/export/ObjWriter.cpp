// An "o" object per plant ("tree_001", with a "usemtl" for each material
// in it), or per scene mesh with keepNodes. Each mesh writes its points (v),
// the normals and texture coordinates of its vertices (vn and vt, see
// ExportGeometry.h and VertexChannels.h, numbered alike) and its faces cut
// into triangles, each corner as point/vertex/vertex; indices count from the
// start of the file. OBJ has no place for the wind and hierarchy channels.
//
// Textured (ExportSettings::textures), the .mtl gives bark materials their
// base colour (map_Kd) and normal map, leaf materials their base colour,
// from PNG files beside the .obj (objTexturePath), written with it. The
// normal map is named twice: as norm, the name the PBR extension of MTL
// gives it (assimp and three.js's MTLLoader read it), and as map_Bump,
// which Blender's importer takes for a normal map (and reads alone);
// the colour (Kd) is the shader's either way. An OBJ reader counts V from
// the image's last row up, so textured files write 1 - V: the texture then
// lies as it does in the glTF files.
#include "export/ObjWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "export/ExportParallel.h"
#include "output/OutputFile.h"

namespace verdixcli {

using verdixhost::MeshNode;

namespace {

// Material names as OBJ and MTL read them: one word.
std::vector<std::string> materialNames(const std::vector<ExportMaterial>& materials) {
    std::vector<std::string> names;
    for (const ExportMaterial& m : materials) {
        std::string name = m.name.empty() ? std::string("material") : m.name;
        for (char& c : name)
            if (static_cast<unsigned char>(c) <= ' ' || c == '#') c = '_';
        std::string unique = name;
        for (unsigned k = 1;; ++k) {
            bool taken = false;
            for (const std::string& n : names) taken = taken || n == unique;
            if (!taken) break;
            unique = name + "_" + std::to_string(k);
        }
        names.push_back(unique);
    }
    return names;
}

// Text being made, in a buffer that grows.
struct Text {
    std::vector<char> bytes;
    size_t used = 0;
    char* space(size_t size) {
        if (bytes.size() - used < size) bytes.resize(std::max(2 * bytes.size(), used + size));
        return bytes.data() + used;
    }
};

// Formats lines straight into a text.
class Lines {
public:
    explicit Lines(Text& text) : text_(text) {}
    // Starts a line of at most kLongestLine bytes.
    Lines& begin() {
        at_ = text_.space(kLongestLine);
        return *this;
    }
    Lines& text(const char* s) {
        while (*s) *at_++ = *s++;
        return *this;
    }
    Lines& put(char c) {
        *at_++ = c;
        return *this;
    }
    Lines& number(float v) {
        at_ = std::to_chars(at_, at_ + 32, v).ptr;
        return *this;
    }
    // Fewer digits where the reader normalizes anyway.
    Lines& shortNumber(float v) {
        at_ = std::to_chars(at_, at_ + 32, v, std::chars_format::general, 6).ptr;
        return *this;
    }
    Lines& index(uint64_t v) {
        at_ = std::to_chars(at_, at_ + 24, v).ptr;
        return *this;
    }
    void end() {
        *at_++ = '\n';
        text_.used = static_cast<size_t>(at_ - text_.bytes.data());
    }
    // A line of any length.
    void line(const std::string& s) {
        std::memcpy(text_.space(s.size() + 1), s.data(), s.size());
        text_.used += s.size();
        text_.bytes[text_.used++] = '\n';
    }

    static constexpr size_t kLongestLine = 256;

private:
    Text& text_;
    char* at_ = nullptr;
};

// Writes a mesh's points, normals, texture coordinates and faces; its v
// lines are numbered from points + 1, its vn and vt lines from vertices + 1.
void meshLines(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels, uint32_t index,
               const MeshPlan& plan, uint64_t points, uint64_t vertices, bool flipV, NormalMaker& normalMaker,
               std::vector<float>& normals, std::vector<float>& uv, Lines& lines) {
    const MeshNode& mesh = es.scene().meshes()[index];
    const float* xyz = es.scene().points(mesh);
    for (uint32_t p : plan.usedPoints) {
        float v[3];
        plants.place(plants.plantOf(index), xyz + 3 * static_cast<size_t>(p), v);
        lines.begin().text("v ").number(v[0]).put(' ').number(v[1]).put(' ').number(v[2]).end();
    }
    normalMaker.compute(plan, xyz, normals);
    for (size_t v = 0; v < plan.vertexPoint.size(); ++v) {
        const float* n = &normals[3 * v];
        lines.begin().text("vn ").shortNumber(n[0]).put(' ').shortNumber(n[1]).put(' ').shortNumber(n[2]).end();
    }
    channels.textureCoordinates(index, plan, uv);
    for (size_t v = 0; v < plan.vertexPoint.size(); ++v)
        lines.begin().text("vt ").number(uv[2 * v]).put(' ').number(flipV ? 1.0f - uv[2 * v + 1] : uv[2 * v + 1]).end();
    for (size_t t = 0; t < plan.triangles.size(); t += 3) {
        lines.begin().put('f');
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t v = plan.triangles[t + k];
            lines.put(' ').index(points + 1 + plan.vertexSlot[v]).put('/').index(vertices + 1 + v);
            lines.put('/').index(vertices + 1 + v);
        }
        lines.end();
    }
}

// A run of meshes formatted as one piece: where its numbering starts, and
// whether it opens the object of a plant and the run of a material.
struct Batch {
    size_t first, end;  // in the write order
    uint64_t points, vertices;
    long plant;      // plant index, or -1
    unsigned level;  // of the plant it opens
    int material;    // material index, or -1
};

constexpr size_t kBatchMeshes = 512;  // about 3 MiB of tubes' text

}  // namespace

std::string objTexturePath(const std::string& path, TextureKind kind) {
    return withoutExtension(path) + "-" + embeddedTexture(kind).name + ".png";
}

bool writeObj(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
              const std::string& path, const ExportSettings& settings, std::string& error, PendingFiles* pending) {
    const bool keepNodes = settings.keepNodes;
    const unsigned lods = keepNodes ? 1 : std::max(1u, settings.lods);
    // The levels written: every one, or the one of a file of lodFiles.
    const unsigned firstLevel = settings.level >= 0 ? std::min(static_cast<unsigned>(settings.level), lods - 1) : 0;
    const unsigned endLevel = settings.level >= 0 ? firstLevel + 1 : lods;
    const std::string mtlPath = withoutExtension(path) + ".mtl";
    const std::vector<std::string> names = materialNames(es.materials());

    // The .obj first, so that an unwritable place is reported by its name.
    auto objFile = std::make_unique<OutputFile>(path), mtlFile = std::make_unique<OutputFile>(mtlPath);
    OutputFile &obj = *objFile, &mtl = *mtlFile;
    if (!obj.open(error)) return false;
    if (!mtl.open(error)) return false;
    // The textures the materials use, each a file beside.
    std::unique_ptr<OutputFile> textures[kTextureKinds];
    auto texture = [&](TextureKind kind) {
        std::unique_ptr<OutputFile>& file = textures[static_cast<size_t>(kind)];
        if (!file) file = std::make_unique<OutputFile>(objTexturePath(path, kind));
        return fileName(objTexturePath(path, kind));
    };
    {
        Text text;
        Lines lines(text);
        lines.line("# Verdix materials");
        for (size_t i = 0; i < names.size(); ++i) {
            const ExportMaterial& m = es.materials()[i];
            lines.line("\nnewmtl " + names[i]);
            lines.line("Ka 0 0 0");
            lines.begin().text("Kd ").number(m.colour.r).put(' ').number(m.colour.g).put(' ').number(m.colour.b).end();
            lines.line(m.shiny ? "Ks 0.25 0.25 0.25\nNs 32\nillum 2" : "Ks 0 0 0\nillum 1");
            lines.line("d 1");
            if (m.role == ExportMaterial::Role::kBark) {
                lines.line("map_Kd " + texture(TextureKind::kBark));
                lines.line("norm " + texture(TextureKind::kBarkNormal));
                lines.line("map_Bump " + texture(TextureKind::kBarkNormal));
            } else if (m.role == ExportMaterial::Role::kLeaf) {
                lines.line("map_Kd " + texture(TextureKind::kLeaf));
            }
        }
        mtl.write(text.bytes.data(), text.used);
    }
    for (size_t k = 0; k < kTextureKinds; ++k) {
        if (!textures[k]) continue;
        if (!textures[k]->open(error)) return false;
        const EmbeddedTexture& t = embeddedTexture(static_cast<TextureKind>(k));
        textures[k]->write(t.png, t.bytes);
    }
    {
        Text text;
        Lines lines(text);
        lines.line("# Verdix plant");
        if (!settings.provenance.empty()) {
            // What grew it, as the glTF files keep it in asset.extras.verdix.
            lines.line("# grown by:");
            const std::string dump = nlohmann::json::parse(settings.provenance).dump(1);
            for (size_t start = 0; start < dump.size();) {
                const size_t end = std::min(dump.find('\n', start), dump.size());
                lines.line("# " + dump.substr(start, end - start));
                start = end + 1;
            }
        }
        lines.line("mtllib " + fileName(mtlPath));
        obj.write(text.bytes.data(), text.used);
    }

    // Meshes in the order they are written, cut into batches that stay
    // within one material.
    const auto& meshes = es.scene().meshes();
    // Plant after plant (level after level), material after material; or
    // the scene's order.
    // Each one's level and the sides of its plan there (planLevels).
    std::vector<uint32_t> order;
    std::vector<uint8_t> levels, sides;
    if (keepNodes) {
        order = es.meshOrder(true);
        levels.assign(order.size(), 0);
        sides.assign(order.size(), 0);
    } else {
        for (const Plant& plant : plants.plants()) {
            const std::vector<std::vector<uint8_t>> plans = planLevels(es, plant, lods, settings.lodEveryTube);
            for (unsigned level = firstLevel; level < endLevel; ++level) {
                const std::vector<uint8_t>& kept = plans[level];
                for (size_t m = 0; m < es.materials().size(); ++m)
                    for (size_t k = 0; k < plant.meshes.size(); ++k)
                        if (kept[k] != kLeftOut && static_cast<size_t>(es.materialOf(plant.meshes[k])) == m) {
                            order.push_back(plant.meshes[k]);
                            levels.push_back(static_cast<uint8_t>(level));
                            sides.push_back(kept[k]);
                        }
            }
        }
    }
    // Text takes far longer to format than to write: every processor but
    // the writing thread's formats. A worker holds two batches; with more
    // than the export's usual eight, the batches are smaller in proportion,
    // so the text in memory stays about the same.
    const unsigned workers = std::max(exportThreads(), processorsAllowed() - 1);
    const size_t batchMeshes = workers > 8 ? std::max<size_t>(64, kBatchMeshes * 8 / workers) : kBatchMeshes;
    std::vector<Batch> batches;
    uint64_t points = 0, vertices = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const int material = es.materialOf(order[k]);
        const uint32_t plant = plants.plantOf(order[k]);
        const bool opensPlant =
            !keepNodes && (k == 0 || plant != plants.plantOf(order[k - 1]) || levels[k] != levels[k - 1]);
        const bool opens = !keepNodes && (opensPlant || material != es.materialOf(order[k - 1]));
        if (opens || k % batchMeshes == 0 || batches.empty())
            batches.push_back(
                {k, k, points, vertices, opensPlant ? static_cast<long>(plant) : -1, levels[k], opens ? material : -1});
        batches.back().end = k + 1;
        const MeshPlan& plan = es.plan(meshes[order[k]], sides[k], settings.sharedCaps);
        points += plan.usedPoints.size();
        vertices += plan.vertexPoint.size();
    }

    inOrder<Text>(
        batches.size(), workers,
        [&](size_t b, Text& text) {
            const Batch& batch = batches[b];
            text.used = 0;
            Lines lines(text);
            if (batch.plant >= 0)
                lines.line("o " + plantName(static_cast<size_t>(batch.plant), plants.plants().size()) +
                           (lods > 1 ? "_LOD" + std::to_string(batch.level) : std::string()));
            if (batch.material >= 0) lines.line("usemtl " + names[static_cast<size_t>(batch.material)]);
            NormalMaker normalMaker;
            std::vector<float> normals, uv;
            uint64_t p = batch.points, v = batch.vertices;
            for (size_t k = batch.first; k < batch.end; ++k) {
                const MeshNode& mesh = meshes[order[k]];
                if (keepNodes) {
                    lines.line("o " + verdixhost::Scene::transformName(mesh));
                    lines.line("usemtl " + names[static_cast<size_t>(es.materialOf(order[k]))]);
                }
                const MeshPlan& plan = es.plan(mesh, sides[k], settings.sharedCaps);
                meshLines(es, plants, channels, order[k], plan, p, v, settings.textures, normalMaker, normals, uv,
                          lines);
                p += plan.usedPoints.size();
                v += plan.vertexPoint.size();
            }
        },
        [&](const Text& text) { obj.write(text.bytes.data(), text.used); });

    // Every one complete before any replaces a file; the .obj's failure,
    // when it has one, is the one told.
    if (!obj.close(error) || !mtl.close(error)) return false;
    for (const std::unique_ptr<OutputFile>& t : textures)
        if (t && !t->close(error)) return false;
    if (pending) {
        for (std::unique_ptr<OutputFile>& t : textures)
            if (t) pending->push_back(std::move(t));
        pending->push_back(std::move(mtlFile));
        pending->push_back(std::move(objFile));
        return true;
    }
    for (const std::unique_ptr<OutputFile>& t : textures)
        if (t && !t->commit(error)) return false;
    return mtl.commit(error) && obj.commit(error);
}

}  // namespace verdixcli
