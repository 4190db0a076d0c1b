/*
 * Keeps the records from which a plant can be grown again, and reads them back. One record is a
 * comment line ahead of a kept L-system, holding seed, generation and parent; the writer and the
 * reader share one marker string, so both must change together. The other is a JSON object of
 * options and commands, gathered command by command and later found again inside an exported glTF
 * file. Families add an index of siblings, and indexes grown in parts are joined only after their
 * shared fields compare equal. The functions that can fail on bad input return false and put the
 * reason in the caller's error string.
 */
#include "breeding/Breeding.h"

#include <dlfcn.h>
#include <verdixhost/Breeding.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "output/OutputFile.h"

namespace verdixcli {

namespace {
constexpr char kLineageMark[] = "# Verdix lineage: ";
constexpr char kVersion[] = "1.0";
}  // namespace

bool BreedingHooks::find(const std::string& modulePath) {
    // RTLD_NOLOAD yields a handle only for a module already in the process, so this never loads
    // one itself. The handle adds a reference, which the dlclose below gives back; the pointers
    // stay valid only while the module remains loaded, so they must be looked up again after a
    // reload.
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

Lineage readLineage(const std::string& path) {
    Lineage lineage;
    std::ifstream in(path);
    std::string line;
    // The size less one leaves out the marker's closing null. A missing file, an empty file or a
    // different first line all return the default lineage, whose present is false.
    if (!in || !std::getline(in, line) || line.compare(0, sizeof kLineageMark - 1, kLineageMark) != 0) return lineage;
    unsigned long long seed = 0;
    unsigned generation = 0;
    char parent[256] = "";
    // The width 255 leaves one byte of the buffer for the null, and the set stops at a line end so
    // that a CR is not taken into the name. An empty parent matches nothing and gives a count of
    // 2, which still passes; without seed and generation the header is refused.
    const int read = std::sscanf(line.c_str() + sizeof kLineageMark - 1, "seed %llu, generation %u, parent %255[^\r\n]",
                                 &seed, &generation, parent);
    if (read < 2) return lineage;
    lineage.present = true;
    lineage.seed = seed;
    lineage.generation = generation;
    lineage.parent = parent;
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
    // Checked before the output is opened, so an empty text leaves whatever stands at path as it
    // was.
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

bool readProvenance(const std::string& path, nlohmann::json& provenance, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text = bytes;
    // A .glb starts with a 12-byte header, then the JSON chunk's length at byte 12, its type at 16
    // and its text from 20. Anything without the magic is parsed whole as .gltf text.
    if (bytes.size() >= 20 && bytes.compare(0, 4, "glTF") == 0) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 12, 4);
        // Widened before the addition so that a length near the 32-bit limit cannot wrap round. A
        // length of 1000 needs a file of at least 1020 bytes.
        if (20 + static_cast<size_t>(length) > bytes.size()) {
            error = path + " is not a whole .glb";
            return false;
        }
        text = bytes.substr(20, length);
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = path + " is not a glTF file";
        return false;
    }
    const nlohmann::json* found = nullptr;
    // Each key is tested before it is indexed, because operator[] on a const json must not be
    // given a missing key.
    if (doc.contains("asset") && doc["asset"].contains("extras") && doc["asset"]["extras"].contains("verdix"))
        found = &doc["asset"]["extras"]["verdix"];
    if (!found || !found->is_object() || !found->contains("commands") || !found->contains("options")) {
        error = path + " says nothing of how it was grown (no asset.extras.verdix)";
        return false;
    }
    provenance = *found;
    return true;
}

uint64_t siblingSeedOf(uint64_t familySeed, unsigned k) { return verdixhost::siblingSeed(familySeed, k); }

std::string siblingBase(const std::string& base, unsigned k, unsigned family) {
    // The width follows the family's size, not k, so names sort in sibling order: in a family of
    // 150, sibling 7 ends in -007.
    const int digits = std::max<int>(2, static_cast<int>(std::to_string(family).size()));
    char number[16];
    std::snprintf(number, sizeof number, "%0*u", digits, k);
    return base + "-" + number;
}

nlohmann::json siblingEntry(unsigned k, uint64_t seed, const std::string& summary,
                            const std::vector<std::string>& files) {
    return {{"sibling", k}, {"seed", seed}, {"mutation", summary}, {"files", files}};
}

nlohmann::json familyIndex(const nlohmann::json& family, const std::vector<nlohmann::json>& siblings) {
    nlohmann::json index = family;
    index["siblings"] = siblings;
    return index;
}

bool mergeIndexes(const std::vector<nlohmann::json>& parts, nlohmann::json& merged, std::string& error) {
    if (parts.empty()) {
        error = "no index to merge";
        return false;
    }
    // Keyed by sibling number, so the parts may come in any order and the result is still
    // ascending: parts holding 3, 4 and 1, 2 give 1, 2, 3, 4.
    std::map<unsigned, nlohmann::json> siblings;
    nlohmann::json family = parts.front();
    family.erase("siblings");
    for (const nlohmann::json& part : parts) {
        nlohmann::json head = part;
        head.erase("siblings");
        // Everything but the sibling list must be equal, so a field added to the index that
        // differs from part to part would make its merge fail.
        if (head != family) {
            error = "the indexes are not of one family (they differ in seed, parent or command)";
            return false;
        }
        for (const nlohmann::json& s : part.value("siblings", nlohmann::json::array())) {
            // An entry without a number counts as 0, so two of them collide and are reported as a
            // duplicate.
            const unsigned k = s.value("sibling", 0u);
            if (!siblings.emplace(k, s).second) {
                error = "sibling " + std::to_string(k) + " is in more than one index";
                return false;
            }
        }
    }
    std::vector<nlohmann::json> ordered;
    for (auto& entry : siblings) ordered.push_back(std::move(entry.second));
    merged = familyIndex(family, ordered);
    return true;
}

void Provenance::addLine(const std::string& line) { commands_.push_back({{"line", line}}); }

void Provenance::addCommand(const std::vector<std::string>& args, const uint64_t* seed, const std::string& asRead,
                            const std::string& asGrown) {
    std::string line = "Verdix";
    // The joined line is for reading; an argument with a space in it can only be told apart in the
    // separate arguments array.
    for (const std::string& a : args) line += " " + a;
    nlohmann::json command = {{"line", line}, {"arguments", args}};
    // An unseeded command has no seed key at all, which keeps it distinct from one seeded with 0.
    if (seed) command["seed"] = *seed;
    command["lsystem as read"] = asRead;
    command["lsystem as grown"] = asGrown;
    commands_.push_back(std::move(command));
}

nlohmann::json Provenance::json() const {
    return {{"version", kVersion}, {"options", options_}, {"commands", commands_}};
}

}  // namespace verdixcli
