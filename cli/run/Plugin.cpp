#include "run/Plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Progress.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Host.h"
#include "LsystemFiles.h"
#include "Program.h"
#include "export/textures/Textures.h"
#include "output/OutputFile.h"
#include "output/Scratch.h"
#include "run/Exports.h"

namespace verdixcli {

namespace {
std::string besideThisProgram(const char* file) {
    const std::string folder = thisProgramsFolder();
    return folder.empty() && thisProgram().empty() ? std::string(file) : (folder.empty() ? "." : folder) + "/" + file;
}
}  // namespace

void Grown::clearScene() {
    verdixhost::scene().clearMeshes();
    runStarts.clear();
    forestWalks.clear();
}

Plugin::Plugin(const Options& options)
    : options_(options), path_(options.plugin.empty() ? besideThisProgram("Verdix.so") : options.plugin) {}

Plugin::~Plugin() { unload(); }

void Plugin::choose(const std::string& path) {
    if (!module_.loaded()) path_ = path;
}

bool Plugin::load() {
    if (module_.loaded()) return true;  // as the host does: loading a loaded plug-in changes nothing
    std::string error;
    // An estimate writes nothing at all: the module empties its vertex.dat
    // where it is loaded, so it is loaded in a scratch folder that goes
    // with it (the file stays open, and unnamed, until it unloads).
    const std::string scratch = options_.estimate ? scratchFolder("estimate") : std::string();
    if (options_.estimate && scratch.empty()) {
        hostMessage(std::string("cannot make a scratch folder to load the plug-in in for the estimate: ") +
                    std::strerror(errno));
        return false;
    }
    const int here = scratch.empty() ? -1 : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool moved = here >= 0 && ::chdir(scratch.c_str()) == 0;
    const bool loaded = module_.load(path_, error);
    if (moved && ::fchdir(here) != 0) {
        hostMessage(std::string("cannot go back to the folder the run started in: ") + std::strerror(errno));
        std::exit(kExitUsage);
    }
    if (here >= 0) ::close(here);
    if (!scratch.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    if (!loaded) {
        hostMessage(error);
        return false;
    }
    applyLimits();
    findHooks();
    return true;
}

void Plugin::findHooks() {
    hooksFound_ = hooks_.find(path_);
    if (hooksFound_) hooks_.keepLineage(1);
    if (foresight_.find(path_)) {
        if (options_.estimate) {
            foresight_.mode(kVerdixForesightEstimate, nullptr, nullptr);
            // Mutation comes before the prediction: one that would keep the
            // estimate waiting is not run.
            if (foresight_.mutationLimit) foresight_.mutationLimit(&Plugin::allowMutations, this);
        } else {
            foresight_.mode(kVerdixForesightGuard, &Plugin::foresee, this);
        }
    }
    forestInstances_ = nullptr;
    lastForest_ = nullptr;
    lastForestWalks_ = nullptr;
    if (void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        forestInstances_ = reinterpret_cast<VerdixForestInstancesHook>(dlsym(handle, "verdixForestInstances"));
        lastForest_ = reinterpret_cast<VerdixLastForestHook>(dlsym(handle, "verdixLastForest"));
        lastForestWalks_ = reinterpret_cast<VerdixLastForestWalksHook>(dlsym(handle, "verdixLastForestWalks"));
        dlclose(handle);
    }
    if (options_.instances) {
        if (forestInstances_ && lastForest_)
            forestInstances_(static_cast<int32_t>(options_.instances));
        else
            hostMessage("the plug-in places no instanced forest; --instances is ignored");
    }
    // The module starts from its fixed seeds again: a seed asked for holds
    // for each load.
    if (options_.seeded && !replaying_) seedNext(options_.seed);
}

void Plugin::applyLimits() {
    if (options_.maxStringSymbols == 0) return;
    // An optional hook of the module, looked up by name.
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return;
    using SetLimit = void (*)(unsigned long long);
    if (auto set = reinterpret_cast<SetLimit>(dlsym(handle, "verdixSetStringLimit")))
        set(options_.maxStringSymbols);
    else
        hostMessage("the plug-in takes no string limit; --max-string is ignored");
    dlclose(handle);
}

bool Plugin::unload() {
    if (!module_.loaded()) return true;
    std::fflush(stdout);
    std::string error;
    if (!module_.unload(error)) {
        hostMessage(error);
        return false;
    }
    return true;
}

CommandResult Plugin::run(const std::vector<Word>& args, Grown& grown, const std::vector<std::string>* recorded) {
    CommandResult result;
    MArgList list;
    for (const Word& w : args) list.addArg(w.text.c_str(), w.quoted);
    // A kept L-system grows again from the seed it was grown with, unless
    // the run has a seed of its own.
    if (!seedPending_ && !options_.seeded && !replaying_ && module_.loaded())
        for (const std::string& file : lsystemFilesOf(list)) {
            const Lineage lineage = lineageOf(file);
            if (lineage.present) seedNext(lineage.seed);
        }
    const bool seeded = seedPending_ && hooksFound_ && module_.loaded();
    const uint64_t seed = nextSeed_;
    if (seeded) {
        verdixhost::seedHostRandom(seed);
        hooks_.seed(seed);
        seedPending_ = false;
    }
    // Each command's meshes are a plant (or a forest) of their own.
    const std::size_t firstMesh = verdixhost::scene().meshes().size();
    grown.runStarts.push_back(firstMesh);
    const bool loaded = module_.loaded();
    foresightStop_.clear();
    foresightExport_ = false;
    mutationsDeclined_ = false;
    mutationStop_.clear();
    foreseenNow_ = false;
    longRun_ = false;
    if (loaded && foresight_.mutationProgress && !options_.quiet && Progress::possible()) {
        // Mutation (-m) can run for long before anything is foreseen.
        const VerdixMutationProgressHook hook = foresight_.mutationProgress;
        progress_.stageIfLong(
            "mutating",
            [hook] {
                int32_t done = 0;
                hook(&done, nullptr);
                return static_cast<uint64_t>(done);
            },
            [hook] {
                int32_t asked = 0;
                hook(nullptr, &asked);
                return static_cast<uint64_t>(asked);
            });
    }
    MStatus status = verdixhost::runCommand("Verdix", list);
    progress_.stop();
    std::fflush(stdout);
    // An L-system file that could not be read, and that no later -t
    // replaces, fails the command once the command has run as it does (with
    // its fallback): the host writes no file of it.
    if (loaded && reportUnreadableFiles(list) && !lsystemSourceOf(list).empty() &&
        !whyNotReadable(lsystemSourceOf(list)).empty()) {
        result.unreadableSource = true;
        status = MS::kFailure;
    }
    // A command that failed without a prediction read no L-system (one it
    // read would have been foreseen): the file it came from may say why.
    if (loaded && status != MS::kSuccess && !foreseenNow_ && !result.unreadableSource) reportFileWithoutLSystem(list);
    if (!foresightStop_.empty()) {
        // Stopped before its work, by what it would have grown.
        hostMessage(foresightStop_);
        result.exportLimit = foresightExport_;
        status = MS::kFailure;
    }
    if (options_.estimate && loaded && foresight_.last) {
        // The command stops where it has predicted: that is its success.
        VerdixForesight prediction{};
        if (mutationsDeclined_) {
            // Stopped before its mutations: an L-system without an axiom
            // would have failed after them all the same.
            if (!mutationStop_.empty()) {
                hostMessage(mutationStop_);
                status = MS::kSuccess;
            } else {
                hostMessage("estimate: the command made no prediction (nothing to grow)");
            }
        } else if (foresight_.last(&prediction)) {
            const ExportSettings settings = exportSettings(options_, Grown());
            const SizeEstimate sizes = estimateSizes(
                prediction, options_.sharedCaps, options_.flatCaps, gltfVertexBytes(settings),
                options_.noTextures ? 0 : embeddedTextureBytes(), !options_.noTangents,
                gltfTargetBytes(settings, false), gltfTargetBytes(settings, true), gltfWindAnimationBytes(settings));
            for (const std::string& line : describe(prediction, sizes)) hostMessage(line);
            if (options_.compress)
                hostMessage(
                    "estimate: with --compress the .glb (or .bin) comes to about 37 to 51% of that, known "
                    "only once it is written");
            // The limits the run itself would meet, as it would name them.
            for (const std::string& line : limitsAhead(prediction, sizes, runLimits())) hostMessage(line);
            status = MS::kSuccess;
        } else {
            hostMessage("estimate: the command made no prediction (nothing to grow)");
        }
    }
    if (loaded && options_.instances && lastForest_) {
        // The forest's trees dressed from the run's seed (0 when it has none).
        const double* places = nullptr;
        const uint64_t trees = lastForest_(&places);
        if (status == MS::kSuccess && trees > 0 && places) {
            const uint32_t variants = static_cast<uint32_t>(std::min<uint64_t>(trees, options_.instances));
            ForestInstances forest = dressForest(places, trees, variants, seeded ? seed : 0);
            forest.walkStarts = walkStarts(variants, firstMesh);
            grown.instances = std::make_shared<const ForestInstances>(std::move(forest));
        } else {
            grown.instances.reset();
        }
    } else if (loaded && lastForestWalks_) {
        // A plain forest: where each tree's walk starts, kept for a run of
        // this one command alone.
        const uint64_t walks = lastForestWalks_(nullptr);
        grown.forestWalks.clear();
        if (status == MS::kSuccess && walks > 1 && walks <= UINT32_MAX && grown.runStarts.size() <= 1)
            grown.forestWalks = walkStarts(static_cast<uint32_t>(walks), firstMesh);
    }
    std::vector<std::string> typed;
    for (const Word& w : args) typed.push_back(w.text);
    if (loaded && hooksFound_) {
        result.summary = hooks_.lastMutationSummary();
        result.lsystem = hooks_.lastLSystem();
        result.asRead = hooks_.lastLSystemAsRead();
    }
    grown.provenance.addCommand(recorded ? *recorded : typed, seeded ? &seed : nullptr, result.asRead, result.lsystem);
    result.ok = status == MS::kSuccess;
    return result;
}

std::vector<std::size_t> Plugin::walkStarts(uint32_t variants, std::size_t firstMesh) const {
    // Taken only when the module's counts are whole: one a variant, making
    // up every mesh the command added to the scene.
    std::vector<std::size_t> starts;
    const uint64_t* meshes = nullptr;
    if (!lastForestWalks_ || lastForestWalks_(&meshes) != variants || !meshes) return starts;
    const std::size_t end = verdixhost::scene().meshes().size();
    std::size_t at = firstMesh;
    for (uint32_t v = 0; v < variants; ++v) {
        if (at > end || meshes[v] > end - at) return {};
        starts.push_back(at);
        at += static_cast<std::size_t>(meshes[v]);
    }
    if (at != end) return {};
    return starts;
}

Limits Plugin::runLimits() const {
    const Options& o = options_;
    Limits limits;
    limits.maxPoints = o.maxScenePoints ? o.maxScenePoints : verdixhost::Scene::kDefaultPointLimit;
    limits.glb = o.outputs.empty() && o.script.empty();
    for (const std::string& out : o.outputs) limits.glb = limits.glb || extensionOf(out) == ".glb";
    // How far compression shrinks a plant is known only once it is done:
    // the writer itself refuses a compressed .glb past 4 GB.
    if (o.compress) limits.glb = false;
    limits.freeMemory = freeMemory();
    return limits;
}

int Plugin::allowMutations(int32_t asked, int32_t loaded, void* plugin) {
    Plugin& self = *static_cast<Plugin*>(plugin);
    const std::string tooLong = mutationsTooLong(asked);
    if (tooLong.empty()) return 1;
    self.mutationsDeclined_ = true;
    if (loaded) self.mutationStop_ = tooLong;
    return 0;
}

void Plugin::reportFileWithoutLSystem(const MArgList& args) {
    const std::string file = lsystemSourceOf(args);
    if (file.empty() || !whyNotReadable(file).empty()) return;  // no file, or said already
    const std::string why = whyNoLSystem(file, readerLimit(options_.maxStringSymbols));
    if (!why.empty()) hostMessage("the L-system file " + file + " " + why);
}

int Plugin::foresee(const VerdixForesight* prediction, void* plugin) {
    Plugin& self = *static_cast<Plugin*>(plugin);
    const Options& o = self.options_;
    self.foreseenNow_ = true;
    const Limits limits = self.runLimits();
    const ExportSettings settings = exportSettings(o, Grown());
    self.foreseen_ =
        estimateSizes(*prediction, o.sharedCaps, o.flatCaps, gltfVertexBytes(settings),
                      o.noTextures ? 0 : embeddedTextureBytes(), !o.noTangents, gltfTargetBytes(settings, false),
                      gltfTargetBytes(settings, true), gltfWindAnimationBytes(settings));
    self.foresightStop_ = limitPassed(*prediction, self.foreseen_, limits, self.foresightExport_);
    // A run foreseen to take more than a couple of seconds shows how far it
    // has come, on a terminal.
    self.longRun_ = self.foresightStop_.empty() && self.foreseen_.seconds > 2 && !o.quiet && Progress::possible();
    if (!self.longRun_) {
        self.progress_.stop();  // the mutation's line, if it had one
    } else {
        // Rewriting makes no mesh; the walk makes them all.
        const uint64_t before = verdixhost::meshesAsked();
        self.progress_.stage([before] { return verdixhost::meshesAsked() == before ? "rewriting" : "walking"; },
                             [before] { return verdixhost::meshesAsked() - before; },
                             prediction->tubes + prediction->leaves);
    }
    return self.foresightStop_.empty() ? 1 : 0;
}

Lineage Plugin::lineageOf(const std::string& file) {
    std::string warning;
    const Lineage lineage = readLineage(file, &warning);
    if (!warning.empty() && std::find(lineageWarned_.begin(), lineageWarned_.end(), file) == lineageWarned_.end()) {
        lineageWarned_.push_back(file);
        hostMessage(warning);
    }
    return lineage;
}

bool Plugin::reportUnreadableFiles(const MArgList& args) {
    // Checked once the command has read them, so that the check comes
    // between no writer of a FIFO and the plug-in.
    bool unreadable = false;
    for (const std::string& file : lsystemFilesOf(args)) {
        const std::string why = whyNotReadable(file);
        if (why.empty()) continue;
        unreadable = true;
        hostMessage("cannot open the L-system file " + (file.empty() ? std::string("\"\" (an empty name)") : file) +
                    ": " + why);
    }
    return unreadable;
}

}  // namespace verdixcli
