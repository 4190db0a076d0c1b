// The preview when the build has no OSMesa (VERDIX_PREVIEW off).
#include "preview/Preview.h"

namespace verdixcli {

bool renderPreview(const verdixhost::Scene&, const std::string& path, const PreviewSettings&, std::string& error,
                   ExportResult*) {
    error = "cannot write " + path + ": this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

}  // namespace verdixcli
