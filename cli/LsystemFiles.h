#pragma once
// The L-system files a Verdix command reads, found in its arguments the way
// the command finds them, so that the host can say which of them could not
// be opened, and why (the plug-in's own warning says neither).
#include <maya/MArgList.h>

#include <string>
#include <vector>

namespace verdixcli {

// The value of every -f that the command takes as a file name, in order.
// The command reads its flags one after the other, each followed by its
// values (a value of the wrong kind is passed over, but takes its place),
// and stops at the first argument that is no flag. A value is a file name
// only when it reads as a string: -f 1 names no file.
std::vector<std::string> lsystemFilesOf(const MArgList& args);

// The file of the command's last -f when no -t that loads a species comes
// after it (the L-system the command grows comes from the last of them),
// or "" when the last is a -t or there is neither.
std::string lastSourceFile(const MArgList& args);

// Why path cannot be opened for reading, or "" when it can. A device, FIFO
// or socket is not opened to find out (a FIFO would wait for a writer, and
// opening some devices acts on them): its permissions say.
std::string whyNotReadable(const std::string& path);

}  // namespace verdixcli
