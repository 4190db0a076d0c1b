#pragma once
// The preview: a picture of the scene drawn offscreen (no GPU or display
// needed) and written as PNG.
#include <verdixhost/Scene.h>

#include <string>

#include "export/Export.h"

namespace verdixcli {

struct PreviewSettings {
    unsigned width = 1024;
    unsigned height = 1024;
};

// Renders the scene to a PNG file at path, replaced only when complete.
// False with "cannot write <path>: why" in error.
bool renderPreview(const verdixhost::Scene& scene, const std::string& path, const PreviewSettings& settings,
                   std::string& error, ExportResult* result = nullptr);

}  // namespace verdixcli
