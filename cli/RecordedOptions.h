#pragma once
// The host options a plant file records because they shape its files, one
// row each in a table (RecordedOptions.cpp): an option that records itself
// joins the table, and a regrow takes back exactly the options of the
// table, nothing else.
#include <string>
#include <vector>

#include "Options.h"

namespace verdixcli {

// The options of o that the table records, as on a command line
// ("--lod", "3"), in the table's order; those at their defaults are left out.
std::vector<std::string> recordOptions(const Options& o);

// Takes recorded options (from a plant file) into o, the regrowing run's:
// every option of the table comes from the record (those it leaves out at
// the defaults of the file's format version: a file of version 3, 2 or
// 1.0 had no textures). False with the reason when a word is not an option of
// the table, a value does not read, or a recorded limit (--max-string,
// --max-points) is above this run's own. version: the provenance's (see
// breeding/Provenance.h); "" counts as this verdix's own.
bool takeRecordedOptions(const std::vector<std::string>& recorded, const std::string& version, Options& o,
                         std::string& error);

}  // namespace verdixcli
