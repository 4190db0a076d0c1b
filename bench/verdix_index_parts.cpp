// Writes the part indexes of a family of N siblings as verdix would, for
// bench/merge-index: SHARDS shard parts (DIR/shards/fam-shard-I-of-S.json)
// and one part a sibling (DIR/each/fam-K.json, as --only K writes it), with
// a list of the latter (DIR/each.txt). Each sibling's seed is the family's
// own, its mutation summary, files and bounds like those species 2 gives.
//
//   verdix_index_parts DIR SIBLINGS SHARDS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "breeding/Breeding.h"
#include "breeding/FamilyIndex.h"

using namespace verdixcli;

namespace {
// The stream's state after the insertion is the result: a path that did not open makes it false. A
// file already at the path is emptied first.
bool write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR SIBLINGS SHARDS\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const unsigned siblings = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned shards = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    std::filesystem::create_directories(dir / "shards");
    std::filesystem::create_directories(dir / "each");
    const char* summaries[] = {"+1 symbol, 1 parameter", "rec 5->6, +1 symbol, 1 parameter",
                               "thick 20->26.23, +1 symbol, 1 parameter", "-1 rule, -10 symbols, 1 parameter",
                               "angle 18->20.92, thick 20->16.95, +1 symbol"};
    FamilyIndex family;
    // The leading 5 is the family seed that siblingSeedOf takes below, so the two must change
    // together.
    family.head = {5, siblings, "species 2", 1, {"-t", "2", "-m", "3"}};
    for (unsigned k = 1; k <= siblings; ++k) {
        SiblingEntry s;
        s.sibling = k;
        s.seed = siblingSeedOf(5, k);
        // Siblings take the summaries in turn: k = 1 gets the second, k = 5 the first again.
        s.mutation = summaries[k % 5];
        const std::string name = std::filesystem::path(siblingBase("fam", k, siblings)).filename().string();
        s.files = {name + ".glb", name + ".lsys"};
        s.bounded = true;
        // Runs from 0 to 96/97 and starts over at each multiple of 97, so neighbouring siblings
        // differ in their lower x and upper y bounds.
        const float spread = static_cast<float>(k % 97) / 97.0f;
        const float min[3] = {-0.5775467f - spread, 0.0f, -0.61308575f},
                    max[3] = {0.60932624f, 2.8917038f + spread, 0.61852324f};
        for (int a = 0; a < 3; ++a) s.min[a] = min[a], s.max[a] = max[a];
        family.siblings.push_back(std::move(s));
    }
    bool ok = true;
    std::ofstream list(dir / "each.txt", std::ios::binary | std::ios::trunc);
    for (unsigned i = 1; i <= shards; ++i) {
        FamilyIndex part;
        part.head = family.head;
        // Deals the siblings out in turn: of 10 siblings in 3 shards, shard 1 gets 1, 4, 7 and 10,
        // shard 2 gets 2, 5 and 8. Siblings count from 1 and the vector from 0, hence k - 1.
        for (unsigned k = i; k <= siblings; k += shards) part.siblings.push_back(family.siblings[k - 1]);
        const std::string of = std::to_string(shards);
        std::string shard = std::to_string(i);
        // Pads to the width of the shard count, so shard 3 of 12 is "03". As i is at most shards,
        // the subtraction cannot wrap.
        shard.insert(0, of.size() - shard.size(), '0');
        // With &= the write happens even after an earlier one failed; a logical and would skip it.
        ok &= write(dir / "shards" / ("fam-shard-" + shard + "-of-" + of + ".json"), familyIndexText(part));
    }
    for (const SiblingEntry& s : family.siblings) {
        FamilyIndex part;
        part.head = family.head;
        part.siblings = {s};
        // Takes the part's name from the first file, which has to stay the .glb: its stem is the
        // sibling's base name.
        const std::filesystem::path path = dir / "each" / (std::filesystem::path(s.files[0]).stem().string() + ".json");
        ok &= write(path, familyIndexText(part));
        list << path.string() << '\n';
    }
    ok &= write(dir / "whole.json", familyIndexText(family));
    if (!ok) std::fprintf(stderr, "could not write the parts into %s\n", argv[1]);
    return ok ? 0 : 1;
}
