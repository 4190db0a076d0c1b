#include "Session.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <maya/MArgList.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Progress.h>
#include <verdixhost/Scene.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <utility>

#include "LsystemFiles.h"
#include "export/Export.h"
#include "export/ExportParallel.h"
#include "output/OutputFile.h"
#include "preview/Preview.h"

namespace verdixcli {

namespace {
std::string besideExecutable(const char* file) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return file;
    path[n] = '\0';
    std::string dir(path);
    size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/" + file;
}

// The files an output writes: a .gltf's .bin and an .obj's .mtl with it.
std::vector<std::string> filesOf(const std::string& output) {
    const std::string extension = extensionOf(output);
    if (extension == ".gltf") return {output, withoutExtension(output) + ".bin"};
    if (extension == ".obj") return {output, withoutExtension(output) + ".mtl"};
    return {output};
}

// Whether no file the export writes leads where the preview does: only
// then may the two be written at once, so that two names for one file
// still end as the one written last.
bool apartFrom(const std::string& preview, const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs)
        for (const std::string& file : filesOf(output))
            if (sameTarget(file, preview)) return false;
    return true;
}

// An output the user named: a device or FIFO of that name is written in
// place. The temporaries that runs which were killed left beside it, and
// beside the files written with it, are removed first.
void namedOutput(const std::string& path) {
    OutputFile::allowInPlace(path);
    for (const std::string& file : filesOf(path)) removeLeftovers(file);
}
}  // namespace

void hostMessage(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "verdix: %s\n", text.c_str());
}

Session::Session(const Options& options) : options_(options) {
    pluginPath_ = options_.plugin.empty() ? besideExecutable("Verdix.so") : options_.plugin;
}

Session::~Session() { unload(); }

bool Session::load() {
    if (module_.loaded()) return true;  // as the host does: loading a loaded plug-in changes nothing
    std::string error;
    if (!module_.load(pluginPath_, error)) {
        hostMessage(error);
        return false;
    }
    applyLimits();
    findHooks();
    return true;
}

void Session::findHooks() {
    hooksFound_ = hooks_.find(pluginPath_);
    if (hooksFound_) hooks_.keepLineage(1);
    if (foresight_.find(pluginPath_)) {
        if (options_.estimate)
            foresight_.mode(kVerdixForesightEstimate, nullptr, nullptr);
        else
            foresight_.mode(kVerdixForesightGuard, &Session::foresee, this);
    }
    // The module starts from its fixed seeds again: a seed asked for holds
    // for each load.
    if (options_.seeded && !replaying_) seedNextCommand(options_.seed);
}

void Session::applyLimits() {
    if (options_.maxStringSymbols == 0) return;
    // An optional hook of the module, looked up by name.
    void* handle = dlopen(pluginPath_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return;
    using SetLimit = void (*)(unsigned long long);
    if (auto set = reinterpret_cast<SetLimit>(dlsym(handle, "verdixSetStringLimit")))
        set(options_.maxStringSymbols);
    else
        hostMessage("the plug-in takes no string limit; --max-string is ignored");
    dlclose(handle);
}

bool Session::unload() {
    if (!module_.loaded()) return true;
    std::fflush(stdout);
    std::string error;
    if (!module_.unload(error)) {
        hostMessage(error);
        return false;
    }
    return true;
}

bool Session::runVerdix(const std::vector<Word>& args, const std::vector<std::string>* recorded) {
    MArgList list;
    for (const Word& w : args) list.addArg(w.text.c_str(), w.quoted);
    // A kept L-system grows again from the seed it was grown with, unless
    // the run has a seed of its own.
    if (!seedPending_ && !options_.seeded && !replaying_ && module_.loaded())
        for (const std::string& file : lsystemFilesOf(list)) {
            const Lineage lineage = readLineage(file);
            if (lineage.present) seedNextCommand(lineage.seed);
        }
    const bool seeded = seedPending_ && hooksFound_ && module_.loaded();
    const uint64_t seed = nextSeed_;
    if (seeded) {
        verdixhost::seedHostRandom(seed);
        hooks_.seed(seed);
        seedPending_ = false;
    }
    // Each command's meshes are a plant (or a forest) of their own.
    runStarts_.push_back(verdixhost::scene().meshes().size());
    const bool loaded = module_.loaded();
    foresightStop_.clear();
    foresightExport_ = false;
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
    if (loaded) reportUnreadableFiles(list);
    if (!foresightStop_.empty()) {
        // Stopped before its work, by what it would have grown.
        hostMessage(foresightStop_);
        if (foresightExport_) exportFailed_ = true;
        status = MS::kFailure;
    }
    if (options_.estimate && loaded && foresight_.last) {
        // The command stops where it has predicted: that is its success.
        VerdixForesight prediction{};
        if (foresight_.last(&prediction)) {
            for (const std::string& line :
                 describe(prediction, estimateSizes(prediction, options_.sharedCaps, options_.flatCaps,
                                                    gltfVertexBytes(exportSettings()))))
                hostMessage(line);
            if (options_.compress)
                hostMessage(
                    "estimate: with --compress the .glb (or .bin) comes to about 37 to 51% of that, known "
                    "only once it is written");
            status = MS::kSuccess;
        } else {
            hostMessage("estimate: the command made no prediction (nothing to grow)");
        }
    }
    std::vector<std::string> typed;
    for (const Word& w : args) typed.push_back(w.text);
    if (loaded && hooksFound_) {
        lastSummary_ = hooks_.lastMutationSummary();
        lastLSystem_ = hooks_.lastLSystem();
        provenance_.addCommand(recorded ? *recorded : typed, seeded ? &seed : nullptr, hooks_.lastLSystemAsRead(),
                               lastLSystem_);
    } else {
        provenance_.addCommand(recorded ? *recorded : typed, seeded ? &seed : nullptr, "", "");
    }
    return status == MS::kSuccess;
}

int Session::foresee(const VerdixForesight* prediction, void* session) {
    Session& self = *static_cast<Session*>(session);
    Limits limits;
    limits.maxPoints =
        self.options_.maxScenePoints ? self.options_.maxScenePoints : verdixhost::Scene::kDefaultPointLimit;
    limits.glb = self.options_.outputs.empty() && self.options_.script.empty();
    for (const std::string& out : self.options_.outputs) limits.glb = limits.glb || extensionOf(out) == ".glb";
    // How far compression shrinks a plant is known only once it is done:
    // the writer itself refuses a compressed .glb past 4 GB.
    if (self.options_.compress) limits.glb = false;
    limits.freeMemory = freeMemory();
    self.foreseen_ = estimateSizes(*prediction, self.options_.sharedCaps, self.options_.flatCaps,
                                   gltfVertexBytes(self.exportSettings()));
    self.foresightStop_ = limitPassed(*prediction, self.foreseen_, limits, self.foresightExport_);
    // A run foreseen to take more than a couple of seconds shows how far it
    // has come, on a terminal.
    self.longRun_ =
        self.foresightStop_.empty() && self.foreseen_.seconds > 2 && !self.options_.quiet && Progress::possible();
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

void Session::reportUnreadableFiles(const MArgList& args) {
    // Checked once the command has read them, so that the check comes
    // between no writer of a FIFO and the plug-in.
    for (const std::string& file : lsystemFilesOf(args)) {
        const std::string why = whyNotReadable(file);
        if (why.empty()) continue;
        hostMessage("cannot open the L-system file " + (file.empty() ? std::string("\"\" (an empty name)") : file) +
                    ": " + why);
    }
}

bool Session::runLine(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && line.back() == ';') line.pop_back();
    std::vector<Word> words = splitCommandLine(line);
    if (words.empty()) return true;
    const std::string command = words[0].text;
    words.erase(words.begin());
    if (command == "Verdix") return runVerdix(words);
    // A failed loadPlugin or unloadPlugin ends a script with the plug-in's
    // exit code.
    auto plugin = [this](bool ok) {
        if (!ok) pluginFailed_ = true;
        return ok;
    };
    if (command == "loadPlugin") {
        if (!words.empty() && !module_.loaded()) pluginPath_ = words[0].text;
        provenance_.addLine(line);
        return plugin(load());
    }
    if (command == "unloadPlugin") {
        provenance_.addLine(line);
        return plugin(unload());
    }
    if (command == "newScene") {
        // The next plants stand alone: the meshes go, the palette stays.
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        provenance_.addLine(line);
        return true;
    }
    if (command == "export") {
        scriptExported_ = true;
        if (words.empty()) {
            verdixhost::displayError("export needs a file name");
            return false;
        }
        std::vector<std::string> files;
        for (const Word& w : words) {
            OutputFile::allowInPlace(w.text);
            files.push_back(w.text);
        }
        return exportScene(files);
    }
    verdixhost::displayError("Cannot find procedure \"" + command + "\".");
    return false;
}

ExitCode Session::runScript(std::istream& in) {
    ScriptReader reader(in);
    std::string line, error;
    for (;;) {
        switch (reader.next(line, error)) {
            case ScriptReader::Result::kEnd:
                return kExitSuccess;
            case ScriptReader::Result::kReadFailed:
                return kExitUsage;
            case ScriptReader::Result::kTooLong:
                hostMessage(error + "; the script is refused");
                scriptRefused_ = true;
                return kExitUsage;
            case ScriptReader::Result::kLine:
                break;
        }
        if (isCommentOrBlank(line)) continue;
        const std::string command = line.substr(line.find_first_not_of(" \t\r"));
        if (!runLine(command)) {
            hostMessage("script stopped at line " + std::to_string(reader.number()) + ": " + command);
            return exportFailed_ ? kExitExport : pluginFailed_ ? kExitPlugin : kExitCommandFailed;
        }
    }
}

ExportSettings Session::exportSettings() const {
    ExportSettings settings;
    settings.keepNodes = options_.keepNodes;
    settings.runStarts = runStarts_;
    settings.lods = options_.lods;
    settings.compress = options_.compress;
    settings.quantize = options_.quantize;
    settings.lodFiles = options_.lodFiles;
    settings.windColors = options_.windColors;
    settings.sharedCaps = options_.sharedCaps;
    settings.flatCaps = options_.flatCaps;
    settings.height = options_.height;
    settings.scale = options_.scale;
    settings.frames = options_.growFrames;
    settings.fps = options_.fps;
    nlohmann::json provenance = provenance_.json();
    provenance["options"] = shapingOptions();
    settings.provenance = provenance.dump();
    return settings;
}

bool Session::exportScene(const std::vector<std::string>& files, const ExportModel* shared) {
    const ExportSettings settings = exportSettings();
    // One model for every file (and the preview, when it is shared).
    std::unique_ptr<ExportModel> own;
    if (!shared && !files.empty()) {
        try {
            own = std::make_unique<ExportModel>(verdixhost::scene(), settings);
        } catch (const std::bad_alloc&) {
            for (const std::string& file : files) hostMessage("cannot write " + file + ": out of memory");
            exportFailed_ = true;
            return false;
        }
    }
    const ExportModel* model = shared ? shared : own.get();
    bool allWritten = true;
    // Every file is tried: one that cannot be written does not keep the
    // others from being made.
    for (const std::string& file : files) {
        std::string error;
        ExportResult result;
        if (longRun_) {
            const uint64_t before = OutputFile::bytesWritten();
            progress_.stage(
                "writing " + file, [before] { return OutputFile::bytesWritten() - before; },
                extensionOf(file) == ".obj" ? foreseen_.objBytes : foreseen_.glbBytes);
        }
        const bool written = exportFile(*model, file, settings, error, &result);
        progress_.stop();
        if (!written) {
            hostMessage(error);
            exportFailed_ = true;
            allWritten = false;
            continue;
        }
        hostMessage("wrote " + file + " " + summaryOf(result));
        const std::string format = formatNote(file, settings);
        if (!format.empty()) hostMessage(format);
        const std::string note = leftOutNote(result, file);
        if (!note.empty()) hostMessage(note);
    }
    return allWritten;
}

ExitCode Session::run() {
    for (const std::string& out : options_.outputs) namedOutput(out);
    if (!options_.preview.empty()) namedOutput(options_.preview);
    if (!options_.journal.empty()) namedOutput(options_.journal);
    if (options_.outputs.empty() && options_.preview.empty()) removeLeftovers("plant.glb");

    if (options_.quiet) {
        // The plug-in narrates on standard output; the host's own messages
        // go to standard error and stay.
        std::fflush(stdout);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            close(devnull);
        }
    }
    if (!options_.journal.empty()) {
        journal_ = std::make_unique<OutputFile>(options_.journal);
        std::string error;
        if (!journal_->open(error)) {
            journal_.reset();
            hostMessage(error);
            return kExitUsage;
        }
        verdixhost::scene().setJournal([this](std::string_view command) {
            journal_->write(command.data(), command.size());
            journal_->put('\n');
        });
    }
    if (options_.maxScenePoints) verdixhost::scene().setPointLimit(options_.maxScenePoints);

    if (!options_.mergeIndex.empty()) return finish(mergeIndexFiles(options_.mergeIndex));
    nlohmann::json regrowFrom;
    if (!options_.regrow.empty()) {
        std::string error;
        if (!readProvenance(options_.regrow, regrowFrom, error)) {
            hostMessage(error);
            return finish(kExitUsage);
        }
    }
    if (options_.family && options_.jobs > 1 && !options_.only) return finish(runFamilyInProcesses());

    if (!load()) return finish(kExitPlugin);
    // A format the host cannot write is found before anything grows.
    std::string badOutput;
    if (!checkOutputs(options_, badOutput)) {
        hostMessage(badOutput);
        return finish(kExitUsage);
    }
    if (!options_.saveLsystem.empty() && !options_.seeded && options_.regrow.empty()) {
        // A kept L-system grows the same plant again only after the same
        // seed: a run that keeps one is seeded.
        const Lineage source = sourceLineage();
        options_.seeded = true;
        options_.seed = source.present ? source.seed : 1;
        seedNextCommand(options_.seed);
    }
    if (options_.family) return finish(runFamily());
    ExitCode code = kExitSuccess;
    if (!options_.regrow.empty()) {
        code = runRegrow(regrowFrom);
    } else if (options_.growFrames) {
        code = runGrowth();
    } else if (!options_.script.empty()) {
        const bool fromInput = options_.script == "-";
        // A directory would open as a stream that reads nothing.
        std::error_code unused;
        std::ifstream file;
        if (!fromInput && !std::filesystem::is_directory(options_.script, unused)) file.open(options_.script);
        if (fromInput || file.is_open()) {
            code = runScript(fromInput ? std::cin : file);
            if (code == kExitUsage && !scriptRefused_)
                hostMessage("cannot read the script " +
                            (fromInput ? std::string("from standard input") : options_.script));
        } else {
            code = kExitUsage;
            hostMessage("cannot read the script " + options_.script);
        }
    } else {
        std::vector<Word> args;
        for (const std::string& a : options_.verdixArgs) args.push_back({a, false});
        if (!runVerdix(args)) code = exportFailed_ ? kExitExport : kExitCommandFailed;
        if (options_.estimate) {
            unload();
            return finish(code);
        }
    }
    if (!options_.saveLsystem.empty() && code == kExitSuccess) {
        std::string error;
        if (!saveLineage(options_.saveLsystem, lastLSystem_, lineageOfRun(), error)) {
            hostMessage(error);
            code = kExitExport;
        } else {
            hostMessage("wrote " + options_.saveLsystem);
        }
    }
    // Unloading closes vertex.dat, so the file is complete before the
    // exports are written.
    if (!unload() && code == kExitSuccess) code = kExitPlugin;

    // A run that failed and grew nothing leaves the files it would write
    // as they were.
    if (code != kExitSuccess && verdixhost::scene().meshes().empty()) {
        hostMessage("nothing was grown; no file written");
        return finish(code);
    }
    std::vector<std::string> files = options_.outputs;
    // A script that writes its own files has no default one.
    if (files.empty() && options_.preview.empty() && !scriptExported_) files.push_back("plant.glb");
    // The files and the preview read one model of the scene; a preview
    // alone needs only the meshes and their triangles, not the plants.
    std::unique_ptr<ExportModel> model;
    if (!files.empty()) {
        try {
            model = std::make_unique<ExportModel>(verdixhost::scene(), exportSettings());
        } catch (const std::bad_alloc&) {
            // Each output then says so on its own.
        }
    }
    const bool picture = !options_.preview.empty() && !options_.growFrames;
    PreviewDrawing preview;
    // Writing a file keeps one thread copying into the page cache while
    // the others mostly wait for it, so the picture is drawn beside the
    // files when there are processors for both and no file goes where it
    // does; its messages still come after theirs.
    const bool beside = picture && model && !files.empty() && processorsAllowed() > 1 &&
                        apartFrom(options_.preview, files) && preview.start(*this, model.get());
    if (!exportScene(files, model.get()) && code == kExitSuccess) code = kExitExport;
    if (!options_.preview.empty() && options_.growFrames) {
        const ExitCode drawn = drawGrowth();
        if (code == kExitSuccess) code = drawn;
    } else if (picture) {
        if (beside)
            preview.finish();
        else
            preview.draw(*this, model.get());
        if (!preview.drawn) {
            hostMessage(preview.error);
            if (code == kExitSuccess) code = kExitExport;
        } else {
            hostMessage("wrote " + options_.preview);
            const std::string note = leftOutNote(preview.result, options_.preview);
            if (!note.empty()) hostMessage(note);
        }
    }
    return finish(code);
}

void Session::PreviewDrawing::draw(const Session& session, const ExportModel* model) {
    const Options& o = session.options_;
    const PreviewSettings settings{o.previewWidth, o.previewHeight, o.sharedCaps};
    drawn = model ? renderPreview(*model, o.preview, settings, error, &result)
                  : renderPreview(verdixhost::scene(), o.preview, settings, error, &result);
}

bool Session::PreviewDrawing::start(const Session& session, const ExportModel* model) {
    try {
        thread_ = std::thread([this, &session, model] {
            try {
                draw(session, model);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        return false;  // drawn after the files instead
    }
    return true;
}

void Session::PreviewDrawing::finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

Session::PreviewDrawing::~PreviewDrawing() {
    if (thread_.joinable()) thread_.join();
}

ExitCode Session::finish(ExitCode code) {
    if (journal_) {
        verdixhost::scene().setJournal(nullptr);
        std::string error;
        if (!journal_->commit(error)) {
            hostMessage(error);
            if (code == kExitSuccess) code = kExitExport;
        }
        journal_.reset();
    }
    return code;
}

}  // namespace verdixcli
