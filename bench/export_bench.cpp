// Export: writing a grown scene to .glb, .gltf (+ .bin) and .obj (+ .mtl),
// merged (one mesh per shader) and with --keep-nodes (one node per scene
// mesh), and the PNG preview. bytes_per_second counts the bytes of every
// file written. While export is not built the benchmarks are skipped with
// the exporter's error.
//
// The scene is the turtle's walk over the first 200,000 symbols of axiom
// F, F=F[+F]F[-F]F (80,000 tubes, 1.76 million points), made once.
#include <benchmark/benchmark.h>
#include <verdixhost/Scene.h>

#include "BenchSupport.h"
#include "LOperation/lturtle.h"
#include "export/Export.h"
#include "maya/ShadingPalette.h"
#include "preview/Preview.h"
#include "support/FreshPlugin.h"

namespace {

using namespace verdixbench;
using verdixhost::scene;

constexpr uint32_t kSymbols = 200000;

void growScene() {
    static bool grown = false;
    if (grown) return;
    grown = true;
    Loaded record(classicText(edgeRules(), 8));
    QuietStdout quiet;
    freshPlugin();
    record.l->iterate();
    if (record.l->finalLength() > kSymbols) record.l->finalLength_ = kSymbols;
    LTurtle turtle(record.l.get());
    turtle.interpret(0.0, 0.0, 0.0);
}

const char* const kFormats[] = {"glb", "gltf", "obj"};

uint64_t writtenBytes(const ScratchDir& dir, const std::string& format) {
    uint64_t bytes = fileSize(dir.file("plant." + format));
    if (format == "gltf") bytes += fileSize(dir.file("plant.bin"));
    if (format == "obj") bytes += fileSize(dir.file("plant.mtl"));
    return bytes;
}

// range(0): 0 glb, 1 gltf, 2 obj; range(1): 1 for one node per mesh.
void BM_Export(benchmark::State& state) {
    growScene();
    const std::string format = kFormats[state.range(0)];
    verdixcli::ExportSettings settings;
    settings.keepNodes = state.range(1) != 0;
    ScratchDir dir;
    const std::string path = dir.file("plant." + format);
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        if (!verdixcli::exportFile(scene(), path, settings, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        bytes = writtenBytes(dir, format);
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["meshes"] = static_cast<double>(scene().meshes().size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"format", "keep_nodes"})
    ->Unit(benchmark::kMillisecond);

void BM_RenderPreview(benchmark::State& state) {
    growScene();
    verdixcli::PreviewSettings settings;
    settings.width = settings.height = static_cast<unsigned>(state.range(0));
    ScratchDir dir;
    const std::string path = dir.file("plant.png");
    for (auto _ : state) {
        std::string error;
        if (!verdixcli::renderPreview(scene(), path, settings, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["file_bytes"] = static_cast<double>(fileSize(path));
}
BENCHMARK(BM_RenderPreview)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
