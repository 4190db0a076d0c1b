/*
 * Decides what a glTF file holds before any of it is written: which levels of detail, which scene
 * meshes in which order, how they are joined into primitives, and where each primitive's vertices
 * and indices go. The order is built first, primitives being ranges of positions in it; bounds are
 * then computed on several threads, and offsets last, in one pass over the finished primitives.
 * Later steps read the meshes through that order rather than the scene's.
 */
#include "export/GltfLayout.h"

#include <atomic>

#include "export/ExportParallel.h"

namespace verdixcli {
namespace gltf {

namespace {

// With at most 65535 vertices the highest index is 65534, which leaves out 65535, the value glTF
// keeps for restarting a primitive.
constexpr uint64_t kShortIndexVertices = 65536;  // a primitive with fewer has 16-bit indices

// Used by both plan and gltfVertexBytes, so that the size reported for a vertex is the one laid
// out.
VertexFormat formatFor(const ExportSettings& settings) { return formatOf(settings.quantized(), settings.windColors); }

}  // namespace

Layout plan(const ExportScene& es, const PlantStructure& plants, const ExportSettings& settings, bool impostor) {
    const bool keepNodes = settings.keepNodes, sharedCaps = settings.gltfSharedCaps();
    Layout layout;
    layout.sharedCaps = sharedCaps;
    layout.format = formatFor(settings);
    // Kept nodes have a single level whatever lods says, and lods of 0 counts as 1.
    const unsigned allLevels = keepNodes ? 1 : std::max(1u, settings.lods);
    unsigned meshLevels = allLevels;
    layout.levelNames = allLevels > 1;
    // A file of one level past the mesh levels holds the billboards alone.
    const bool billboardFile = impostor && !keepNodes && allLevels > 1 && settings.level >= static_cast<int>(allLevels);
    // With 3 mesh levels and level 7, the file holds level 2, the last; if billboards are asked
    // for, it holds them alone, as level 3. A negative level means every level.
    if (allLevels > 1 && settings.level >= 0) {
        // One level of each plant, in a file of its own.
        layout.firstLevel = billboardFile ? allLevels : std::min(static_cast<unsigned>(settings.level), allLevels - 1);
        meshLevels = billboardFile ? 0 : 1;
    }
    // The billboard is a level after the others, of a file of every level
    // or of its own.
    const bool hasBillboard = impostor && !keepNodes && (settings.level < 0 || billboardFile);
    // With 3 mesh levels, every level asked for and a billboard, lods is 4, the meshes are levels
    // 0 to 2 and the billboard is level 3. In a file of billboards alone meshLevels is 0, so
    // lastLevel equals firstLevel and the loop over mesh levels does not run.
    layout.lods = meshLevels + (hasBillboard ? 1 : 0);
    if (hasBillboard) layout.levelNames = true;
    const unsigned lastLevel = layout.firstLevel + meshLevels;
    const auto& meshes = es.scene().meshes();
    // A primitive whose meshes start with the one written k-th.
    auto addPrimitive = [&](uint32_t material, size_t k) {
        // The range starts empty and addMesh extends it, so the meshes of a primitive must be
        // added one after another, from k on.
        Primitive p;
        p.first = p.end = k;
        p.material = material;
        layout.primitives.push_back(p);
    };
    // The mesh written k-th goes into the last primitive.
    auto addMesh = [&](size_t k) {
        Primitive& p = layout.primitives.back();
        const MeshPlan& mp = layout.planAt(es, k);
        p.end = k + 1;
        p.vertices += mp.vertexPoint.size();
        p.indices += mp.triangles.size();
    };
    if (keepNodes) {
        layout.plantChildren.resize(plants.plants().size());
        layout.order.reserve(es.exportedMeshes());
        for (size_t i = 0; i < meshes.size(); ++i) {
            // A negative material marks a mesh that is not exported; the others each become a
            // primitive and a file mesh of their own.
            if (es.materialOf(i) < 0) continue;
            addPrimitive(static_cast<uint32_t>(es.materialOf(i)), layout.order.size());
            layout.order.push_back(static_cast<uint32_t>(i));
            addMesh(layout.order.size() - 1);
            // The index of the file mesh pushed just below, so this must come before the push.
            layout.plantChildren[plants.plantOf(i)].push_back(layout.meshes.size());
            layout.meshes.push_back({verdixhost::Scene::shapeName(meshes[i]),
                                     verdixhost::Scene::transformName(meshes[i]), layout.primitives.size() - 1, 1});
        }
    } else {
        // Each plant's level: its meshes kept there, material after material
        // (in the scene's order within one), placed straight into the order.
        const size_t materials = es.materials().size();
        // Offsets for a counting sort by material, one slot longer than the materials so that
        // counts can be kept one place up and summed into starting positions.
        std::vector<size_t> at(materials + 1);
        if (layout.lods == 1 && meshLevels == 1) layout.order.reserve(es.exportedMeshes());
        for (size_t k = 0; k < plants.plants().size(); ++k) {
            const Plant& plant = plants.plants()[k];
            // All levels are planned even when one is written, since kept is looked up by the
            // level's number among them all.
            const std::vector<std::vector<uint8_t>> levels =
                meshLevels ? planLevels(es, plant, allLevels, settings.lodEveryTube)
                           : std::vector<std::vector<uint8_t>>();
            for (unsigned level = layout.firstLevel; level < lastLevel; ++level) {
                const std::vector<uint8_t>& kept = levels[level];
                std::fill(at.begin(), at.end(), 0);
                // With 2, 0 and 3 meshes kept of three materials and first at 10, at goes from 10,
                // 2, 0, 3 to 10, 12, 12, 15: each material's start, then the end of them all.
                for (size_t m = 0; m < plant.meshes.size(); ++m)
                    if (kept[m] != kLeftOut) ++at[static_cast<size_t>(es.materialOf(plant.meshes[m])) + 1];
                const size_t first = layout.order.size();
                at[0] = first;
                for (size_t material = 1; material <= materials; ++material) at[material] += at[material - 1];
                layout.order.resize(at[materials]);
                if (allLevels > 1) layout.sides.resize(at[materials]);
                for (size_t m = 0; m < plant.meshes.size(); ++m)
                    if (kept[m] != kLeftOut) {
                        // Each placement moves its material's start on by one. Going through the
                        // plant's meshes in order keeps that order within a material.
                        const size_t w = at[static_cast<size_t>(es.materialOf(plant.meshes[m]))]++;
                        layout.order[w] = plant.meshes[m];
                        if (allLevels > 1) layout.sides[w] = kept[m];
                    }
                FileMesh mesh;
                mesh.meshName = mesh.nodeName = plantName(k, plants.plants().size());
                if (layout.levelNames) mesh.meshName = mesh.nodeName = mesh.nodeName + "_LOD" + std::to_string(level);
                mesh.plant = k;
                mesh.level = level;
                // In the example of 10, 12, 12, 15, at is now 12, 12, 15, 15: material 0 fills 10
                // to 11, material 1 is empty and skipped, and material 2 fills 12 to 14.
                mesh.firstPrimitive = layout.primitives.size();
                // at[material] is now where the material's meshes end.
                for (size_t material = 0, begin = first; material < materials; begin = at[material++]) {
                    if (begin == at[material]) continue;
                    addPrimitive(static_cast<uint32_t>(material), begin);
                    for (size_t w = begin; w < at[material]; ++w) {
                        const uint64_t size = layout.planAt(es, w).vertexPoint.size();
                        // Splits a material's meshes so that indices stay 16-bit where they can:
                        // 40000 vertices and then 30000 make two primitives. A mesh too large by
                        // itself keeps the primitive it starts, with 32-bit indices; the test for
                        // vertices above 0 keeps an empty primitive from being left before it.
                        if (layout.primitives.back().vertices + size >= kShortIndexVertices &&
                            layout.primitives.back().vertices > 0)
                            addPrimitive(static_cast<uint32_t>(material), w);
                        addMesh(w);
                    }
                }
                mesh.primitives = layout.primitives.size() - mesh.firstPrimitive;
                layout.meshes.push_back(std::move(mesh));
            }
            // True just when hasBillboard is. The billboard follows its plant's mesh levels and
            // adds nothing to order or primitives.
            if (layout.lods > meshLevels) {
                FileMesh billboard;
                billboard.meshName = billboard.nodeName =
                    plantName(k, plants.plants().size()) + "_LOD" + std::to_string(lastLevel);
                billboard.plant = k;
                billboard.level = lastLevel;
                billboard.impostor = true;
                billboard.firstPrimitive = layout.primitives.size();
                layout.meshes.push_back(std::move(billboard));
            }
        }
    }
    // Each primitive's bounds, over its meshes in order, the primitives on
    // several threads.
    std::atomic<size_t> next{0};
    onWorkers(threadsFor(layout.primitives.size()), [&] {
        for (size_t k; (k = next.fetch_add(1)) < layout.primitives.size();) {
            Primitive& p = layout.primitives[k];
            Box box;  // the thread's own until it is whole
            for (size_t m = p.first; m < p.end; ++m) {
                const uint32_t i = layout.order[m];
                const float* xyz = es.scene().points(meshes[i]);
                const uint32_t plant = plants.plantOf(i);
                // Bounds cover only the points the mesh's plan uses, after place has moved them
                // for their plant.
                for (uint32_t point : layout.planAt(es, m).usedPoints) {
                    float q[3];
                    plants.place(plant, xyz + 3 * static_cast<size_t>(point), q);
                    box.add(q);
                }
            }
            p.bounds = box;
        }
    });
    // Each offset is the sum of the sizes before it, so this runs in order on one thread.
    // vertexBytes is a whole number of vertices, which makes the division exact.
    for (Primitive& p : layout.primitives) {
        p.firstVertex = layout.vertexBytes / layout.format.bytes;
        layout.vertexBytes += p.vertices * layout.format.bytes;
        p.shortIndices = p.vertices < kShortIndexVertices;
        p.indexOffset = layout.indexBytes;
        // Rounded up to 4 bytes so that 32-bit indices can follow 16-bit ones: 3 short indices
        // take 6 bytes and are given 8.
        layout.indexBytes += (p.indices * (p.shortIndices ? 2 : 4) + 3) / 4 * 4;
    }
    return layout;
}

}  // namespace gltf

uint64_t gltfVertexBytes(const ExportSettings& settings) { return gltf::formatFor(settings).bytes; }

}  // namespace verdixcli
