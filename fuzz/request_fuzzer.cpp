// libFuzzer target: any bytes as the body of each of the studio's requests,
// read by type against their closed lists of fields.
#include <string>

#include "studio/Requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    verdixcli::Refusal refusal;
    verdixcli::FamilyRequest family;
    verdixcli::readFamilyRequest(body, family, refusal);
    verdixcli::GrowRequest grow;
    verdixcli::readGrowRequest(body, grow, refusal);
    verdixcli::ExportRequest exported;
    verdixcli::readExportRequest(body, exported, refusal);
    verdixcli::ViewRequest view;
    verdixcli::readViewRequest(body, view, refusal);
    return 0;
}
