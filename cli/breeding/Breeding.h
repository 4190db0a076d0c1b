#pragma once
// Breeding on the host's side: the module's optional breeding hooks, the
// lineage header of a kept L-system, a family's index, and the provenance
// every export carries.
//
// A lineage file is the L-system a run kept after its mutations (the
// module's verdixLastLSystem), with one comment line of the host's before
// it:
//
//   # Verdix lineage: seed 1234, generation 2, parent family-07
//
// Growing such a file with -f and no --seed seeds the run with that seed,
// so that "verdix -f family-07.lsys -m 0" grows the identical plant, and a
// family bred from it is the next generation of that parent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace verdixcli {

// The module's breeding hooks (see plugin/maya/Breeding.h), looked up by
// name once it is loaded; null where the module has none.
struct BreedingHooks {
    void (*seed)(uint64_t) = nullptr;
    void (*keepLineage)(int) = nullptr;
    const char* (*lastLSystem)() = nullptr;
    const char* (*lastLSystemAsRead)() = nullptr;
    const char* (*lastMutationSummary)() = nullptr;

    // Looks the hooks up in the loaded module at modulePath; false when it
    // has not all of them.
    bool find(const std::string& modulePath);
    bool complete() const { return seed && keepLineage && lastLSystem && lastLSystemAsRead && lastMutationSummary; }
};

struct Lineage {
    bool present = false;
    uint64_t seed = 0;
    unsigned generation = 0;  // the generation of the plant the file holds
    std::string parent;       // what it was bred from
};

// The lineage header of the L-system file at path, if its first line is one.
Lineage readLineage(const std::string& path);
// The header line for a plant of that lineage, with its line end.
std::string lineageHeader(const Lineage& lineage);

// Writes a kept L-system (text, as verdixLastLSystem gives it) to path with
// its lineage header, atomically. False with "cannot write <path>: why".
bool saveLineage(const std::string& path, const std::string& text, const Lineage& lineage, std::string& error);

// The provenance (asset.extras.verdix) of the .glb or .gltf at path. False
// with the reason in error when it cannot be read or has none.
bool readProvenance(const std::string& path, nlohmann::json& provenance, std::string& error);

// The seed a family's sibling k (from 1) is grown from.
uint64_t siblingSeedOf(uint64_t familySeed, unsigned k);

// "<base>-07" for sibling 7 of a family of up to 99; more digits for more.
std::string siblingBase(const std::string& base, unsigned k, unsigned family);

// One sibling's line in a family's index.
nlohmann::json siblingEntry(unsigned k, uint64_t seed, const std::string& summary,
                            const std::vector<std::string>& files);
// The index of a family: what it was bred from and its siblings in order.
nlohmann::json familyIndex(const nlohmann::json& family, const std::vector<nlohmann::json>& siblings);

// Merges the indexes of a family grown in parts (--only on several
// machines) into one: the same family, every sibling once, in order. False
// with the reason in error when they are not parts of one family or a
// sibling appears twice.
bool mergeIndexes(const std::vector<nlohmann::json>& parts, nlohmann::json& merged, std::string& error);

// What grew a scene, as every export carries it (glTF: asset.extras.verdix;
// OBJ: a comment header): the host's version, the options that shape the
// files, and every command in order, with the seed and the L-system texts of
// each Verdix command.
class Provenance {
public:
    void setOptions(std::vector<std::string> options) { options_ = std::move(options); }
    // A script line that changed the module or the scene (loadPlugin,
    // unloadPlugin, newScene).
    void addLine(const std::string& line);
    // A Verdix command with its arguments, the seed it ran after (none:
    // unseeded), and the texts of the L-system it grew.
    void addCommand(const std::vector<std::string>& args, const uint64_t* seed, const std::string& asRead,
                    const std::string& asGrown);
    nlohmann::json json() const;

private:
    std::vector<std::string> options_;
    nlohmann::json commands_ = nlohmann::json::array();
};

}  // namespace verdixcli
