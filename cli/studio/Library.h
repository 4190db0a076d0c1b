#pragma once
// The studio's folder, in the CLI's own layout: each generation a folder
// gNNN (numbered in the order made) holding its siblings' fam-KK.glb and
// fam-KK.lsys and the family's index fam.json, whose parent is "gNNN/fam-KK"
// (a sibling of an earlier generation), "species K", or "typed" (the
// L-system text in the generation's typed.lsys). A generation is made in a
// hidden folder and renamed into place whole, so a gNNN folder is never
// half-written; its files are never written again. Families the CLI bred
// into the folder are read the same way, so the two go on from each other.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "breeding/FamilyIndex.h"

namespace verdixcli {

struct StudioGeneration {
    unsigned number = 0;  // of its folder, g001 = 1
    std::string name;     // "g001"
    FamilyIndex index;
    // What it was bred from, as the index names it, and what that is:
    // "sibling" (parentId one of the studio's), "species", "typed" or
    // "unknown" (a name the studio cannot place).
    std::string parentKind;
    std::string parentId;
    unsigned species = 0;
};

class StudioLibrary {
public:
    // Opens the folder (made when missing), takes away the hidden folders of
    // generations a stopped studio left unfinished and reads every gNNN.
    // False with why.
    bool open(const std::string& folder, std::string& why);

    const std::string& folder() const { return folder_; }

    // Reads the generations again (a CLI run may have added some).
    void rescan();

    // The generations in the order made.
    std::vector<StudioGeneration> generations();
    // The sibling of that id ("g001/fam-07"), false when there is none; its
    // generation and index entry filled.
    bool findSibling(const std::string& id, StudioGeneration& generation, SiblingEntry& sibling);

    // A new hidden folder for a generation being made; "" with why.
    std::string stage(std::string& why);
    // Puts a staged generation in place under the next number, after
    // finish(name) has written what needs its name (the index). The
    // generation's name ("g012"), or "" with why (the staged folder is then
    // removed).
    std::string commit(const std::string& staged, const std::function<bool(const std::string&, std::string&)>& finish,
                       std::string& why);
    // Removes a staged folder and everything in it.
    static void discard(const std::string& staged);

    // A new file name in sub (made when missing) under the folder:
    // "sub/PREFIXNNNN.EXT" relative to it, numbered after every one there.
    std::string freshName(const std::string& sub, const std::string& prefix, const std::string& extension);

private:
    void scanLocked();
    std::mutex mutex_;
    std::string folder_;
    std::vector<StudioGeneration> generations_;
    unsigned next_ = 1;
    std::map<std::string, unsigned> counters_;
};

// Whether id has the form of a sibling's id, "gNNN/fam-KK" (digits only).
bool isSiblingId(const std::string& id);

}  // namespace verdixcli
