#include "RecordedOptions.h"

#include <verdixhost/Scene.h>

#include <cstdio>

#include "breeding/Provenance.h"

namespace verdixcli {

namespace {

// The longest string the plug-in makes unless told otherwise.
constexpr uint64_t kDefaultStringLimit = 1ull << 30;

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

struct Row {
    const char* name;
    bool takesValue;
    // The option's words for o, or none when o has it at its default.
    std::vector<std::string> (*record)(const Options& o);
    // Takes it from the record (parsed into from) into o; false with why.
    bool (*take)(const Options& from, Options& o, std::string& error);
    // Files of a format version before since (its place in
    // Provenance::kVersions, from 1) were made when the option's default
    // was another: earlier takes that one into o. None when 0.
    int since = 0;
    void (*earlier)(Options& o) = nullptr;
};

// The place of version in Provenance::kVersions, from 1; this verdix's own
// for "".
int versionNumber(const std::string& version) {
    int number = 0;
    for (const char* known : Provenance::kVersions) {
        ++number;
        if (version == known) return number;
    }
    return number;
}

bool limit(const char* name, uint64_t recorded, uint64_t& own, uint64_t fallback, std::string& error) {
    const uint64_t allowed = own ? own : fallback;
    if (recorded > allowed) {
        error = std::string("it records ") + name + " " + std::to_string(recorded) + ", above this run's " +
                std::to_string(allowed) + "; give " + name + " " + std::to_string(recorded) + " to grow it";
        return false;
    }
    own = recorded;
    return true;
}

const Row kRows[] = {
    {"--keep-nodes", false,
     [](const Options& o) {
         return o.keepNodes ? std::vector<std::string>{"--keep-nodes"} : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.keepNodes = f.keepNodes, true; }},
    {"--shared-caps", false,
     [](const Options& o) {
         return o.sharedCaps ? std::vector<std::string>{"--shared-caps"} : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.sharedCaps = f.sharedCaps, true; }},
    // Files from before glTF shared caps by default record no caps; their
    // caps come back with --flat-caps on the regrowing command line.
    {"--flat-caps", false,
     [](const Options& o) { return o.flatCaps ? std::vector<std::string>{"--flat-caps"} : std::vector<std::string>{}; },
     [](const Options& f, Options& o, std::string&) {
         return o.flatCaps = f.flatCaps || (o.flatCaps && !f.sharedCaps), true;
     }},
    // Version 3 gave materials textures by default.
    {"--no-textures", false,
     [](const Options& o) {
         return o.textures ? std::vector<std::string>{} : std::vector<std::string>{"--no-textures"};
     },
     [](const Options& f, Options& o, std::string&) { return o.textures = f.textures, true; }, 3,
     [](Options& o) { o.textures = false; }},
    {"--lod", true,
     [](const Options& o) {
         return o.lods > 1 ? std::vector<std::string>{"--lod", std::to_string(o.lods)} : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.lods = f.lods, true; }},
    // Version 3 made levels that leave out thin tubes; before, every tube
    // stayed (recorded with levels only).
    {"--lod-every-tube", false,
     [](const Options& o) {
         return o.lods > 1 && o.lodEveryTube ? std::vector<std::string>{"--lod-every-tube"}
                                             : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.lodEveryTube = f.lodEveryTube, true; }, 3,
     [](Options& o) { o.lodEveryTube = o.lods > 1; }},
    {"--impostor", false,
     [](const Options& o) { return o.impostor ? std::vector<std::string>{"--impostor"} : std::vector<std::string>{}; },
     [](const Options& f, Options& o, std::string&) { return o.impostor = f.impostor, true; }},
    {"--height", true,
     [](const Options& o) {
         return o.height > 0 ? std::vector<std::string>{"--height", number(o.height)} : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.height = f.height, true; }},
    {"--scale", true,
     [](const Options& o) {
         return o.scale != 1 ? std::vector<std::string>{"--scale", number(o.scale)} : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.scale = f.scale, true; }},
    {"--max-string", true,
     [](const Options& o) {
         return o.maxStringSymbols ? std::vector<std::string>{"--max-string", std::to_string(o.maxStringSymbols)}
                                   : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string& error) {
         return !f.maxStringSymbols ||
                limit("--max-string", f.maxStringSymbols, o.maxStringSymbols, kDefaultStringLimit, error);
     }},
    {"--max-points", true,
     [](const Options& o) {
         return o.maxScenePoints ? std::vector<std::string>{"--max-points", std::to_string(o.maxScenePoints)}
                                 : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string& error) {
         return !f.maxScenePoints ||
                limit("--max-points", f.maxScenePoints, o.maxScenePoints, verdixhost::Scene::kDefaultPointLimit, error);
     }},
    // The growth animation's frame rate (its frames are in the commands).
    {"--fps", true,
     [](const Options& o) {
         return o.growFrames && o.fps != 24 ? std::vector<std::string>{"--fps", number(o.fps)}
                                            : std::vector<std::string>{};
     },
     [](const Options& f, Options& o, std::string&) { return o.fps = f.fps, true; }},
};

const Row* rowNamed(const std::string& name) {
    for (const Row& row : kRows)
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

std::vector<std::string> recordOptions(const Options& o) {
    std::vector<std::string> words;
    for (const Row& row : kRows) {
        const std::vector<std::string> own = row.record(o);
        words.insert(words.end(), own.begin(), own.end());
    }
    return words;
}

bool takeRecordedOptions(const std::vector<std::string>& recorded, const std::string& version, Options& o,
                         std::string& error) {
    std::vector<const char*> argv = {"verdix"};
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const Row* row = rowNamed(recorded[i]);
        if (!row) {
            error = "its options hold \"" + recorded[i] + "\", which is not an option a plant file records";
            return false;
        }
        argv.push_back(recorded[i].c_str());
        if (!row->takesValue) continue;
        if (++i == recorded.size()) {
            error = "its option " + recorded[i - 1] + " has no value";
            return false;
        }
        argv.push_back(recorded[i].c_str());
    }
    Options from;
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), from, error)) {
        error = "its recorded options do not read: " + error;
        return false;
    }
    const int number = versionNumber(version);
    for (const Row& row : kRows) {
        if (!row.take(from, o, error)) return false;
        if (row.earlier && number < row.since) row.earlier(o);
    }
    return true;
}

}  // namespace verdixcli
