#pragma once
// A family's index (OUT.json): what the family was bred from and one entry
// per sibling, written by the host and read back by --merge-index (and the
// family's own run in processes) by type and within bounds.
//
//   {"family": {"seed": "1", "siblings": 16, "parent": "species 1",
//               "generation": 1, "command": ["-t", "1", "-m", "3"]},
//    "siblings": [{"sibling": 1, "seed": "9716232063330790915",
//                  "mutation": "+1 symbol, 2 parameters",
//                  "files": ["fam-01.glb", "fam-01.lsys"],
//                  "bounds": {"min": [-0.6, 0, -0.5], "max": [0.6, 2.9, 0.7]}},
//                 ...]}
//
// Seeds are decimal strings (JavaScript reads them back exactly); numbers,
// as older indexes have them, read as well. Bounds are the shortest
// decimals that read back as the same 32-bit floats; indexes without them
// read as well. Text that is not UTF-8 (a
// parent's file name) is {"base64": ...}.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace verdixcli {

struct FamilyHead {
    uint64_t seed = 0;
    unsigned siblings = 0;  // of the whole family
    std::string parent;
    unsigned generation = 0;
    std::vector<std::string> command;  // the Verdix command each sibling grows

    bool operator==(const FamilyHead& o) const {
        return seed == o.seed && siblings == o.siblings && parent == o.parent && generation == o.generation &&
               command == o.command;
    }
};

struct SiblingEntry {
    unsigned sibling = 0;  // from 1
    uint64_t seed = 0;     // the seed that grows it
    std::string mutation;  // what its mutations changed
    std::vector<std::string> files;
    // The box of its exported points, in the files' units (as --height and
    // --scale make them); absent in indexes from before it was recorded and
    // for a sibling that grew no point.
    bool bounded = false;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
};

struct FamilyIndex {
    FamilyHead head;
    std::vector<SiblingEntry> siblings;  // in the order read (merged: by number)
};

// What an index may hold: bounded by its siblings, not its bytes.
struct IndexBounds {
    static constexpr std::size_t kSiblings = 10000000;
    static constexpr unsigned kFamily = 100000;  // as --family takes
    static constexpr std::size_t kText = 4096;   // bytes of one text
    static constexpr std::size_t kFiles = 64;    // of one sibling
    static constexpr std::size_t kArguments = 4096;
    static constexpr std::size_t kParts = 1000000;  // indexes one merge reads
};

// Reads an index from in, by type and within IndexBounds; a field the host
// does not write, a sibling numbered outside 1..siblings or twice, is
// refused. False with the reason in error.
bool readFamilyIndex(std::istream& in, FamilyIndex& index, std::string& error);
// The same from the regular file at path; error then names the file.
bool readFamilyIndex(const std::string& path, FamilyIndex& index, std::string& error);

// The index's JSON text, as the host writes it (two-space indented).
std::string familyIndexText(const FamilyIndex& index);

// The parts of one family (--only or --shard on several machines) merged
// as they come, one at a time, in time and memory linear in the siblings:
// every sibling once, by number.
class IndexMerge {
public:
    // Adds a part, named (its file) in messages. False with the reason when
    // it is not of the family of the parts before (seed, parent, generation
    // or command differ) or holds a sibling one of them held (both named).
    bool add(FamilyIndex&& part, const std::string& name, std::string& error);
    std::size_t parts() const { return names_.size(); }
    // The merged index, its siblings by number; from[i] the part (in the
    // order added) that held sibling i of it. Empties the merge.
    FamilyIndex finish(std::vector<uint32_t>* from = nullptr);

private:
    FamilyHead head_;
    std::vector<SiblingEntry> bySibling_;  // 1..head_.siblings
    std::vector<uint32_t> partOf_;         // UINT32_MAX: in no part yet
    std::vector<std::string> names_;
};

// The same over parts at hand. False with the reason when they are not
// parts of one family or a sibling is in two.
bool mergeFamilyIndexes(const std::vector<FamilyIndex>& parts, FamilyIndex& merged, std::string& error);

// The siblings of 1..head.siblings that index has not, as "3, 7-9".
std::string missingSiblings(const FamilyIndex& index);

}  // namespace verdixcli
