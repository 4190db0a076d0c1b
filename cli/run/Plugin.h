#pragma once
// The Verdix module as a run uses it: loaded and unloaded, its limits and
// optional hooks found after every load, seeded before a command, and each
// Verdix command run through the foresight that stops one that would pass
// a limit (or only predicts it, with --estimate), with its progress shown
// when it is foreseen to be long.
#include <maya/MArgList.h>
#include <verdixhost/Forest.h>
#include <verdixhost/Plugins.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "Progress.h"
#include "Script.h"
#include "breeding/Breeding.h"
#include "breeding/Provenance.h"
#include "export/ForestInstances.h"
#include "foresight/Foresight.h"

namespace verdixcli {

// What the Verdix commands of a run have put in the scene: where each
// command's meshes start (each command grows a plant, or a forest, of its
// own) and the provenance the files record. A mode builds its own and hands
// it on; nothing of it is kept between modes.
struct Grown {
    std::vector<std::size_t> runStarts;
    Provenance provenance;
    // With --instances, the last forest grown, its trees dressed as copies
    // of the variants walked.
    std::shared_ptr<const ForestInstances> instances;
    // Of a run of one plain forest, the first scene mesh of each tree's
    // walk (empty otherwise): what parts trees that the geometry cannot.
    std::vector<std::size_t> forestWalks;
    // The scene emptied of its meshes (the palette stays) and what they
    // were forgotten: the next plant stands alone.
    void clearScene();
};

// What one Verdix command did.
struct CommandResult {
    bool ok = false;
    bool exportLimit = false;       // stopped before its work by what a .glb can hold
    bool unreadableSource = false;  // its L-system file could not be read
    std::string summary;            // what its mutations changed (the breeding hooks')
    std::string lsystem;            // its L-system after mutation, as the reader reads it
    std::string asRead;             // and as it read it
};

class Plugin {
public:
    // The module --plugin names, or Verdix.so beside this program. options
    // outlives the plug-in.
    explicit Plugin(const Options& options);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the module (a loaded one stays as it is), with its string limit
    // and hooks; says why on standard error when it cannot.
    bool load();
    bool unload();
    bool loaded() const { return module_.loaded(); }
    // A script's "loadPlugin PATH": the module loaded next, when none is.
    void choose(const std::string& path);

    // Growing again what a file records: no seed from lineage headers, and
    // --seed does not hold for each load.
    void setReplaying(bool replaying) { replaying_ = replaying; }
    // The seed the next Verdix command runs after: both the module's and
    // the host's random numbers start from it.
    void seedNext(uint64_t seed) { nextSeed_ = seed, seedPending_ = true; }

    // Runs a Verdix command with args and records it in grown (as recorded,
    // when given: a run grown again from scratch files records what was
    // typed).
    CommandResult run(const std::vector<Word>& args, Grown& grown, const std::vector<std::string>* recorded = nullptr);

    // The lineage header of an L-system file, its warning said once a file.
    Lineage lineageOf(const std::string& file);

    // Of the last command: its foreseen sizes, and whether it was foreseen
    // to take long enough for its files to show their progress.
    const SizeEstimate& foreseen() const { return foreseen_; }
    bool longRun() const { return longRun_; }
    Progress& progress() { return progress_; }

private:
    void findHooks();
    void applyLimits();
    static int foresee(const VerdixForesight* prediction, void* plugin);
    // The limits a run of these options is held to.
    Limits runLimits() const;
    // Where each of the last forest's variants walked in the scene (the
    // command's meshes starting at firstMesh), from the module's count of
    // each walk's meshes; empty when it gives none, or none that adds up.
    std::vector<std::size_t> walkStarts(uint32_t variants, std::size_t firstMesh) const;
    // With --estimate, declines mutations foreseen to take longer than the
    // estimate may (mutationStop_ then says so, when the L-system had an
    // axiom).
    static int allowMutations(int32_t asked, int32_t loaded, void* plugin);
    // Says on standard error why the L-system file the command's L-system
    // came from gave the reader none (a file of lone CR line ends, one of
    // fewer than four lines ...), when it can tell.
    void reportFileWithoutLSystem(const MArgList& args);
    // Says why each L-system file the command read could not be opened;
    // true when one could not.
    bool reportUnreadableFiles(const MArgList& args);

    const Options& options_;
    std::string path_;
    verdixhost::PluginModule module_;
    BreedingHooks hooks_;
    // The module's forest hooks (null: it has none).
    VerdixForestInstancesHook forestInstances_ = nullptr;
    VerdixLastForestHook lastForest_ = nullptr;
    VerdixLastForestWalksHook lastForestWalks_ = nullptr;
    bool hooksFound_ = false;
    ForesightHooks foresight_;
    std::string foresightStop_;       // why the last command was stopped before its work
    bool foresightExport_ = false;    // ... for the size of a .glb
    bool mutationsDeclined_ = false;  // the last command's mutations were not run
    std::string mutationStop_;
    bool foreseenNow_ = false;  // the command now run was foreseen: its L-system was read
    SizeEstimate foreseen_;
    bool longRun_ = false;
    Progress progress_;
    uint64_t nextSeed_ = 0;
    bool seedPending_ = false;
    bool replaying_ = false;
    std::vector<std::string> lineageWarned_;
};

}  // namespace verdixcli
