/*
 * Walks a command's arguments with a table of flags and value counts to find the L-system files it
 * names and the one left in effect, then says in words why such a file cannot be opened or holds
 * too little. Both walks stop at the first argument that is not a known flag. Both checks return
 * an empty string when they have no complaint. The content check is also silent about a file it
 * cannot stat or open, since the readability check reports that.
 */
#include "LsystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "Grouped.h"

namespace verdixcli {

namespace {
// The Verdix command's flags and how many values each takes (see --help).
struct Flag {
    const char* name;
    unsigned values;
};
// The counts let a walk step over values: in "-g 1 2 3 -f a" the next flag is looked for at index
// 4. A wrong count would make a value be read as a flag and end the walk.
const Flag kFlags[] = {{"-a", 1}, {"-b", 2}, {"-c", 2}, {"-f", 1}, {"-g", 3}, {"-h", 1}, {"-l", 1},
                       {"-m", 1}, {"-p", 3}, {"-r", 1}, {"-t", 1}, {"-x", 1}, {"-y", 1}, {"-z", 1}};

const Flag* flagNamed(const MString& text) {
    for (const Flag& flag : kFlags)
        if (text == flag.name) return &flag;
    return nullptr;
}
}  // namespace

// Keeps every -f value in order, duplicates too, and returns those found before an unknown
// argument.
std::vector<std::string> lsystemFilesOf(const MArgList& args) {
    std::vector<std::string> files;
    for (unsigned i = 0; i < args.length(); ++i) {
        MStatus status;
        const MString argument = args.asString(i, &status);
        const Flag* flag = status == MS::kSuccess ? flagNamed(argument) : nullptr;
        if (!flag) break;
        const bool file = argument == "-f";
        for (unsigned v = 0; v < flag->values; ++v) {
            ++i;
            if (!file) continue;
            // The index may have run past the last argument when values are lacking, so the status
            // decides.
            const MString value = args.asString(i, &status);
            if (status == MS::kSuccess) files.push_back(value.asChar());
        }
    }
    return files;
}

std::string whyNotReadable(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (S_ISSOCK(info.st_mode)) return std::strerror(ENXIO);
    if (S_ISREG(info.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
        return std::string();
    }
    // FIFOs and devices are only asked about, because opening a FIFO to read can block until a
    // writer comes. AT_EACCESS asks for the effective user, as open would.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return std::strerror(errno);
    return std::string();
}

// The last of -f and -t wins: "-f a -t 3" gives an empty string, "-t 3 -f a" gives a. An unknown
// argument gives an empty string even after a good -f.
std::string lsystemSourceOf(const MArgList& args) {
    std::string source;
    for (unsigned i = 0; i < args.length(); ++i) {
        MStatus status;
        const MString argument = args.asString(i, &status);
        const Flag* flag = status == MS::kSuccess ? flagNamed(argument) : nullptr;
        if (!flag) return std::string();
        const bool file = argument == "-f", species = argument == "-t";
        for (unsigned v = 0; v < flag->values; ++v) {
            ++i;
            if (file) {
                const MString value = args.asString(i, &status);
                if (status == MS::kSuccess) source = value.asChar();
            } else if (species) {
                args.asInt(i, &status);
                if (status == MS::kSuccess) source.clear();
            }
        }
    }
    return source;
}

// The result lies between 1 GiB and 4294967231: 0 gives 1 GiB, 2 GiB stays as it is, and
// UINT64_MAX is cut to the upper bound.
uint64_t readerLimit(uint64_t maxStringSymbols) {
    // As LString::readFile, with the limit as LString::setStringLimit
    // takes it (to what 32-bit lengths hold).
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    constexpr uint64_t kLargestString = 0xFFFFFFFFull - 64;
    const uint64_t strings = std::min(maxStringSymbols ? maxStringSymbols : kGiB, kLargestString);
    return std::max(strings, kGiB);
}

namespace {
// The lines of a text as the reader counts them: those that are neither
// blank nor comments, up to the fourth.
struct Lines {
    uint64_t lines = 1;    // lines begun, the one being read among them
    unsigned content = 0;  // of the first four kinds: recursion, angle, thickness, axiom
    int first = -1;        // the first character of the line now read that is no blank (-1: none yet)

    void put(char c) {
        if (c == '\n') {
            end();
            ++lines;
        } else if (first < 0 && c != ' ' && c != '\t') {
            // Without the cast, a byte of 0xFF could become -1 where char is signed and pass for
            // "none yet".
            first = static_cast<unsigned char>(c);
        }
    }
    void end() {
        if (first >= 0 && first != '#' && content < 4) ++content;
        first = -1;
    }
};
}  // namespace

std::string whyNoLSystem(const std::string& path, uint64_t readLimit) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::string();
    if (info.st_size == 0) return "is empty";
    // Read as the reader reads it, and as it would be read were a lone CR
    // a line end too.
    Lines read, withCR;
    uint64_t kept = 0, loneCRs = 0, newlines = 0, atLine = 0;
    bool ended = false;  // at the first @
    bool carriage = false;
    // The size on disk counts the CRs of CR LF pairs, which kept leaves out: with a limit of 10, a
    // 12-byte file with three such pairs keeps 9 and fits. So only a larger file must be counted
    // past its fourth line or its @.
    const bool whole = static_cast<uint64_t>(info.st_size) > readLimit;  // its length matters
    auto keep = [&](char c) {
        ++kept;
        if (ended) return;
        if (c == '@') {
            // Text before the @ still counts as a line, so both counters are closed here; later
            // bytes add only to kept.
            ended = true;
            atLine = read.lines;
            read.end();
            withCR.end();
            return;
        }
        if (c == '\n') ++newlines;
        if (c == '\r') ++loneCRs;
        read.put(c);
        withCR.put(c == '\r' ? '\n' : c);
    };
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            const char c = chunk[i];
            // A CR waits for the next byte, across chunks too: CR LF passes on just the LF, CR CR
            // LF one lone CR and the LF.
            if (carriage && c != '\n') keep('\r');
            carriage = c == '\r';
            if (!carriage) keep(c);
        }
        if (whole ? kept > readLimit : ended || read.content == 4) break;
    }
    if (kept > readLimit)
        return "is longer than the " + grouped(readLimit) +
               " bytes of text the reader takes (\"Memory is not enough\")" +
               (readLimit < readerLimit(UINT64_MAX) ? "; a larger --max-string raises that" : "");
    // A last line without LF has not been counted yet.
    if (!ended) {
        read.end();
        withCR.end();
    }
    if (read.content == 4) return std::string();
    const std::string four = "an L-system begins with four: recursion, angle, thickness and axiom";
    // Lone CRs are blamed only when taking them as line ends finds more lines: four lines parted
    // by CRs alone count as 1 in read and 4 in withCR.
    if (loneCRs && withCR.content > read.content) {
        if (newlines == 0) return "has lone CR line ends (no LF): read as one line, so it has no axiom line";
        return "has lone CR line ends (CR without LF) among its LF ones: read as " + grouped(read.lines) +
               " lines, of which only " + std::to_string(read.content) +
               " are neither blank nor comments, so it has no axiom line";
    }
    if (ended)
        return "ends at its first @ (line " + grouped(atLine) + ") with only " + std::to_string(read.content) +
               (read.content == 1 ? " line" : " lines") + " before it that are neither blank nor comments; " + four;
    if (read.content == 0) return "has no line that is neither blank nor a comment; " + four;
    return "has only " + std::to_string(read.content) + (read.content == 1 ? " line" : " lines") +
           " that are neither blank nor comments; " + four;
}

}  // namespace verdixcli
