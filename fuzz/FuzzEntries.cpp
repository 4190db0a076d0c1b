/*
 * Turns raw bytes into one bounded run of the L-system reader, the whole command or the turtle
 * alone. The string limit and the scene are state shared by the whole process, so an entry sets
 * its own limit before it parses or runs anything, and runCommand and walkString also reset the
 * scene and the random sequences. The settings object and the command's memory file live across
 * calls; the file's contents are replaced on each one.
 */
#include "FuzzEntries.h"

#include <fcntl.h>
#include <maya/MArgList.h>
#include <sys/mman.h>
#include <unistd.h>
#include <verdixhost/Scene.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LOperation/LMutationSettings.h"
#include "LOperation/LString.h"
#include "LOperation/lturtle.h"
#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "random/CRandom.h"
#include "random/RandomGenerator.h"
#include "support/FreshPlugin.h"

namespace verdixfuzz {

namespace {

// The values the Verdix command runs with.
LMutationSettings& settings() {
    static LMutationSettings s = LMutationSettings::commandDefaults();
    return s;
}

// An empty bounded scene with the palette, and the random sequences at
// their start, so that an input takes the same path every time.
void freshScene() {
    // The point limit is set after the reset, on the scene this input will use.
    freshPlugin();
    verdixhost::scene().setPointLimit(kScenePointLimit);
    freshRandom();
}

// The L-system file of a command: a memory file, opened by its path under
// /proc/self/fd like any other file, so no disk is touched.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("verdix-fuzz.lsys", 0)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string& hold(const char* data, std::size_t size) {
        // Emptying the file first keeps the tail of a longer, earlier input from following a
        // shorter one.
        bool ok = ftruncate(fd_, 0) == 0;
        for (std::size_t done = 0; ok && done < size;) {
            // pwrite may store only part of the data, so the loop goes on from done; the explicit
            // offset leaves the descriptor's own position alone.
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        if (!ok) {
            std::perror("memory file");
            std::abort();
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

// Runs of separators give no empty words, and the carriage return of a CRLF first line is dropped:
// " -m  5\r" gives "-m" and "5".
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// An integer literal above cap becomes cap.
void capInteger(std::string& word, long cap) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    // Only a word that is a number to its last character is replaced: with cap 20, "500" becomes
    // "20", while "7", "-3" and "500x" stay.
    if (end != word.c_str() && *end == '\0' && errno == 0 && v > cap) word = std::to_string(cap);
}

}  // namespace

void readAndRewrite(const uint8_t* data, std::size_t size) {
    LString::setStringLimit(kReaderStringLimit);
    LString l(&settings());
    l.parse(std::string(reinterpret_cast<const char*>(data), size));
    l.iterate();
}

void runCommand(const uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const char* text = reinterpret_cast<const char*>(data);
    const void* newline = std::memchr(text, '\n', size);
    // Without a newline all the bytes are arguments and the file is empty. For "-m 500\nF" the
    // line is 6 bytes long, the file starts at byte 7 and holds "F", and 500 is lowered to 20.
    const std::size_t lineLength = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : size;
    const std::size_t fileStart = newline ? lineLength + 1 : size;
    const std::string& path = file.hold(text + fileStart, size - fileStart);

    std::vector<std::string> words = splitWords(std::string(text, lineLength));
    // Starts at 1 because a word is judged by the one before it; a flag at the end of the line has
    // no value to change.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1] == "-f")
            words[i] = path;
        else if (words[i - 1] == "-m")
            capInteger(words[i], kMutationCap);
        else if (words[i - 1] == "-g")
            capInteger(words[i], kTreeCap);
    }
    MArgList args;
    for (const std::string& w : words) args.addArg(MString(w.c_str()));

    freshScene();
    LString::setStringLimit(kCommandStringLimit);
    LSystemCommand command;
    command.doIt(args);
}

void walkString(const uint8_t* data, std::size_t size) {
    freshScene();
    LString::setStringLimit(kTurtleStringLimit);
    LString l(&settings());
    // Parsing a small valid text gives the record its numbers; its axiom F is then overwritten by
    // the input as the final string.
    l.parse("5.5\n30\n20\nF\n@\n");
    // The extra symbol is room for the terminating zero, which finalLength_ does not count.
    if (size >= kTurtleStringLimit || !l.growFinalString(static_cast<uint32_t>(size + 1))) return;
    // An empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(l.FinalString, data, size);
    l.FinalString[size] = '\0';
    l.finalLength_ = static_cast<uint32_t>(size);
    l.recursionUsed_ = l.recursionSteps();
    LTurtle turtle(&l);
    turtle.interpret(0.0, 0.0, 0.0);
}

void silenceNarration() {
    // Text still buffered has to leave before the descriptor is switched, or it would go to
    // /dev/null too.
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0) return;
    dup2(devnull, STDOUT_FILENO);
    close(devnull);
}

}  // namespace verdixfuzz
