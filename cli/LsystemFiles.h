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

// Why path cannot be opened for reading, or "" when it can. A device, FIFO
// or socket is not opened to find out (a FIFO would wait for a writer, and
// opening some devices acts on them): its permissions say.
std::string whyNotReadable(const std::string& path);

// The file the command's L-system comes from: the last -f that names a
// file, when no -t with a number comes after it; "" when the L-system is a
// species, or the command stops at an argument that is no flag (and so
// before its run).
std::string lsystemSourceOf(const MArgList& args);

// The most text the reader takes from a file: 1 GiB, or the string limit
// when that is larger (maxStringSymbols 0: the module's default).
uint64_t readerLimit(uint64_t maxStringSymbols);

// Why the regular file at path gives the reader no L-system, read as the
// reader reads it (lines end at LF, a CR before an LF is dropped, the text
// ends at its first @, and the recursion, angle, thickness and axiom are
// its first four lines that are neither blank nor comments): "is empty",
// "has lone CR line ends (no LF): read as one line, ...". "" when it gives
// one, or when it is no regular file (a device or FIFO is not read again).
std::string whyNoLSystem(const std::string& path, uint64_t readLimit);

}  // namespace verdixcli
