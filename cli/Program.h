#pragma once
// Where the running verdix is: the module, the installed three.js and the
// processes of a family's siblings are found from it.
#include <string>

namespace verdixcli {

// The running executable's path, or "" when the system does not say.
std::string thisProgram();
// The folder it is in ("" when unknown), without a trailing slash.
std::string thisProgramsFolder();

}  // namespace verdixcli
