/*
 * Picks the writer for a scene by the extension of the file name, and words the notice about
 * meshes that were left out.
 */
#include "Export.h"

#include "ExportGeometry.h"
#include "ExportOutput.h"
#include "GltfWriter.h"
#include "ObjWriter.h"

namespace verdixcli {

std::string leftOutNote(const ExportResult& result, const std::string& path) {
    const std::size_t n = result.nonFiniteMeshes;
    if (n == 0) return std::string();
    return std::to_string(n) +
           (n == 1 ? " mesh with NaN or infinite points was" : " meshes with NaN or infinite points were") +
           " left out of " + path;
}

bool exportFile(const verdixhost::Scene& scene, const std::string& path, const ExportSettings& settings,
                std::string& error, ExportResult* result) {
    const std::string extension = extensionOf(path);
    if (extension != ".glb" && extension != ".gltf" && extension != ".obj") {
        error = "cannot write " + path + ": unknown format " + (extension.empty() ? "(no extension)" : extension) +
                "; use .glb, .gltf or .obj";
        return false;
    }
    // The scene is gathered only once the extension is accepted, and result is filled before a
    // writer runs, so its counts are there even when writing fails.
    const ExportScene es(scene);
    if (result) {
        result->meshesWritten = es.exportedMeshes();
        result->nonFiniteMeshes = es.nonFiniteMeshes();
    }
    if (extension == ".obj") return writeObj(es, path, settings.keepNodes, error);
    // Only .glb and .gltf are left here; the flag tells writeGltf which.
    return writeGltf(es, path, extension == ".glb", settings.keepNodes, error);
}

}  // namespace verdixcli
