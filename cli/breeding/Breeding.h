#pragma once
// Breeding on the host's side: the module's optional breeding hooks, the
// lineage header of a kept L-system and the names and seeds of a family's
// siblings (its index: FamilyIndex.h; the provenance: Provenance.h).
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

// The lineage header of the L-system file at path, if its first line is one
// (read within its first 4 KiB). A header whose numbers do not read or are
// out of range (a seed past 2^64 - 1, a generation past 2^32 - 1) is no
// lineage: warning then says why, naming the file's line.
Lineage readLineage(const std::string& path, std::string* warning = nullptr);
// The same for the header's line itself (without its line end): false
// with why in warning when it starts as a header but does not read.
bool parseLineageHeader(const std::string& line, Lineage& lineage, std::string& warning);
// The header line for a plant of that lineage, with its line end.
std::string lineageHeader(const Lineage& lineage);

// Writes a kept L-system (text, as verdixLastLSystem gives it) to path with
// its lineage header, atomically. False with "cannot write <path>: why".
bool saveLineage(const std::string& path, const std::string& text, const Lineage& lineage, std::string& error);

// The seed a family's sibling k (from 1) is grown from.
uint64_t siblingSeedOf(uint64_t familySeed, unsigned k);

// "<base>-07" for sibling 7 of a family of up to 99; more digits for more.
std::string siblingBase(const std::string& base, unsigned k, unsigned family);

}  // namespace verdixcli
