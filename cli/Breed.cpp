// The session's breeding runs: a family of siblings (in this process, or in
// several), growing again what a file's provenance records, and merging the
// indexes of a family grown in parts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "LsystemFiles.h"
#include "Session.h"
#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "output/OutputFile.h"
#include "preview/Preview.h"
#include "preview/PreviewGif.h"
#include "sheet/Sheet.h"

// Grows plants by handing argument words to runVerdix, then exports, draws or indexes what the
// host scene holds. The scene, runStarts_ and provenance_ carry over from one growth to the next,
// so they are cleared where a plant must stand alone. A family is grown either in a loop here or
// by starting this program once per sibling with --only, whose part indexes are then merged.
// Sheets are drawn from index entries alone, by growing each sibling again from its seed. A growth
// in frames has an order to keep: runGrowth leaves its frame files in growthFiles_, and drawGrowth
// reads and then deletes them.
extern char** environ;

namespace verdixcli {

namespace {

// Nine significant digits are enough to read back the same float: 0.1f gives 0.100000001, which
// parses to the same value.
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

bool readJson(const std::string& path, nlohmann::json& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the index " + path;
        return false;
    }
    // The last two arguments mean no callback and no exceptions: text that does not parse gives a
    // discarded value, which the test below turns into an error.
    out = nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                                nullptr, false);
    if (out.is_discarded()) {
        error = path + " is not JSON";
        return false;
    }
    return true;
}

bool writeJson(const std::string& path, const nlohmann::json& doc, std::string& error) {
    OutputFile out(path);
    if (!out.open(error)) return false;
    out.write(doc.dump(2));
    out.put('\n');
    return out.commit(error);
}

// The bounds of the scene's exported points, false when it has none.
bool sceneBounds(float min[3], float max[3]) { return ExportScene(verdixhost::scene()).bounds(min, max); }

}  // namespace

// Writes out as command-line words just the options that are set, so 3 levels of detail at scale 1
// give "--lod 3" and no --scale. runRegrow copies this same set of fields out of recorded options,
// so a new shaping option needs a place in both.
std::vector<std::string> Session::shapingOptions() const {
    std::vector<std::string> o;
    if (options_.keepNodes) o.push_back("--keep-nodes");
    if (options_.sharedCaps) o.push_back("--shared-caps");
    if (options_.flatCaps) o.push_back("--flat-caps");
    if (options_.lods > 1) o.insert(o.end(), {"--lod", std::to_string(options_.lods)});
    if (options_.lodFiles) o.push_back("--lod-files");
    if (options_.quantize) o.push_back("--quantize");
    if (options_.windColors) o.push_back("--wind-colors");
    if (options_.height > 0) o.insert(o.end(), {"--height", number(options_.height)});
    if (options_.scale != 1) o.insert(o.end(), {"--scale", number(options_.scale)});
    // For both limits 0 means none was given, and nothing is written.
    if (options_.maxStringSymbols) o.insert(o.end(), {"--max-string", std::to_string(options_.maxStringSymbols)});
    if (options_.maxScenePoints) o.insert(o.end(), {"--max-points", std::to_string(options_.maxScenePoints)});
    return o;
}

// Of several L-system files the last one that carries a lineage counts; a later file without one
// does not hide it. With no such file the result has present false, which the callers test.
Lineage Session::sourceLineage() const {
    MArgList list;
    for (const std::string& a : options_.verdixArgs) list.addArg(a.c_str(), false);
    Lineage found;
    for (const std::string& file : lsystemFilesOf(list)) {
        const Lineage l = readLineage(file);
        if (l.present) found = l;
    }
    return found;
}

// Gives the lineage a plant grown by this command line would carry. The generation is one more
// than the source's, so a file of generation 2 gives 3, and a source without a lineage gives 1.
// The parent is the stem of the last file even when that file has no lineage. runFamily replaces
// the seed with each sibling's own.
Lineage Session::lineageOfRun() const {
    Lineage lineage;
    lineage.present = true;
    lineage.seed = options_.seed;
    const Lineage source = sourceLineage();
    lineage.generation = source.present ? source.generation + 1 : 1;
    MArgList list;
    for (const std::string& a : options_.verdixArgs) list.addArg(a.c_str(), false);
    const std::vector<std::string> files = lsystemFilesOf(list);
    if (!files.empty()) {
        lineage.parent = std::filesystem::path(files.back()).stem().string();
    } else {
        // The species the command grows: the last -t, or species 0.
        std::string species = "0";
        // Stops one short of the end, so a -t with nothing after it is not read past. "-t 2 -t 5"
        // gives "species 5".
        for (size_t i = 0; i + 1 < options_.verdixArgs.size(); ++i)
            if (options_.verdixArgs[i] == "-t") species = options_.verdixArgs[i + 1];
        lineage.parent = "species " + species;
    }
    return lineage;
}

// Grows, exports and saves the siblings one after another, then writes their index. A sibling that
// cannot be grown is reported and left out of the index, and the rest go on. The exit code is
// kExitCommandFailed if any growth failed; an export failure sets it only while it is still
// success.
ExitCode Session::runFamily() {
    // The first output names the family, and the others add only their extension: a.glb with b.obj
    // writes each sibling under names made from a, in both formats.
    const std::string base = options_.outputs.empty() ? "family" : withoutExtension(options_.outputs.front());
    std::vector<std::string> formats;
    for (const std::string& out : options_.outputs) formats.push_back(extensionOf(out));
    if (formats.empty()) formats.push_back(".glb");
    const Lineage parent = sourceLineage();
    Lineage child = lineageOfRun();
    // A seed given on the command line comes first, then the seed in the source file's lineage,
    // then 1. The choice is written into the index, from which the siblings' seeds can be worked
    // out again.
    const uint64_t familySeed = options_.seeded ? options_.seed : parent.present ? parent.seed : 1;
    const std::vector<std::string> args = siblingCommand();
    std::vector<Word> words;
    for (const std::string& a : args) words.push_back({a, false});

    nlohmann::json family = {{"family",
                              {{"seed", familySeed},
                               {"siblings", options_.family},
                               {"parent", child.parent},
                               {"generation", child.generation},
                               {"command", args}}}};
    std::vector<nlohmann::json> siblings;
    ExitCode code = kExitSuccess;
    // With --only K the loop runs once, for K, but the family's size still goes into the names and
    // the index, so that the part fits its family.
    const unsigned first = options_.only ? options_.only : 1, last = options_.only ? options_.only : options_.family;
    for (unsigned k = first; k <= last; ++k) {
        // Without this the export of sibling k would also hold the meshes of those before it.
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        provenance_ = Provenance();
        const uint64_t seed = siblingSeedOf(familySeed, k);
        seedNextCommand(seed);
        if (!runVerdix(words)) {
            hostMessage("sibling " + std::to_string(k) + " could not be grown");
            code = kExitCommandFailed;
            continue;
        }
        const std::string name = siblingBase(base, k, options_.family);
        std::vector<std::string> files;
        for (const std::string& format : formats) files.push_back(name + format);
        if (!exportScene(files) && code == kExitSuccess) code = kExitExport;
        // Only the seed differs from sibling to sibling; parent and generation were settled before
        // the loop.
        child.seed = seed;
        std::string error;
        if (saveLineage(name + ".lsys", lastLSystem_, child, error)) {
            files.push_back(name + ".lsys");
        } else {
            hostMessage(error);
            if (code == kExitSuccess) code = kExitExport;
        }
        // The index names files without their directory, so it stays right when moved along with
        // them.
        for (std::string& f : files) f = std::filesystem::path(f).filename().string();
        siblings.push_back(siblingEntry(k, seed, lastSummary_, files));
    }
    // A single sibling's index takes the sibling's own name. runFamilyInProcesses builds the same
    // names to find the parts, so the two must agree.
    const std::string indexPath =
        options_.only ? siblingBase(base, options_.only, options_.family) + ".json" : base + ".json";
    std::string error;
    if (!writeJson(indexPath, familyIndex(family, siblings), error)) {
        hostMessage(error);
        if (code == kExitSuccess) code = kExitExport;
    } else {
        hostMessage("wrote " + indexPath);
    }
    if (!options_.sheets.empty() && code == kExitSuccess) code = drawSheets(siblings);
    return code;
}

// runFamily and drawSheets both take their arguments from here. If they differed, the siblings
// grown again for a sheet would not be the ones in the index.
std::vector<std::string> Session::siblingCommand() const {
    // The flags given, mutated 3 times unless -m says otherwise.
    std::vector<std::string> args = options_.verdixArgs;
    bool mutates = false;
    for (const std::string& a : args) mutates = mutates || a == "-m";
    if (!mutates) args.insert(args.end(), {"-m", "3"});
    return args;
}

// Draws every sheet asked for from the index entries, of which it reads the sibling number, seed
// and mutation. An .html sheet points at the siblings' .glb files; any other name is written as a
// PNG. A sheet that fails sets kExitExport, and the next ones are still tried.
ExitCode Session::drawSheets(const std::vector<nlohmann::json>& siblings) {
    const std::string base = options_.outputs.empty() ? "family" : withoutExtension(options_.outputs.front());
    // No output at all counts as .glb, since runFamily falls back to that format.
    bool glb = options_.outputs.empty();
    for (const std::string& out : options_.outputs) glb = glb || extensionOf(out) == ".glb";
    std::vector<Word> words;
    for (const std::string& a : siblingCommand()) words.push_back({a, false});
    // With an empty base the name begins at its separator, as in fam-K, and substr(1) takes that
    // off to leave the number.
    auto label = [&](const nlohmann::json& s) {
        return siblingBase("", s["sibling"].get<unsigned>(), options_.family).substr(1) + "  " +
               s["mutation"].get<std::string>();
    };
    // Grows sibling s again from its seed.
    auto regrow = [&](const nlohmann::json& s) {
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        seedNextCommand(s["seed"].get<uint64_t>());
        return runVerdix(words);
    };
    ExitCode code = kExitSuccess;
    for (const std::string& sheet : options_.sheets) {
        std::string error;
        bool ok = true;
        if (extensionOf(sheet) == ".html") {
            std::vector<HtmlTile> tiles;
            for (const nlohmann::json& s : siblings) {
                const std::string name = siblingBase(base, s["sibling"].get<unsigned>(), options_.family);
                const std::string file = std::filesystem::path(name).filename().string();
                // The tile's command breeds the next generation: the sibling's .lsys is the
                // source, the family has the same size, and the output is named after the sibling
                // with "-next". It uses the bare file name, while the .glb path keeps its
                // directory.
                tiles.push_back({name + ".glb", label(s),
                                 "verdix -f " + file + ".lsys --family " + std::to_string(options_.family) + " -o " +
                                     file + "-next.glb"});
            }
            if (!glb) {
                ok = false;
                error = "cannot write " + sheet + ": the page shows the siblings' .glb files; write them with -o " +
                        base + ".glb";
            } else {
                ok = writeSheetHtml(tiles, sheet, error);
            }
        } else {
            // One frame for every tile, the box that holds every sibling: the
            // siblings are grown again from their seeds, to measure and to draw.
            float frameMin[3] = {INFINITY, INFINITY, INFINITY}, frameMax[3] = {-INFINITY, -INFINITY, -INFINITY};
            // Starting from infinities, the first sibling measured sets the box and later ones
            // only widen it. A sibling that does not grow, or has no points, adds nothing.
            for (const nlohmann::json& s : siblings) {
                float min[3], max[3];
                if (!regrow(s) || !sceneBounds(min, max)) continue;
                for (int a = 0; a < 3; ++a) {
                    frameMin[a] = std::min(frameMin[a], min[a]);
                    frameMax[a] = std::max(frameMax[a], max[a]);
                }
            }
            std::vector<SheetTile> tiles;
            // No tile can be drawn until the shared box is complete, and the scene keeps one
            // sibling at a time, so a PNG sheet costs two growths per sibling.
            for (const nlohmann::json& s : siblings) {
                SheetTile tile;
                tile.width = tile.height = 320;
                tile.label = label(s);
                regrow(s);
                if (!renderPreviewPixels(verdixhost::scene(), tile.width, tile.height, frameMin, frameMax, tile.rgb,
                                         error, options_.sharedCaps)) {
                    ok = false;
                    break;
                }
                tiles.push_back(std::move(tile));
            }
            // A tile that failed has cleared ok, so an incomplete sheet is not written.
            ok = ok && writeSheetPng(tiles, sheet, error);
        }
        if (ok) {
            hostMessage("wrote " + sheet);
        } else {
            hostMessage(error);
            code = kExitExport;
        }
    }
    return code;
}

// Returns the exit code of the first child seen to fail. In that case it returns before the merge,
// and the part indexes already written stay on disk.
ExitCode Session::runFamilyInProcesses() {
    // Each sibling in a process of its own (--only K), jobs at a time; then
    // their indexes are merged into the family's.
    char self[4096];
    // readlink does not end the path with a NUL, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        hostMessage("cannot find this program to start the siblings' processes");
        return kExitUsage;
    }
    self[n] = '\0';
    const std::string base = options_.outputs.empty() ? "family" : withoutExtension(options_.outputs.front());
    std::vector<std::string> common;
    for (size_t i = 0; i < options_.argv.size(); ++i) {
        const std::string& a = options_.argv[i];
        // A child must not start processes of its own or draw the sheets, so both options are
        // dropped. Here the value is a word of its own and is skipped too: "--jobs 4 -t 2" leaves
        // "-t 2". The form with "=" is a single word.
        if (a == "--jobs" || a == "--sheet") {
            ++i;
            continue;
        }
        if (a.rfind("--jobs=", 0) == 0 || a.rfind("--sheet=", 0) == 0) continue;
        common.push_back(a);
    }
    ExitCode code = kExitSuccess;
    std::vector<pid_t> running;
    // Blocks until some child ends, whichever it is, and frees its place in running. A child ended
    // by a signal has no exit status and counts as kExitCommandFailed. Once a failure is kept,
    // later ones do not replace it.
    auto reap = [&]() {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done <= 0) return;
        running.erase(std::remove(running.begin(), running.end(), done), running.end());
        const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : kExitCommandFailed;
        if (exit != 0 && code == kExitSuccess) code = static_cast<ExitCode>(exit);
    };
    for (unsigned k = 1; k <= options_.family; ++k) {
        while (running.size() >= options_.jobs) reap();
        // --only goes before any lone "--", after which all is Verdix's.
        std::vector<std::string> args = {self, "--only", std::to_string(k)};
        args.insert(args.end(), common.begin(), common.end());
        // These pointers lead into the strings of args, which must stay unchanged until
        // posix_spawn has returned. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Text still buffered here comes out before anything the child prints.
        std::fflush(stdout);
        if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
            hostMessage("cannot start the process of sibling " + std::to_string(k));
            // No further siblings are started, but those already running are still waited for
            // below.
            code = kExitCommandFailed;
            break;
        }
        running.push_back(pid);
    }
    while (!running.empty()) reap();
    if (code != kExitSuccess) return code;
    // The first entry is the file mergeIndexFiles writes; the rest are the parts it reads. The
    // removal below starts at 1 for that reason, and runs only once the merged index is written.
    std::vector<std::string> parts = {base + ".json"};
    for (unsigned k = 1; k <= options_.family; ++k) parts.push_back(siblingBase(base, k, options_.family) + ".json");
    code = mergeIndexFiles(parts);
    if (code == kExitSuccess)
        for (size_t i = 1; i < parts.size(); ++i) std::remove(parts[i].c_str());
    if (code == kExitSuccess && !options_.sheets.empty()) {
        // The sheets need every sibling at hand: drawn here, grown again.
        nlohmann::json index;
        std::string error;
        if (!readJson(parts[0], index, error)) {
            hostMessage(error);
            return kExitExport;
        }
        // The children did the growing, so the plug-in is loaded here only when there are sheets
        // to draw.
        if (!load()) return kExitPlugin;
        code = drawSheets(index["siblings"].get<std::vector<nlohmann::json>>());
    }
    return code;
}

// Merges files[1] onwards into files[0], so the list must have at least one entry. Nothing is
// written until every part has been read and the merge has succeeded. A part that cannot be read
// or merged gives kExitUsage, a failed write kExitExport.
ExitCode Session::mergeIndexFiles(const std::vector<std::string>& files) {
    std::vector<nlohmann::json> parts;
    std::string error;
    for (size_t i = 1; i < files.size(); ++i) {
        nlohmann::json part;
        if (!readJson(files[i], part, error)) {
            hostMessage(error);
            return kExitUsage;
        }
        parts.push_back(std::move(part));
    }
    nlohmann::json merged;
    if (!mergeIndexes(parts, merged, error)) {
        hostMessage(error);
        return kExitUsage;
    }
    if (!writeJson(files[0], merged, error)) {
        hostMessage(error);
        return kExitExport;
    }
    hostMessage("wrote " + files[0] + " (" + std::to_string(merged["siblings"].size()) + " siblings)");
    return kExitSuccess;
}

// Runs the recorded commands again in their order and stops at the first that fails. The temporary
// directory is removed in either case.
ExitCode Session::runRegrow(const nlohmann::json& provenance) {
    // The options that shaped the files come from the provenance; where
    // they are written, from this command line.
    std::vector<std::string> recorded = provenance.value("options", std::vector<std::string>());
    // "verdix" fills the place of the program's name. The other pointers lead into recorded, which
    // must not change before parseOptions returns.
    std::vector<const char*> argv = {"verdix"};
    for (const std::string& a : recorded) argv.push_back(a.c_str());
    Options shaping;
    std::string error;
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), shaping, error)) {
        hostMessage(options_.regrow + ": its recorded options do not read: " + error);
        return kExitUsage;
    }
    // These are plain assignments, so a recorded default wins as well: a --height given now is
    // dropped when the provenance records none. Only flat caps and quantizing also look at this
    // command line.
    options_.keepNodes = shaping.keepNodes;
    options_.sharedCaps = shaping.sharedCaps;
    // Files from before glTF shared caps by default record no caps; their
    // caps come back with --flat-caps on this command line.
    options_.flatCaps = shaping.flatCaps || (options_.flatCaps && !shaping.sharedCaps);
    options_.lods = shaping.lods;
    options_.lodFiles = shaping.lodFiles;
    options_.windColors = shaping.windColors;
    // Files from before glTF vertices were floats by default record no
    // --quantize; their layout comes back with --quantize on this command
    // line.
    options_.quantize = shaping.quantize || options_.quantize;
    options_.height = shaping.height;
    options_.scale = shaping.scale;
    options_.maxStringSymbols = shaping.maxStringSymbols;
    options_.maxScenePoints = shaping.maxScenePoints;
    // A limit of 0 leaves the scene's own limit as it is.
    if (options_.maxScenePoints) verdixhost::scene().setPointLimit(options_.maxScenePoints);
    applyLimits();
    replaying_ = true;
    // A seed still waiting from this command line must not go to the first replayed command; the
    // seeds come from the records.
    seedPending_ = false;
    // L-system files are grown from the texts the provenance kept of them.
    const std::filesystem::path temporary =
        std::filesystem::temp_directory_path() / ("verdix-regrow-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(temporary, ec);
    ExitCode code = kExitSuccess;
    unsigned count = 0;
    for (const nlohmann::json& command : provenance.value("commands", nlohmann::json::array())) {
        // An entry without arguments is some other host line, replayed as text.
        if (!command.contains("arguments")) {
            if (!runLine(command.value("line", ""))) code = kExitCommandFailed;
            // Set again after a loadPlugin line, so that the commands after it run as replayed
            // ones whatever the load did to the flag.
            if (command.value("line", "").rfind("loadPlugin", 0) == 0) replaying_ = true;
            if (code != kExitSuccess) break;
            continue;
        }
        const std::vector<std::string> args = command["arguments"].get<std::vector<std::string>>();
        MArgList list;
        for (const std::string& a : args) list.addArg(a.c_str(), false);
        const std::vector<std::string> files = lsystemFilesOf(list);
        std::vector<Word> words;
        for (size_t i = 0; i < args.size(); ++i) {
            // A word is a file only when it follows -f and lsystemFilesOf lists it too; every
            // other word is passed on as it is.
            const bool file =
                i > 0 && args[i - 1] == "-f" && std::find(files.begin(), files.end(), args[i]) != files.end();
            if (!file) {
                words.push_back({args[i], false});
                continue;
            }
            // The count runs over all commands, so each file gets a name of its own:
            // source-1.lsys, source-2.lsys. The stream closes at the end of this turn of the loop,
            // before runVerdix reads the file.
            const std::string path = (temporary / ("source-" + std::to_string(++count) + ".lsys")).string();
            std::ofstream out(path, std::ios::binary);
            out << command.value("lsystem as read", "");
            words.push_back({path, true});
        }
        if (command.contains("seed")) seedNextCommand(command["seed"].get<uint64_t>());
        // The original arguments go along beside the words, which hold temporary paths that are
        // gone after this run.
        if (!runVerdix(words, &args)) {
            code = kExitCommandFailed;
            break;
        }
    }
    std::filesystem::remove_all(temporary, ec);
    return code;
}

// Grows the plant once to get its L-system as text, then once per frame with the recursion line
// rewritten to a rising depth. The frames' files are left for drawGrowth only when a preview is
// asked for and every frame grew.
ExitCode Session::runGrowth() {
    // The L-system as the command reads it, from a first growth.
    std::vector<Word> words;
    for (const std::string& a : options_.verdixArgs) words.push_back({a, false});
    if (!runVerdix(words)) return kExitCommandFailed;
    const std::string source = hooksFound_ ? hooks_.lastLSystemAsRead() : "";
    // Its recursion line: the first line that is not a comment.
    size_t line = 0;
    // Only blanks and tabs are skipped, so on an empty line first equals end and the search goes
    // on. In "# fern", an empty line, then " 5", it stops with line at the start of " 5". A last
    // line without a newline counts as not found, as the text after the recursion line is needed
    // below.
    for (;;) {
        const size_t end = source.find('\n', line);
        const size_t first = source.find_first_not_of(" \t", line);
        if (first == std::string::npos || end == std::string::npos) {
            hostMessage("the plug-in kept no L-system to grow in frames");
            return kExitCommandFailed;
        }
        if (source[first] != '#' && first < end) break;
        line = end + 1;
    }
    const size_t lineEnd = source.find('\n', line);
    float recursion = 0;
    // Written as a negated comparison so that NaN is refused along with negative numbers.
    if (std::sscanf(source.c_str() + line, "%f", &recursion) != 1 || !(recursion >= 0)) {
        hostMessage("the L-system's recursion does not read as a number");
        return kExitCommandFailed;
    }
    // The first growth served only to read the L-system; its meshes and records must not mix with
    // the frames'.
    verdixhost::scene().clearMeshes();
    runStarts_.clear();
    provenance_ = Provenance();
    // The process id keeps runs going on at the same time out of each other's files.
    const std::filesystem::path temporary =
        std::filesystem::temp_directory_path() / ("verdix-growth-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::create_directories(temporary, ec);
    ExitCode code = kExitSuccess;
    const unsigned frames = options_.growFrames;
    for (unsigned f = 0; f < frames; ++f) {
        // Each frame from a fresh module and the host's random numbers at
        // their start, as a run of its own: the last frame is the plain run.
        if (!unload() || !load()) {
            code = kExitPlugin;
            break;
        }
        verdixhost::resetHostRandom();
        std::string text = source;
        // The last frame keeps the source text untouched, its depth spelled as it was. This also
        // keeps a single frame from dividing by zero below.
        if (f + 1 < frames) {
            char depth[32];
            // Depth rises evenly from 0: for recursion 5 in 11 frames, frame 0 gets 0.000000 and
            // frame 5 gets 2.500000.
            std::snprintf(depth, sizeof depth, "%.6f", static_cast<double>(recursion) * f / (frames - 1));
            text = source.substr(0, line) + depth + source.substr(lineEnd);
        }
        const std::string path = (temporary / ("frame-" + std::to_string(f) + ".lsys")).string();
        // The unnamed stream is closed at the end of this statement, so the file is complete when
        // runVerdix reads it.
        std::ofstream(path, std::ios::binary) << text;
        // The frame's L-system loaded last replaces what the flags loaded.
        std::vector<Word> frame = words;
        frame.push_back({"-f", false});
        frame.push_back({path, true});
        // What is passed on for the record is the user's own arguments with the frame's place,
        // such as "--frame 3/10", and not the temporary path.
        std::vector<std::string> recorded = options_.verdixArgs;
        recorded.insert(recorded.end(), {"--frame", std::to_string(f + 1) + "/" + std::to_string(frames)});
        if (!runVerdix(frame, &recorded)) {
            code = kExitCommandFailed;
            break;
        }
        growthFiles_.push_back(path);
    }
    if (code != kExitSuccess || options_.preview.empty()) {
        std::filesystem::remove_all(temporary, ec);
        growthFiles_.clear();
    }
    return code;
}

// Grows the frames of runGrowth again, one at a time, for the preview: a .png shows the last, any
// other name gets an animation of all. It has to run after runGrowth, which fills growthFiles_,
// and it deletes those files when done.
ExitCode Session::drawGrowth() {
    std::vector<Word> words;
    for (const std::string& a : options_.verdixArgs) words.push_back({a, false});
    const std::vector<std::string> files = growthFiles_;
    // Takes the same steps as a frame in runGrowth, so that the same plant comes out, and also
    // empties the scene, so that it stands there alone.
    auto grow = [&](const std::string& file) {
        if (!unload() || !load()) return false;
        verdixhost::resetHostRandom();
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        std::vector<Word> frame = words;
        frame.push_back({"-f", false});
        frame.push_back({file, true});
        return runVerdix(frame);
    };
    ExitCode code = kExitSuccess;
    std::string error;
    const unsigned width = options_.previewWidth, height = options_.previewHeight;
    if (files.empty()) {
        error = "cannot write " + options_.preview + ": no frame grew";
    } else if (extensionOf(options_.preview) == ".png") {
        // The picture of the plant as it ends.
        PreviewSettings preview{width, height, options_.sharedCaps};
        if (grow(files.back()) && renderPreview(verdixhost::scene(), options_.preview, preview, error)) error.clear();
    } else {
        // Every frame in the box of the last, the largest, so the plant
        // grows in the picture.
        float min[3], max[3];
        // The last frame is grown first to measure the box, and once more when its turn comes in
        // the loop.
        if (grow(files.back()) && sceneBounds(min, max)) {
            std::vector<std::vector<unsigned char>> frames;
            for (const std::string& file : files) {
                // The slot is added before the frame grows, so a failure in the last frame still
                // leaves as many frames as files. That is why the test before writeGif looks at
                // error as well as at the count.
                frames.emplace_back();
                if (!grow(file) || !renderPreviewPixels(verdixhost::scene(), width, height, min, max, frames.back(),
                                                        error, options_.sharedCaps)) {
                    if (error.empty()) error = "a frame did not grow";
                    error = "cannot write " + options_.preview + ": " + error;
                    break;
                }
            }
            if (frames.size() == files.size() && error.empty() &&
                writeGif(frames, width, height, options_.fps, options_.preview, error))
                error.clear();
        } else {
            error = "cannot write " + options_.preview + ": the plant's last frame has nothing to draw";
        }
    }
    if (!error.empty()) {
        hostMessage(error);
        code = kExitExport;
    } else {
        hostMessage("wrote " + options_.preview);
    }
    std::error_code ec;
    // All frames lie in one temporary directory, so the first file's parent is the whole of it.
    // With no files there is no first one to ask.
    if (!files.empty()) std::filesystem::remove_all(std::filesystem::path(files.front()).parent_path(), ec);
    growthFiles_.clear();
    return code;
}

}  // namespace verdixcli
