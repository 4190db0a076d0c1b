#pragma once
// One run of the host: loads the plug-in, runs the Verdix command or a
// script of commands, writes the exports, and unloads.
#include <maya/MArgList.h>
#include <verdixhost/Plugins.h>

#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"
#include "Progress.h"
#include "Script.h"
#include "breeding/Breeding.h"
#include "export/Export.h"
#include "foresight/Foresight.h"
#include "output/OutputFile.h"

namespace verdixcli {

// Exit codes of the host.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitCommandFailed = 1,  // a command returned kFailure or was unknown
    kExitUsage = 2,          // bad host options
    kExitPlugin = 3,         // the plug-in could not be loaded or unloaded
    kExitExport = 4,         // an export file (or the journal) could not be written
};

// The host's own message on standard error, "verdix: text", after what the
// plug-in has printed so far.
void hostMessage(const std::string& text);

class Session {
public:
    explicit Session(const Options& options);
    ~Session();
    ExitCode run();

private:
    // Breeding (Breed.cpp): a family of siblings, what a file's provenance
    // grows again, the merge of a family's indexes.
    ExitCode runFamily();
    ExitCode runFamilyInProcesses();
    // The Verdix command each sibling grows.
    std::vector<std::string> siblingCommand() const;
    // The contact sheets (--sheet) of the siblings (their index entries).
    ExitCode drawSheets(const std::vector<nlohmann::json>& siblings);
    ExitCode runRegrow(const nlohmann::json& provenance);
    // The command's plant grown at growFrames recursions from 0 to its own,
    // each in a fresh module, one plant a frame.
    ExitCode runGrowth();
    // The growth's picture (--preview): a .gif of every frame, or a .png of
    // the last, the frames grown again one at a time.
    ExitCode drawGrowth();
    std::vector<std::string> growthFiles_;  // each frame's L-system, while the growth runs
    static ExitCode mergeIndexFiles(const std::vector<std::string>& files);
    // The module's hooks, found again after every load; lineage is kept
    // from then on, and a seed asked for is given to the next command.
    void findHooks();
    // The seed the next Verdix command runs after: both the module's and
    // the host's random numbers start from it.
    void seedNextCommand(uint64_t seed) { nextSeed_ = seed, seedPending_ = true; }
    // The options that shape the files, as they are recorded in provenance.
    std::vector<std::string> shapingOptions() const;
    // The lineage of the L-system file the command line grows (none when it
    // grows a species or a file without one), and of the plant it grows.
    Lineage sourceLineage() const;
    Lineage lineageOfRun() const;
    bool load();
    bool unload();
    // Runs a Verdix command; recorded as args (when given) in provenance, so
    // that a run grown again from temporary files records what was typed.
    bool runVerdix(const std::vector<Word>& args, const std::vector<std::string>* recorded = nullptr);
    ExitCode runScript(std::istream& in);
    bool runLine(const std::string& line);
    // Writes the scene to files, from shared when given (else from a model
    // of its own, built once for all of them).
    bool exportScene(const std::vector<std::string>& files, const ExportModel* shared = nullptr);
    ExportSettings exportSettings() const;
    // The run's preview, drawn on this thread or on one of its own while
    // the files are written.
    struct PreviewDrawing {
        bool drawn = false;
        std::string error;
        ExportResult result;

        PreviewDrawing() = default;
        PreviewDrawing(const PreviewDrawing&) = delete;
        PreviewDrawing& operator=(const PreviewDrawing&) = delete;
        ~PreviewDrawing();
        // From model when given, else from the scene.
        void draw(const Session& session, const ExportModel* model);
        // The same on a thread of its own: false when none could be started.
        bool start(const Session& session, const ExportModel* model);
        // Waits for the thread that start() began.
        void finish();

    private:
        std::thread thread_;
        std::exception_ptr failure_;
    };
    void applyLimits();
    // Says on standard error why an L-system file the command read could
    // not be opened.
    void reportUnreadableFiles(const MArgList& args);
    // Says on standard error why the L-system file the command's L-system
    // came from gave the reader none (a file of lone CR line ends, one of
    // fewer than four lines ...), when it can tell.
    void reportFileWithoutLSystem(const MArgList& args);
    // Writes the journal out; returns code, or kExitExport when that was
    // success and the journal could not be written.
    ExitCode finish(ExitCode code);

    Options options_;
    std::string pluginPath_;
    verdixhost::PluginModule module_;
    std::unique_ptr<OutputFile> journal_;
    bool exportFailed_ = false;
    bool pluginFailed_ = false;           // a script's loadPlugin or unloadPlugin failed
    bool scriptExported_ = false;         // a script has export lines of its own
    std::vector<std::size_t> runStarts_;  // the scene's first mesh of each Verdix command
    bool scriptRefused_ = false;          // a script passed its bounds (and said so)
    // The module's foresight: every run is checked against the limits it
    // would pass before its work (or only predicted, with --estimate).
    static int foresee(const VerdixForesight* prediction, void* session);
    // The limits a run of these options is held to.
    Limits runLimits() const;
    // With --estimate, declines mutations foreseen to take longer than the
    // estimate may (mutationStop_ then says so, when the L-system had an
    // axiom).
    static int allowMutations(int32_t asked, int32_t loaded, void* session);
    bool mutationsDeclined_ = false;  // the last command's mutations were not run
    std::string mutationStop_;
    bool foreseenNow_ = false;  // the command now run was foreseen: its L-system was read
    ForesightHooks foresight_;
    std::string foresightStop_;  // why the last command was stopped before its work
    SizeEstimate foreseen_;      // of the last command, when it was foreseen
    bool longRun_ = false;       // foreseen to take seconds: show its progress
    Progress progress_;
    bool foresightExport_ = false;  // ... for the size of a .glb
    BreedingHooks hooks_;
    bool hooksFound_ = false;
    Provenance provenance_;
    uint64_t nextSeed_ = 0;
    bool seedPending_ = false;
    bool replaying_ = false;                 // growing again from provenance: no seed from lineage headers
    std::string lastSummary_, lastLSystem_;  // of the last Verdix command
};

}  // namespace verdixcli
