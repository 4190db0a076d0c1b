// The preview when the build has no OSMesa (VERDIX_PREVIEW off).
#include "preview/Impostor.h"
#include "preview/Preview.h"
#include "preview/PreviewGif.h"

namespace verdixcli {

// Creates nothing at path and leaves the result as it was. writeOutputs prints error as it stands,
// so the text must name the path itself.
bool renderPreview(const verdixhost::Scene&, const std::string& path, const PreviewSettings&, std::string& error,
                   ExportResult*) {
    error = "cannot write " + path + ": this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

// Called when writeOutputs has a model, perhaps on PreviewDrawing's own thread while the files are
// being written; it touches nothing but error.
bool renderPreview(const ExportModel&, const std::string& path, const PreviewSettings&, std::string& error,
                   ExportResult*) {
    error = "cannot write " + path + ": this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

// No file is involved here, so the reason carries no path; rgb stays as the caller passed it.
bool renderPreviewPixels(const verdixhost::Scene&, unsigned, unsigned, const float[3], const float[3],
                         std::vector<unsigned char>&, std::string& error, bool, bool) {
    error = "this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

bool renderViewPixels(const ExportModel&, const View&, const std::vector<uint32_t>&, unsigned, unsigned, bool,
                      std::vector<unsigned char>&, std::string& error) {
    error = "this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

bool renderPartsPixels(const std::vector<DrawnPart>&, unsigned, unsigned, const float[3], const float[3],
                       std::vector<unsigned char>&, std::string& error) {
    error = "this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

// The atlases stay undrawn, so exportScene refuses each file that is not .obj, adding this reason
// to its message, and still tries the .obj ones.
bool drawImpostors(ExportModel&, bool, std::string& error) {
    error = "this verdix was built without the preview (VERDIX_PREVIEW off), which draws the billboards";
    return false;
}

// Fails before opening anything, so a file already at path is kept.
bool writeGif(const std::vector<std::vector<unsigned char>>&, unsigned, unsigned, float, const std::string& path,
              std::string& error) {
    error = "cannot write " + path + ": this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

}  // namespace verdixcli
