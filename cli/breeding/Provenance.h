#pragma once
// What grew a scene, as every export carries it (glTF: asset.extras.verdix;
// OBJ: a comment header), and the same read back from a file someone may
// have crafted.
//
// The record holds the host's options that shape the files (recordOptions,
// cli/RecordedOptions.h) and every command in order: each Verdix command
// with its arguments, the seed it ran after and the texts of the L-system
// it grew; the script lines that changed the module or the scene
// (loadPlugin, unloadPlugin, newScene). Format version 2 writes seeds as
// decimal strings and any text that is not UTF-8 as {"base64": ...};
// version 3 records the same, for files whose wind data is hierarchical
// (_BEND and _PHASE, see VertexChannels.h); version 4 files are of a verdix
// whose materials have textures unless --no-textures. Files of versions
// 1.0 (seeds as numbers), 2 and 3 read as well, and grow the same plants
// again, written in today's layout, without textures (RecordedOptions.h).
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace verdixcli {

class Provenance {
public:
    static constexpr const char* kVersion = "4";
    // The versions this verdix reads, oldest first.
    static constexpr const char* kVersions[] = {"1.0", "2", "3", "4"};

    // A script line that changed the module or the scene (loadPlugin,
    // unloadPlugin, newScene).
    void addLine(const std::string& line);
    // A Verdix command with its arguments, the seed it ran after (none:
    // unseeded), and the texts of the L-system it grew.
    void addCommand(const std::vector<std::string>& args, const uint64_t* seed, const std::string& asRead,
                    const std::string& asGrown);
    // The record with the options given.
    nlohmann::json record(const std::vector<std::string>& options) const;

private:
    nlohmann::json commands_ = nlohmann::json::array();
};

// One command as a plant file records it.
struct RecordedCommand {
    enum class Kind { kVerdix, kNewScene, kLoadPlugin, kUnloadPlugin };
    Kind kind = Kind::kVerdix;
    std::vector<std::string> arguments;  // of a Verdix command
    bool seeded = false;
    uint64_t seed = 0;
    std::string asRead;  // the L-system text the command read (its -f file's)
};

struct RecordedRun {
    std::string version;
    std::vector<std::string> options;  // as on a command line: "--lod", "3"
    std::vector<RecordedCommand> commands;
};

// What a provenance may hold: anything larger is refused.
struct ProvenanceBounds {
    static constexpr std::size_t kCommands = 100000;
    static constexpr std::size_t kArguments = 4096;         // of one command, and options
    static constexpr std::size_t kArgumentBytes = 4096;     // of one argument or script line
    static constexpr std::size_t kLsystemBytes = 8u << 20;  // of one L-system text
    static constexpr std::size_t kValues = 1u << 18;        // in all (a string counts its bytes / 64 more)
};

// Reads the provenance of a .glb or .gltf (glb: the file's bytes start with
// "glTF") from in, by type and within ProvenanceBounds, against the closed
// list of what the host records: anything else is refused with a message
// naming it. False with the reason in error (without the file's name).
bool readProvenance(std::istream& in, RecordedRun& run, std::string& error);
// The same from the regular file at path; error then starts with its name.
bool readProvenance(const std::string& path, RecordedRun& run, std::string& error);

}  // namespace verdixcli
