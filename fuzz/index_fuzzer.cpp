// libFuzzer target: any bytes as a family's index, read and merged with
// itself (which must refuse every sibling as given twice, or the empty).
#include <sstream>

#include "breeding/FamilyIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    verdixcli::FamilyIndex index;
    std::string error;
    if (!verdixcli::readFamilyIndex(in, index, error)) return 0;
    verdixcli::FamilyIndex merged;
    verdixcli::mergeFamilyIndexes({index}, merged, error);
    verdixcli::familyIndexText(merged);
    verdixcli::missingSiblings(merged);
    return 0;
}
