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
    // A flag: recorded when set. Null for an option with a value.
    bool Options::*flag;
    // An option with a value: its words for o, or none at its default.
    std::vector<std::string> (*record)(const Options& o);
    // Takes it from the record (parsed into from) into o; false with why.
    // Null for a flag taken as recorded.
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

using Words = std::vector<std::string>;

const Row kRows[] = {
    {"--keep-nodes", &Options::keepNodes, nullptr, nullptr},
    {"--shared-caps", &Options::sharedCaps, nullptr, nullptr},
    // Files from before glTF shared caps by default record no caps; their
    // caps come back with --flat-caps on the regrowing command line.
    {"--flat-caps", &Options::flatCaps, nullptr,
     [](const Options& f, Options& o, std::string&) {
         return o.flatCaps = f.flatCaps || (o.flatCaps && !f.sharedCaps), true;
     }},
    // Version 4 gave materials textures by default: earlier files regrow
    // without them.
    {"--no-textures", &Options::noTextures, nullptr, nullptr, 4, [](Options& o) { o.noTextures = true; }},
    {"--no-tangents", &Options::noTangents, nullptr, nullptr},
    {"--lod", nullptr,
     [](const Options& o) {
         return o.lods > 1 ? Words{"--lod", std::to_string(o.lods)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.lods = f.lods, true; }},
    // Version 4 made levels that leave out thin tubes; before, every tube
    // stayed (levels only: --lod-every-tube goes with --lod).
    {"--lod-every-tube", &Options::lodEveryTube, nullptr, nullptr, 4, [](Options& o) { o.lodEveryTube = o.lods > 1; }},
    {"--impostor", &Options::impostor, nullptr, nullptr},
    {"--lod-files", &Options::lodFiles, nullptr, nullptr},
    // Files from before glTF vertices were floats by default record no
    // --quantize; their layout comes back with --quantize on the regrowing
    // command line.
    {"--quantize", &Options::quantize, nullptr,
     [](const Options& f, Options& o, std::string&) { return o.quantize = f.quantize || o.quantize, true; }},
    {"--wind-colors", &Options::windColors, nullptr, nullptr},
    {"--wind-loop", nullptr,
     [](const Options& o) {
         return o.windLoop > 0 ? Words{"--wind-loop", number(o.windLoop)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.windLoop = f.windLoop, true; }},
    {"--wind-strength", nullptr,
     [](const Options& o) {
         return o.windStrength > 0 ? Words{"--wind-strength", number(o.windStrength)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.windStrength = f.windStrength, true; }},
    {"--instances", nullptr,
     [](const Options& o) {
         return o.instances ? Words{"--instances", std::to_string(o.instances)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.instances = f.instances, true; }},
    {"--height", nullptr,
     [](const Options& o) {
         return o.height > 0 ? Words{"--height", number(o.height)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.height = f.height, true; }},
    {"--scale", nullptr,
     [](const Options& o) {
         return o.scale != 1 ? Words{"--scale", number(o.scale)} : Words{};
     },
     [](const Options& f, Options& o, std::string&) { return o.scale = f.scale, true; }},
    {"--max-string", nullptr,
     [](const Options& o) {
         return o.maxStringSymbols ? Words{"--max-string", std::to_string(o.maxStringSymbols)} : Words{};
     },
     [](const Options& f, Options& o, std::string& error) {
         return !f.maxStringSymbols ||
                limit("--max-string", f.maxStringSymbols, o.maxStringSymbols, kDefaultStringLimit, error);
     }},
    {"--max-points", nullptr,
     [](const Options& o) {
         return o.maxScenePoints ? Words{"--max-points", std::to_string(o.maxScenePoints)} : Words{};
     },
     [](const Options& f, Options& o, std::string& error) {
         return !f.maxScenePoints ||
                limit("--max-points", f.maxScenePoints, o.maxScenePoints, verdixhost::Scene::kDefaultPointLimit, error);
     }},
    // The growth animation's frame rate (its frames are in the commands).
    {"--fps", nullptr,
     [](const Options& o) {
         return o.growFrames && o.fps != 24 ? Words{"--fps", number(o.fps)} : Words{};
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
        if (row.flag) {
            if (o.*row.flag) words.push_back(row.name);
            continue;
        }
        const Words own = row.record(o);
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
        if (row->flag) continue;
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
        if (row.take) {
            if (!row.take(from, o, error)) return false;
        } else {
            o.*row.flag = from.*row.flag;
        }
        if (row.earlier && number < row.since) row.earlier(o);
    }
    return true;
}

}  // namespace verdixcli
