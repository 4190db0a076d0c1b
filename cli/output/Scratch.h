#pragma once
// Scratch folders of the process's own: the texts a regrow or a growth
// animation grows from, the folder an estimate loads the module in.
#include <string>

namespace verdixcli {

// A new folder in the temporary directory, "verdix-PURPOSE-XXXXXX", made by
// mkdtemp (never one that a guessable name could have put there first), or
// "" with errno set when none can be made. The caller removes it.
std::string scratchFolder(const char* purpose);

}  // namespace verdixcli
