// The PNG sheet when the build has no preview (VERDIX_PREVIEW off): it has
// no PNG encoder, and its tiles could not be drawn anyway.
#include "sheet/Sheet.h"

namespace verdixcli {

bool writeSheetPng(const std::vector<SheetTile>&, const std::string& path, std::string& error) {
    error = "cannot write " + path + ": this verdix was built without the preview (VERDIX_PREVIEW off)";
    return false;
}

}  // namespace verdixcli
