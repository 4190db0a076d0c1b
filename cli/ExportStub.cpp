/*
 * Refuses each export and preview: error gets a message with the path and the result is false;
 * scene and settings go unread.
 */
#include "Export.h"

namespace verdixcli {

bool exportFile(const verdixhost::Scene&, const std::string& path, const ExportSettings&, std::string& error) {
    error = "cannot write " + path + ": export is not built yet";
    return false;
}

bool renderPreview(const verdixhost::Scene&, const std::string& path, const PreviewSettings&, std::string& error) {
    error = "cannot write " + path + ": the preview is not built yet";
    return false;
}

}  // namespace verdixcli
