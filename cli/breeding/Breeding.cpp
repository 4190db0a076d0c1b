/*
 * Finds a loaded module's breeding hooks and keeps a plant's ancestry in the first line of its
 * L-system file. readLineage fetches that line and parseLineageHeader takes it apart; saveLineage
 * puts the line from lineageHeader before the text and commits both through an OutputFile. Parser
 * and writer share kLineageMark but spell out the fields separately, so a change to the header's
 * wording has to be made in both.
 */
#include "breeding/Breeding.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <verdixhost/Breeding.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "output/OutputFile.h"

namespace verdixcli {

namespace {
constexpr char kLineageMark[] = "# Verdix lineage: ";
}  // namespace

bool BreedingHooks::find(const std::string& modulePath) {
    // RTLD_NOLOAD yields a handle only for a module already in the process, so this lookup cannot
    // load one; without a handle the pointers stay as they were.
    void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    seed = reinterpret_cast<void (*)(uint64_t)>(dlsym(handle, "verdixSeed"));
    keepLineage = reinterpret_cast<void (*)(int)>(dlsym(handle, "verdixKeepLineage"));
    lastLSystem = reinterpret_cast<const char* (*)()>(dlsym(handle, "verdixLastLSystem"));
    lastLSystemAsRead = reinterpret_cast<const char* (*)()>(dlsym(handle, "verdixLastLSystemAsRead"));
    lastMutationSummary = reinterpret_cast<const char* (*)()>(dlsym(handle, "verdixLastMutationSummary"));
    dlclose(handle);  // the module stays: it was loaded before
    return complete();
}

namespace {
// A whole decimal number from text at pos up to the first character that is
// no digit, at most max; pos then stands after it.
bool wholeNumber(const std::string& text, std::size_t& pos, uint64_t max, uint64_t& value) {
    const std::size_t start = pos;
    value = 0;
    bool over = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const unsigned digit = static_cast<unsigned>(text[pos++] - '0');
        // Tested before multiplying, so value cannot wrap: with max 4294967295 and value
        // 429496729, digit 5 gives a limit of 429496729 and passes, digit 6 gives 429496728 and
        // sets over. The flag sticks, but later digits are still consumed so that pos ends after
        // the number.
        over = over || value > (max - digit) / 10;
        if (!over) value = value * 10 + digit;
    }
    return pos > start && !over;
}

bool expect(const std::string& text, std::size_t& pos, const char* word) {
    const std::size_t n = std::strlen(word);
    if (text.compare(pos, n, word) != 0) return false;
    pos += n;
    return true;
}
}  // namespace

// False has two meanings, told apart by warning: still empty, the line is no header; filled, it
// starts as one but does not read. Nothing here clears warning, so it must come in empty.
bool parseLineageHeader(const std::string& line, Lineage& lineage, std::string& warning) {
    lineage = Lineage();
    if (line.compare(0, sizeof kLineageMark - 1, kLineageMark) != 0) return false;
    std::size_t pos = sizeof kLineageMark - 1;
    uint64_t seed = 0, generation = 0;
    const auto number = [&](const char* word, uint64_t max, uint64_t& value) {
        if (!expect(line, pos, word)) {
            warning = std::string("it has no ") + word;
            return false;
        }
        const std::size_t start = pos;
        if (!wholeNumber(line, pos, max, value)) {
            const std::size_t end = line.find_first_of(", ", start);
            warning = std::string(word) +
                      line.substr(start, end == std::string::npos ? 40 : std::min<std::size_t>(end - start, 40)) +
                      " is not a whole number from 0 to " + std::to_string(max);
            return false;
        }
        return true;
    };
    if (!number("seed ", UINT64_MAX, seed) || !expect(line, pos, ", ") ||
        !number("generation ", 4294967295u, generation)) {
        // number explains its own failures, but a missing separator leaves warning empty: in "seed
        // 12x" the 12 reads and then ", " is not found.
        if (warning.empty()) warning = "it does not read as seed N, generation N";
        return false;
    }
    // The parent is optional: a line that ends after its generation is accepted with an empty one.
    if (pos < line.size()) {
        if (!expect(line, pos, ", parent ")) {
            warning = "what follows its generation is not \", parent ...\"";
            return false;
        }
        // As it always was: up to 255 bytes of the name.
        lineage.parent = line.substr(pos, std::min<std::size_t>(255, line.find_first_of("\r\n", pos) - pos));
    }
    lineage.present = true;
    lineage.seed = seed;
    lineage.generation = static_cast<unsigned>(generation);
    return true;
}

Lineage readLineage(const std::string& path, std::string* warning) {
    Lineage lineage;
    // Only a regular file: reading a FIFO's first line would take it from
    // the plug-in.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return lineage;
    std::ifstream in(path, std::ios::binary);
    char head[4096];
    // A file shorter than the buffer makes read fail, so the length is taken from gcount; a file
    // that did not open gives 0 and no header.
    in.read(head, sizeof head);
    const std::string text(head, static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    const std::string line = text.substr(0, text.find('\n'));
    std::string why;
    if (!parseLineageHeader(line, lineage, why) && !why.empty() && warning)
        *warning = path + " line 1: the lineage header is ignored: " + why;
    return lineage;
}

std::string lineageHeader(const Lineage& lineage) {
    // No "@" may stand in a comment: it would end the file there.
    std::string parent = lineage.parent;
    std::replace(parent.begin(), parent.end(), '@', '_');
    char line[400];
    std::snprintf(line, sizeof line, "%sseed %" PRIu64 ", generation %u, parent %s\n", kLineageMark, lineage.seed,
                  lineage.generation, parent.c_str());
    return line;
}

bool saveLineage(const std::string& path, const std::string& text, const Lineage& lineage, std::string& error) {
    if (text.empty()) {
        error = "cannot write " + path + ": the plug-in kept no L-system (it has no breeding hooks, or grew nothing)";
        return false;
    }
    OutputFile out(path);
    if (!out.open(error)) return false;
    out.write(lineageHeader(lineage));
    out.write(text);
    return out.commit(error);
}

uint64_t siblingSeedOf(uint64_t familySeed, unsigned k) { return verdixhost::siblingSeed(familySeed, k); }

std::string siblingBase(const std::string& base, unsigned k, unsigned family) {
    // Zero padding to the family's own width keeps the names in number order when sorted: sibling
    // 7 becomes 07 in a family of 16 and 007 in one of 250.
    const int digits = std::max<int>(2, static_cast<int>(std::to_string(family).size()));
    char number[16];
    std::snprintf(number, sizeof number, "%0*u", digits, k);
    return base + "-" + number;
}

}  // namespace verdixcli
