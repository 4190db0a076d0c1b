// A growth animation: the command's plant at recursions from 0 to its own,
// one frame a plant, each grown in a fresh module as a run of its own.
#include <verdixhost/Scene.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "export/ExportGeometry.h"
#include "modes/Modes.h"
#include "output/OutputFile.h"
#include "output/Scratch.h"
#include "preview/Preview.h"
#include "preview/PreviewGif.h"

namespace verdixcli {

Outcome runGrowth(const Options& o, Plugin& plugin) {
    Outcome outcome;
    // The L-system as the command reads it, from a first growth.
    std::vector<Word> words;
    for (const std::string& a : o.verdixArgs) words.push_back({a, false});
    {
        Grown first;
        const CommandResult result = plugin.run(words, first);
        if (!result.ok) {
            outcome.code = kExitCommandFailed;
            outcome.unreadableSource = result.unreadableSource;
            return outcome;
        }
        const std::string& source = result.asRead;
        // Its recursion line: the first line that is not a comment.
        size_t line = 0;
        for (;;) {
            const size_t end = source.find('\n', line);
            const size_t start = source.find_first_not_of(" \t", line);
            if (start == std::string::npos || end == std::string::npos) {
                hostMessage("the plug-in kept no L-system to grow in frames");
                outcome.code = kExitCommandFailed;
                return outcome;
            }
            if (source[start] != '#' && start < end) break;
            line = end + 1;
        }
        const size_t lineEnd = source.find('\n', line);
        float recursion = 0;
        if (std::sscanf(source.c_str() + line, "%f", &recursion) != 1 || !(recursion >= 0)) {
            hostMessage("the L-system's recursion does not read as a number");
            outcome.code = kExitCommandFailed;
            return outcome;
        }
        verdixhost::scene().clearMeshes();
        const std::string scratch = scratchFolder("growth");
        if (scratch.empty()) {
            hostMessage(std::string("cannot make a scratch folder for the growth's frames: ") + std::strerror(errno));
            outcome.code = kExitCommandFailed;
            return outcome;
        }
        const unsigned frames = o.growFrames;
        for (unsigned f = 0; f < frames; ++f) {
            // Each frame from a fresh module and the host's random numbers
            // at their start, as a run of its own: the last frame is the
            // plain run.
            if (!plugin.unload() || !plugin.load()) {
                outcome.code = kExitPlugin;
                break;
            }
            verdixhost::resetHostRandom();
            std::string text = source;
            if (f + 1 < frames) {
                char depth[32];
                std::snprintf(depth, sizeof depth, "%.6f", static_cast<double>(recursion) * f / (frames - 1));
                text = source.substr(0, line) + depth + source.substr(lineEnd);
            }
            const std::string path = scratch + "/frame-" + std::to_string(f) + ".lsys";
            std::ofstream(path, std::ios::binary) << text;
            // The frame's L-system loaded last replaces what the flags loaded.
            std::vector<Word> frame = words;
            frame.push_back({"-f", false});
            frame.push_back({path, true});
            std::vector<std::string> recorded = o.verdixArgs;
            recorded.insert(recorded.end(), {"--frame", std::to_string(f + 1) + "/" + std::to_string(frames)});
            const CommandResult grown = plugin.run(frame, outcome.grown, &recorded);
            outcome.lsystem = grown.lsystem;
            if (!grown.ok) {
                outcome.code = kExitCommandFailed;
                break;
            }
            outcome.frames.push_back({frame, false, 0});
        }
        keepFramesForPicture(o, scratch, outcome);
    }
    return outcome;
}

void keepFramesForPicture(const Options& o, const std::string& scratch, Outcome& outcome) {
    if (outcome.code == kExitSuccess && !outcome.frames.empty() && !o.preview.empty()) {
        outcome.scratch = scratch;
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    outcome.frames.clear();
}

namespace {
// The bounds of the scene's exported points, false when it has none.
bool sceneBounds(float min[3], float max[3]) { return ExportScene(verdixhost::scene()).bounds(min, max); }
}  // namespace

ExitCode drawGrowth(const Options& o, Plugin& plugin, const Outcome& growth) {
    const std::vector<GrowthFrame>& frames = growth.frames;
    auto grow = [&](const GrowthFrame& frame) {
        if (!plugin.unload() || !plugin.load()) return false;
        verdixhost::resetHostRandom();
        Grown grown;
        grown.clearScene();
        if (frame.seeded) plugin.seedNext(frame.seed);
        return plugin.run(frame.words, grown).ok;
    };
    ExitCode code = kExitSuccess;
    std::string error;
    const unsigned width = o.previewWidth, height = o.previewHeight;
    if (frames.empty()) {
        error = "cannot write " + o.preview + ": no frame grew";
    } else if (extensionOf(o.preview) == ".png") {
        // The picture of the plant as it ends.
        PreviewSettings preview{width, height, o.sharedCaps};
        if (grow(frames.back()) && renderPreview(verdixhost::scene(), o.preview, preview, error)) error.clear();
    } else {
        // Every frame in the box of the last, the largest, so the plant
        // grows in the picture.
        float min[3], max[3];
        if (grow(frames.back()) && sceneBounds(min, max)) {
            std::vector<std::vector<unsigned char>> pictures;
            for (const GrowthFrame& frame : frames) {
                pictures.emplace_back();
                if (!grow(frame) || !renderPreviewPixels(verdixhost::scene(), width, height, min, max, pictures.back(),
                                                         error, o.sharedCaps, !o.noTextures)) {
                    if (error.empty()) error = "a frame did not grow";
                    error = "cannot write " + o.preview + ": " + error;
                    break;
                }
            }
            if (pictures.size() == frames.size() && error.empty() &&
                writeGif(pictures, width, height, o.fps, o.preview, error))
                error.clear();
        } else {
            error = "cannot write " + o.preview + ": the plant's last frame has nothing to draw";
        }
    }
    if (!error.empty()) {
        hostMessage(error);
        code = kExitExport;
    } else {
        hostMessage("wrote " + o.preview);
    }
    std::error_code ec;
    if (!growth.scratch.empty()) std::filesystem::remove_all(growth.scratch, ec);
    return code;
}

}  // namespace verdixcli
