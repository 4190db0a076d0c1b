#pragma once
// A family's contact sheets (--sheet), drawn from its siblings' own .glb
// files, read back by the bounded reader (input/GlbInput.h), and framed on
// the family's bounds that its index records: the whole family on one
// sheet, or page --sheet-page P of it (siblings 64P-63 to 64P). Shared by
// the family's run, its run in processes and the merge of its parts.
#include <cstdint>
#include <string>
#include <vector>

#include "Host.h"
#include "Options.h"
#include "breeding/FamilyIndex.h"

namespace verdixcli {

// Siblings on a sheet page.
constexpr unsigned kSheetPage = 64;

// Draws o.sheets of index, sibling i's files in folders[folderOf[i]] (every
// one in folders[0] when folderOf is empty; "" is the current folder).
// Says what it wrote; returns kExitExport when a sheet could not be
// written, kExitUsage when the page asked for holds none of the siblings.
ExitCode drawFamilySheets(const Options& o, const FamilyIndex& index, const std::vector<std::string>& folders,
                          const std::vector<uint32_t>& folderOf = {});

}  // namespace verdixcli
