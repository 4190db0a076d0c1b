#include "Export.h"

#include <exception>
#include <new>

#include "export/ExportGeometry.h"
#include "export/GltfWriter.h"
#include "export/ObjWriter.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"
#include "output/OutputFile.h"

namespace verdixcli {

std::string leftOutNote(const ExportResult& result, const std::string& path) {
    const std::size_t n = result.nonFiniteMeshes;
    if (n == 0) return std::string();
    return std::to_string(n) +
           (n == 1 ? " mesh with NaN or infinite points was" : " meshes with NaN or infinite points were") +
           " left out of " + path;
}

namespace {
bool write(const verdixhost::Scene& scene, const std::string& path, const ExportSettings& settings, std::string& error,
           ExportResult* result) {
    const std::string extension = extensionOf(path);
    if (extension != ".glb" && extension != ".gltf" && extension != ".obj") {
        error = "cannot write " + path + ": unknown format " + (extension.empty() ? "(no extension)" : extension) +
                "; use .glb, .gltf or .obj";
        return false;
    }
    const ExportScene es(scene);
    if (result) {
        result->meshesWritten = es.exportedMeshes();
        result->nonFiniteMeshes = es.nonFiniteMeshes();
    }
    PlantStructure plants(es, settings.runStarts);
    plants.setUnits(settings.height, settings.scale);
    const VertexChannels channels(es, plants);
    if (result) result->plants = plants.plants().size();
    if (extension == ".obj") return writeObj(es, plants, channels, path, settings.keepNodes, error);
    return writeGltf(es, plants, channels, path, extension == ".glb", settings.keepNodes, error);
}
}  // namespace

bool failedWith(const std::exception& e, const std::string& path, std::string& error) {
    error = "cannot write " + path + ": " +
            (dynamic_cast<const std::bad_alloc*>(&e) ? std::string("out of memory") : std::string(e.what()));
    return false;
}

bool exportFile(const verdixhost::Scene& scene, const std::string& path, const ExportSettings& settings,
                std::string& error, ExportResult* result) {
    // A file being written when this happens is removed on the way out.
    try {
        return write(scene, path, settings, error, result);
    } catch (const std::exception& e) {
        return failedWith(e, path, error);
    }
}

}  // namespace verdixcli
