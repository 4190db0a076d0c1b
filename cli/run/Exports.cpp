#include "run/Exports.h"

#include <verdixhost/Scene.h>

#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "RecordedOptions.h"
#include "export/ExportParallel.h"
#include "export/Impostor.h"
#include "output/OutputFile.h"
#include "preview/Impostor.h"
#include "preview/Preview.h"

namespace verdixcli {

namespace {

constexpr const char* kNotFinite =
    "its coordinates would not be finite (--height and --scale take them past what a 32-bit float holds)";

// Whether every coordinate the files would hold is a finite number.
bool finiteSize(const ExportModel& model) {
    ExportResult probe;
    model.fill(probe, false);
    return std::isfinite(probe.size[0]) && std::isfinite(probe.size[1]) && std::isfinite(probe.size[2]);
}

// Whether no file the export writes leads where the preview does: only
// then may the two be written at once, so that two names for one file
// still end as the one written last.
bool apartFrom(const std::string& preview, const std::vector<std::string>& outputs, bool textures) {
    for (const std::string& output : outputs)
        for (const std::string& file : filesWrittenBy(output, textures))
            if (sameTarget(file, preview)) return false;
    return true;
}

// The run's preview, drawn on this thread or on one of its own while the
// files are written.
class PreviewDrawing {
public:
    explicit PreviewDrawing(const Options& o) : options_(o) {}
    PreviewDrawing(const PreviewDrawing&) = delete;
    PreviewDrawing& operator=(const PreviewDrawing&) = delete;
    ~PreviewDrawing() {
        if (thread_.joinable()) thread_.join();
    }

    // From model when given, else from the scene.
    void draw(const ExportModel* model) {
        const PreviewSettings settings{options_.previewWidth, options_.previewHeight, options_.sharedCaps,
                                       !options_.noTextures};
        drawn = model ? renderPreview(*model, options_.preview, settings, error, &result)
                      : renderPreview(verdixhost::scene(), options_.preview, settings, error, &result);
    }
    // The same on a thread of its own: false when none could be started.
    bool start(const ExportModel* model) {
        try {
            thread_ = std::thread([this, model] {
                try {
                    draw(model);
                } catch (...) {
                    failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            return false;  // drawn after the files instead
        }
        return true;
    }
    // Waits for the thread that start() began.
    void finish() {
        thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    bool drawn = false;
    std::string error;
    ExportResult result;

private:
    const Options& options_;
    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace

ExportSettings exportSettings(const Options& o, const Grown& grown) {
    ExportSettings settings;
    settings.keepNodes = o.keepNodes;
    settings.runStarts = grown.runStarts;
    settings.lods = o.lods;
    settings.lodEveryTube = o.lodEveryTube;
    settings.impostor = o.impostor;
    settings.compress = o.compress;
    settings.quantize = o.quantize;
    settings.lodFiles = o.lodFiles;
    settings.windColors = o.windColors;
    settings.sharedCaps = o.sharedCaps;
    settings.flatCaps = o.flatCaps;
    settings.textures = !o.noTextures;
    settings.tangents = !o.noTangents;
    settings.height = o.height;
    settings.scale = o.scale;
    settings.frames = o.growFrames;
    settings.fps = o.fps;
    settings.windLoop = o.windLoop;
    settings.windStrength = o.windStrength;
    settings.instances = grown.instances;
    settings.forestWalks = grown.forestWalks;
    settings.provenance = grown.provenance.record(recordOptions(o)).dump();
    return settings;
}

bool exportScene(const std::vector<std::string>& files, const Options& o, const Grown& grown, Plugin& plugin,
                 ExportModel* shared, std::vector<std::string>* written) {
    const ExportSettings settings = exportSettings(o, grown);
    // One model for every file (and the preview, when it is shared).
    std::unique_ptr<ExportModel> own;
    if (!shared && !files.empty()) {
        try {
            own = std::make_unique<ExportModel>(verdixhost::scene(), settings);
        } catch (const std::bad_alloc&) {
            for (const std::string& file : files) hostMessage("cannot write " + file + ": out of memory");
            return false;
        }
    }
    ExportModel* model = shared ? shared : own.get();
    if (model && !files.empty() && !finiteSize(*model)) {
        for (const std::string& file : files) hostMessage("cannot write " + file + ": " + kNotFinite);
        return false;
    }
    // The billboards' atlases, drawn once for the glTF files that hold them.
    std::string billboards;
    bool gltf = false;
    for (const std::string& file : files) gltf = gltf || extensionOf(file) != ".obj";
    if (model && gltf && !model->impostors().empty() && model->impostors().front().png.empty() &&
        !drawImpostors(*model, !o.noTextures, billboards) && billboards.empty())
        billboards = "they could not be drawn";
    bool allWritten = true;
    // Every file is tried: one that cannot be written does not keep the
    // others from being made.
    for (const std::string& file : files) {
        std::string error;
        ExportResult result;
        if (plugin.longRun()) {
            const uint64_t before = OutputFile::bytesWritten();
            const SizeEstimate& foreseen = plugin.foreseen();
            plugin.progress().stage(
                "writing " + file, [before] { return OutputFile::bytesWritten() - before; },
                extensionOf(file) == ".obj" ? foreseen.objBytes : foreseen.glbBytes);
        }
        if (!billboards.empty() && extensionOf(file) != ".obj") {
            hostMessage("cannot write " + file + ": its billboards cannot be drawn: " + billboards);
            allWritten = false;
            continue;
        }
        const bool made = exportFile(*model, file, settings, error, &result);
        plugin.progress().stop();
        if (!made) {
            hostMessage(error);
            allWritten = false;
            continue;
        }
        if (written) written->push_back(file);
        hostMessage("wrote " + file + " " + summaryOf(result));
        const std::string format = formatNote(file, settings);
        if (!format.empty()) hostMessage(format);
        const std::string note = leftOutNote(result, file);
        if (!note.empty()) hostMessage(note);
    }
    return allWritten;
}

ExitCode writeOutputs(const Options& o, const Grown& grown, Plugin& plugin, bool wroteOwnFiles, ExitCode code,
                      const std::function<ExitCode()>& picture) {
    std::vector<std::string> files = o.outputs;
    // A script that writes its own files has no default one.
    if (files.empty() && o.preview.empty() && !wroteOwnFiles) files.push_back("plant.glb");
    // The files and the preview read one model of the scene; a preview
    // alone needs only the meshes and their triangles, not the plants,
    // unless it has textures (whose coordinates follow the branches).
    const bool plainPicture = !o.preview.empty() && !picture;
    std::unique_ptr<ExportModel> model;
    if (!files.empty() || (plainPicture && !o.noTextures)) {
        try {
            model = std::make_unique<ExportModel>(verdixhost::scene(), exportSettings(o, grown));
        } catch (const std::bad_alloc&) {
            // Each output then says so on its own.
        }
    }
    if (plainPicture && model && !files.empty() && !finiteSize(*model)) {
        // Refused with the files: the picture of such a plant shows nothing.
        exportScene(files, o, grown, plugin, model.get());
        hostMessage("cannot write " + o.preview + ": " + kNotFinite);
        return kExitExport;
    }
    PreviewDrawing preview(o);
    // Writing a file keeps one thread copying into the page cache while
    // the others mostly wait for it, so the picture is drawn beside the
    // files when there are processors for both and no file goes where it
    // does; its messages still come after theirs.
    const bool beside = plainPicture && model && !files.empty() && processorsAllowed() > 1 &&
                        apartFrom(o.preview, files, !o.noTextures) && preview.start(model.get());
    if (!exportScene(files, o, grown, plugin, model.get()) && code == kExitSuccess) code = kExitExport;
    if (!o.preview.empty() && picture) {
        const ExitCode drawn = picture();
        if (code == kExitSuccess) code = drawn;
    } else if (plainPicture) {
        if (beside)
            preview.finish();
        else
            preview.draw(model.get());
        if (!preview.drawn) {
            hostMessage(preview.error);
            if (code == kExitSuccess) code = kExitExport;
        } else {
            hostMessage("wrote " + o.preview);
            const std::string note = leftOutNote(preview.result, o.preview);
            if (!note.empty()) hostMessage(note);
        }
    }
    return code;
}

}  // namespace verdixcli
