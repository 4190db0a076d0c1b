// Host command execution: Scene::execute on the three commands every mesh
// node sends (into the default shading group, select, connect the palette
// shader), against a scene of 100,000 meshes; and createMeshNode, the whole
// per-mesh host path (MFnMesh::create, then those three commands through
// an MDGModifier).
#include <benchmark/benchmark.h>
#include <verdixhost/Scene.h>

#include "BenchSupport.h"
#include "LOperation/LMeshData.h"
#include "maya/MeshNode.h"
#include "maya/ShadingPalette.h"
#include "support/FreshPlugin.h"

namespace {

using namespace verdixbench;
using verdixhost::scene;

constexpr unsigned kMeshes = 100000;

void resetScene() {
    QuietStdout quiet;
    freshPlugin();
}

// A tube as the turtle makes it: 22 points, 10 end-cap and 10 start-cap
// triangles and 10 side quads.
LMeshData tube() {
    LMeshData mesh;
    for (int k = 0; k < 22; ++k) mesh.points.emplace_back(0.1f * k, 0.2f * k, 0.3f * k);
    for (int k = 0; k < 10; ++k) {
        const int k1 = (k + 1) % 10;
        mesh.faceSizes.push_back(3);
        mesh.faceIndices.insert(mesh.faceIndices.end(), {1, 12 + k, 12 + k1});
    }
    for (int k = 0; k < 10; ++k) {
        const int k1 = (k + 1) % 10;
        mesh.faceSizes.push_back(3);
        mesh.faceIndices.insert(mesh.faceIndices.end(), {0, 2 + k1, 2 + k});
    }
    for (int k = 0; k < 10; ++k) {
        const int k1 = (k + 1) % 10;
        mesh.faceSizes.push_back(4);
        mesh.faceIndices.insert(mesh.faceIndices.end(), {2 + k, 2 + k1, 12 + k1, 12 + k});
    }
    return mesh;
}

void fillScene(unsigned meshes) {
    resetScene();
    const LMeshData t = tube();
    std::vector<float> xyz;
    for (const LVector& p : t.points) xyz.insert(xyz.end(), {p.x, p.y, p.z});
    for (unsigned i = 0; i < meshes; ++i)
        scene().addMesh(xyz.data(), static_cast<unsigned>(t.points.size()), t.faceSizes.data(),
                        static_cast<unsigned>(t.faceSizes.size()), t.faceIndices.data(),
                        static_cast<unsigned>(t.faceIndices.size()));
}

// The three texts of mesh number k, as MeshNode.cpp writes them.
std::vector<std::string> meshCommands(unsigned k, const std::string& shader) {
    const std::string transform = "polySurface" + std::to_string(k);
    const std::string shape = "polySurfaceShape" + std::to_string(k);
    return {"sets -e -fe initialShadingGroup " + shape, "select " + transform,
            "defaultNavigation -source " + shader + " -destination |" + transform + "|" + shape +
                ".instObjGroups[0] -connectToExisting;"};
}

std::vector<std::string> allCommands(unsigned meshes) {
    std::vector<std::string> commands;
    commands.reserve(3 * static_cast<size_t>(meshes));
    for (unsigned k = 1; k <= meshes; ++k)
        for (std::string& c : meshCommands(k, shaderPalette[k % shaderPalette.size()].asChar()))
            commands.push_back(std::move(c));
    return commands;
}

void runCommands(benchmark::State& state, const std::vector<std::string>& commands) {
    size_t next = 0;
    size_t failed = 0;
    for (auto _ : state) {
        if (!scene().execute(commands[next])) ++failed;
        if (++next == commands.size()) next = 0;
    }
    if (failed) state.SkipWithError("the host rejected commands");
    state.counters["commands_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The three per-mesh commands, in the order a run sends them.
void BM_MeshCommands(benchmark::State& state) {
    fillScene(kMeshes);
    runCommands(state, allCommands(kMeshes));
    resetScene();
}
BENCHMARK(BM_MeshCommands);

// One kind of command alone: 0 sets, 1 select, 2 defaultNavigation.
void BM_MeshCommandKind(benchmark::State& state) {
    fillScene(kMeshes);
    const std::vector<std::string> all = allCommands(kMeshes);
    std::vector<std::string> commands;
    for (size_t i = static_cast<size_t>(state.range(0)); i < all.size(); i += 3) commands.push_back(all[i]);
    runCommands(state, commands);
    resetScene();
}
BENCHMARK(BM_MeshCommandKind)->DenseRange(0, 2);

// createMeshNode for a tube: the mesh and its three commands. The scene is
// emptied (untimed) every 100,000 meshes.
void BM_CreateMeshNode(benchmark::State& state) {
    resetScene();
    const LMeshData t = tube();
    unsigned made = 0;
    for (auto _ : state) {
        createMeshNode(t, static_cast<int16_t>(made % 12));
        if (++made % kMeshes == 0) {
            state.PauseTiming();
            resetScene();
            state.ResumeTiming();
        }
    }
    state.counters["meshes_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["commands_per_second"] =
        benchmark::Counter(static_cast<double>(3 * state.iterations()), benchmark::Counter::kIsRate);
    resetScene();
}
BENCHMARK(BM_CreateMeshNode);

}  // namespace

BENCHMARK_MAIN();
