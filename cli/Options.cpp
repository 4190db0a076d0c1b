/*
 * Turns the host's command line into one Options record and refuses, with a message for the user,
 * values and combinations the host does not take. parseOptions walks the arguments once, fills the
 * record from the host options and sets the other arguments aside in their order for the Verdix
 * command. It judges a value on its own as it reads it, while checkRegrowOptions and checkOutputs
 * judge options against each other, which needs the complete record, so they are of use only after
 * parseOptions has returned true. The functions that can fail share one convention: false means
 * that error holds the message, and the first problem found is the one reported.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "output/OutputFile.h"

namespace verdixcli {

namespace {
// Reads a whole decimal number from 1 to the largest unsigned long long. Zero is refused here, so
// callers for which 0 is a real value (--seed, --port) treat it themselves. On failure value keeps
// what it held.
bool parseCount(const std::string& text, uint64_t& value) {
    // strtoull accepts a minus sign and wraps the number round, so "-1" would come back as the
    // largest value instead of failing.
    if (text.empty() || text[0] == '-') return false;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise make a good number fail.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The end pointer must have reached the terminator: "12k" stops at k, and "abc" stops where it
    // started, so both fail on the same test.
    if (errno != 0 || *end != '\0' || v == 0) return false;
    value = v;
    return true;
}

// A finite number above 0, read in the C locale as a whole word.
bool parseLength(const std::string& text, float& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // A word with no number in it leaves end at its start, so the test for the terminator below
    // refuses it as well as trailing letters: "2m" fails at m.
    const float v = std::strtof(text.c_str(), &end);
    // Written as !(v > 0) and not v <= 0 because strtof reads "nan", and every comparison with a
    // NaN is false. "inf" is above 0 and is stopped by isfinite.
    if (errno != 0 || *end != '\0' || !(v > 0) || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Splits at the first x and reads both sides as counts: "1024x768" gives 1024 and 768. "x768"
// fails on its empty left side and "1x2x3" on the right side "2x3". Both numbers are checked
// before either is stored, so a bad height does not leave a new width behind.
bool parseSize(const std::string& text, unsigned& width, unsigned& height) {
    size_t x = text.find('x');
    uint64_t w = 0, h = 0;
    // The missing x has to be tested first: npos + 1 wraps to 0, and the second substr would then
    // take the whole text for the height.
    if (x == std::string::npos || !parseCount(text.substr(0, x), w) || !parseCount(text.substr(x + 1), h) ||
        w > 16384 || h > 16384)
        return false;
    // The bound of 16384 has been checked on the 64-bit values, so the narrowing loses nothing,
    // and width times height (at most 268,435,456) still fits a 32-bit unsigned.
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}
}  // namespace

// One string literal, so the pointer stays valid for the whole run and nobody frees it. The ranges
// in the text (2 to 8 levels, 0.5 to 3600 seconds, 64 siblings a page) are typed by hand and
// enforced by parseOptions and checkOutputs: a changed limit has to be changed here and in its
// error message as well.
const char* usage() {
    return "Usage: verdix [host options] [Verdix flags ...]\n"
           "\n"
           "Loads the Verdix plug-in, runs one Verdix command with the flags given (or the\n"
           "commands of a script) and exports the plants grown to files.\n"
           "\n"
           "Host options (everything else is passed to Verdix unchanged; after a lone --\n"
           "every argument is). Each takes its value as --option VALUE or --option=VALUE:\n"
           "  --help                 show this text\n"
           "  --version              show the host and plug-in API versions\n"
           "  --plugin PATH          load the plug-in from PATH (default: Verdix.so beside\n"
           "                         this program)\n"
           "  --script FILE          run the commands of FILE (- for standard input), one a\n"
           "                         line: Verdix ..., loadPlugin [PATH], unloadPlugin,\n"
           "                         export FILE..., newScene (empties the scene of its\n"
           "                         meshes, so the next plant is exported on its own);\n"
           "                         blank lines and lines starting with //\n"
           "                         or # are skipped. A script with export lines of its\n"
           "                         own writes no default plant.glb\n"
           "  --journal FILE         write every command text the host receives to FILE\n"
           "  -o FILE, --out FILE    export the scene when the host ends; .glb, .gltf or\n"
           "                         .obj (with its .mtl); may be given several times\n"
           "                         (default without --out and --preview: plant.glb)\n"
           "  --keep-nodes           export one node per scene mesh, under a node for its\n"
           "                         plant, instead of one node per plant\n"
           "  --lod N                N levels of detail per plant (2 to 8), each with at most\n"
           "                         half the triangles of the one before: tubes with\n"
           "                         fewer sides by their radius (thin twigs fewest, the\n"
           "                         thinnest left out where that is not enough), leaves\n"
           "                         thinned; named <plant>_LOD0 ...\n"
           "  --impostor             one more level, after the others (level 1 alone): a\n"
           "                         billboard of three crossed cards showing the plant\n"
           "                         from their sides, drawn from one atlas with alpha;\n"
           "                         .glb and .gltf\n"
           "  --lod-every-tube       levels that keep every tube, with 5 sides at level 1\n"
           "                         and 3 after (as files of format version 3 and\n"
           "                         before have them)\n"
           "  --instances K          a forest (-g N ...) of K variants (1 to 10,000), its\n"
           "                         N trees (up to 10,000,000) placed as the plain\n"
           "                         forest's, each a copy of a variant turned and\n"
           "                         scaled a little (glTF: EXT_mesh_gpu_instancing)\n"
           "  --lod-files            with --lod: level 0 to the file named, each level\n"
           "                         after it to its own (tree_LOD1.glb, ...) for loaders\n"
           "                         that show every level of one file at once\n"
           "  --quantize             .glb and .gltf vertices in the compact layout of\n"
           "                         KHR_mesh_quantization (0.77 of the size), which the\n"
           "                         files then require; without it every attribute is a\n"
           "                         float and every loader reads it (assimp, Godot 3)\n"
           "  --wind-colors          the wind and hierarchy data also as vertex colours\n"
           "                         (COLOR_0: order-1 bend and phase, flutter weight and\n"
           "                         phase), for engines that keep no third UV set or\n"
           "                         custom attribute\n"
           "  --compress             .glb and .gltf buffers compressed without loss\n"
           "                         (EXT_meshopt_compression, 37 to 51% of the\n"
           "                         --quantize size, which it implies),\n"
           "                         for three.js, Babylon.js, Unity's glTFast\n"
           "                         and other loaders that read it; Blender 3.4 does not\n"
           "  --shared-caps          tubes whose caps use the side's vertices on their\n"
           "                         rings, the caps shaded like the side's rim instead of\n"
           "                         flat, in every file and the preview; .glb and .gltf\n"
           "                         files have them without it (24 vertices a tube\n"
           "                         instead of 44)\n"
           "  --flat-caps            .glb and .gltf files too give each cap its own\n"
           "                         vertices, a flat disc (a .glb of tubes 1.7 times as\n"
           "                         large)\n"
           "  --no-textures          plain materials, the palette's colours alone: no\n"
           "                         bark and leaf textures (which .glb and .gltf files\n"
           "                         hold, .obj files have beside them as PNG files, and\n"
           "                         the preview shows), leaf UVs fitted to 0..1\n"
           "  --no-tangents          .glb and .gltf bark without TANGENT (16 bytes a\n"
           "                         vertex, 4 quantized): viewers work out its normal\n"
           "                         map's frame themselves (three.js, Blender); the\n"
           "                         Khronos validator warns that they must\n"
           "  --height METRES        scale each plant about its base to this height\n"
           "  --scale S              multiply every exported coordinate by S (the scene's\n"
           "                         units are metres in the files)\n"
           "  --preview FILE.png     render a picture of the scene\n"
           "  --estimate             print what the run would make (the string's length,\n"
           "                         tubes, leaves, vertices, file sizes, memory, time),\n"
           "                         predicted after mutation, and grow nothing. Mutations\n"
           "                         foreseen to take more than a second (about 2 us each,\n"
           "                         so more than 500,000) are not run: their count and\n"
           "                         time are printed in place of the prediction. A run\n"
           "                         whose prediction passes a limit (--max-string,\n"
           "                         --max-points, a .glb's 4 GB, free memory) stops\n"
           "                         before the work with a message naming it, and the\n"
           "                         estimate names it the same way, with the option that\n"
           "                         raises it, and every limit the run would pass after;\n"
           "                         a run foreseen to take more than two seconds shows\n"
           "                         its progress on a terminal, as a long mutation does\n"
           "  --grow-frames N        an animation of the plant growing: N frames from\n"
           "                         recursion 0 to its own (fractions grow the youngest\n"
           "                         parts partly), shown in turn in one glTF file\n"
           "  --fps F                frames a second of that animation (default 24); with\n"
           "                         --preview FILE.gif the growth as an animated picture\n"
           "  --wind-loop SECONDS    bake the wind data's sway into .glb and .gltf files:\n"
           "                         morph targets and an animation \"wind\" of their\n"
           "                         weights looping over SECONDS (0.5 to 3600) that\n"
           "                         Blender and three.js play; the wind along +x\n"
           "  --wind-strength M      with --wind-loop: the lean of a plant's top in metres\n"
           "                         of the file (up to 1000; default 5% of its height)\n"
           "Breeding (docs/breeding.md):\n"
           "  --seed N               start the plug-in's random generators and the host's\n"
           "                         (forest places) from N: the same seed grows the same\n"
           "                         plant in any process, another seed another plant\n"
           "  --save-lsystem FILE    write the L-system as it stood after mutation, with\n"
           "                         its seed: growing FILE with -m 0 gives the same plant\n"
           "  --family N             grow N siblings of the L-system, each mutated its own\n"
           "                         way (-m 3 unless -m is given), as OUT-01.glb ... with\n"
           "                         OUT-01.lsys ... and the index OUT.json\n"
           "  --only K               grow sibling K of the family alone (the same files as\n"
           "                         in the whole run), with its own index OUT-K.json\n"
           "  --jobs J               grow the siblings in J processes at once (with\n"
           "                         --studio: at most J grows at once; default one a core)\n"
           "  --shard I/N            grow shard I of N of the family: siblings I, I+N,\n"
           "                         I+2N ... (the same files as in the whole run), with\n"
           "                         the part index OUT-shard-I-of-N.json\n"
           "  --sheet FILE           a contact sheet of the family: .png (one picture,\n"
           "                         tiles framed alike) or .html (a viewer per sibling),\n"
           "                         drawn from the siblings' .glb files\n"
           "  --sheet-page P         the sheets show page P of the family, 64 siblings a\n"
           "                         page (64P-63 to 64P), framed on the whole family\n"
           "  --merge-index OUT.json IN...\n"
           "                         merge the indexes of a family grown in parts: each IN\n"
           "                         an index (.json), a folder (its .json files) or a\n"
           "                         file listing indexes one a line; with --sheet, the\n"
           "                         merged family's sheets\n"
           "  --regrow FILE.glb      grow again what FILE was grown from (its provenance)\n"
           "                         and write it to the --out files\n"
           "Studio (docs/studio.md):\n"
           "  --studio DIR           serve the studio, a page to breed, look at and tune\n"
           "                         plants in the browser, keeping everything in DIR\n"
           "  --port N               its port (default 0: any free port)\n"

           "  --listen ADDR          the address it listens on (default 127.0.0.1)\n"
           "  --size WxH             size of the preview in pixels (default 1024x1024)\n"
           "  --quiet                silence the plug-in's narration on standard output\n"
           "  --max-string N         longest rewritten string, in symbols (default 1073741824)\n"
           "  --max-points N         most points the scene holds (default 200000000)\n"
           "  --max-mutations N      most mutations a plant file (--regrow) may ask for\n"
           "                         (default 30000000, about a minute); a typed -m runs\n"
           "                         as asked\n"
           "An output of a format the host does not write ends the run before anything\n"
           "grows (exit 2); one that cannot be written is found when it is written (exit\n"
           "4), and the other outputs are still made.\n"
           "\n"
           "Verdix flags (lengths in scene units, which the exports take as metres;\n"
           "angles in degrees; a later flag overrides an earlier one):\n"
           "  -t N                   grow built-in species N (0 to 15, taken modulo 16;\n"
           "                         default 0)\n"
           "  -f FILE                grow the L-system in FILE (docs/lsystem-format.md)\n"
           "  -m N                   mutate the L-system N times before growing (default 0)\n"
           "  -a ANGLE               turning angle of every turn that gives no angle of\n"
           "                         its own, in place of the L-system's (when above 0)\n"
           "  -b RATIO DEVIATION     random variation of step lengths: its scale (default\n"
           "                         0.5) and standard deviation (default 2)\n"
           "  -c RATIO DEVIATION     random variation of turning angles: its scale (default\n"
           "                         0.5) and standard deviation (default 2)\n"
           "  -h FACTOR              factor on the drawn steps F and Z (default 1)\n"
           "  -l FACTOR              factor on the moves f, g and z (default 1)\n"
           "  -g TREES DEPTH WIDTH   a forest of TREES plants (1: one plant at -p) placed\n"
           "                         at random on the ground over DEPTH along z by WIDTH\n"
           "                         along x (defaults 100 and 100)\n"
           "  -p X Y Z               where the plant starts (default 0 0 0); -x X, -y Y and\n"
           "                         -z Z set one coordinate\n"
           "  -r N                   accepted and unused\n"
           "A flag's value that is missing or of the wrong kind leaves the setting as it\n"
           "was; an argument that is no flag fails the command (exit 1).\n";
}

// Options are taken from left to right; for one that holds a single value the last one given wins,
// while --out, --sheet and --merge-index add to lists. It stops at the first bad option, and o
// then holds what was read up to there, so the record is not to be used after false.
bool parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    // Set by a lone --. From then on even -o and words that look like host options go to Verdix.
    bool hostOptionsEnded = false;
    // Keeps the arguments as typed, without the program's name. min(argc, 1) makes the range
    // empty, and not reversed, when argc is 0.
    o.argv.assign(argv + std::min(argc, 1), argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "-o FILE" is the short form of "--out FILE": Verdix has no -o flag.
        const bool shortOut = !hostOptionsEnded && arg == "-o";
        // What is no host option belongs to Verdix: words with one dash, such as -t, and bare
        // words, such as the 3 after it. The length test lets -- itself in here too, where it ends
        // the host options and is not passed on.
        if (!shortOut && (hostOptionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0)) {
            if (arg == "--")
                hostOptionsEnded = true;
            else
                o.verdixArgs.push_back(arg);
            // The argument is dealt with; the rest of the loop is for host options alone.
            continue;
        }
        // "--name=value" and "--name value" alike.
        const std::size_t equals = shortOut ? std::string::npos : arg.find('=');
        // Without an equals sign the count is npos, and substr then gives the whole word.
        // "--lod=3" gives "--lod", so both spellings meet the same comparisons below. Only the
        // first equals sign splits: "--out=a=b.glb" names the file a=b.glb.
        const std::string a = shortOut ? "--out" : arg.substr(0, equals);
        const bool inlineValue = equals != std::string::npos;
        // Fetches the option's value in either spelling. It captures i by reference and may step
        // it, so a branch must call it once only; a second call would take the argument after the
        // value.
        auto value = [&](std::string& into) {
            if (inlineValue) {
                into = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                // Stepping i here keeps the loop from reading the value again as an argument of
                // its own. The next argument is taken whatever it looks like, even when it starts
                // with two dashes.
                into = argv[++i];
            } else {
                error = "option " + arg + " needs a value";
                return false;
            }
            // Catches "--out=" as well as an empty argument. The branches below count on it:
            // --seed looks at v[0], and the checks afterwards read an empty string in the record
            // as an option that was not given.
            if (into.empty()) {
                error = "option " + a + " needs a value that is not empty";
                return false;
            }
            return true;
        };
        // For options that are on or off. A value after an equals sign is refused and not dropped,
        // so "--quiet=0" cannot turn on what it seems to turn off.
        auto flag = [&](bool& into) {
            if (inlineValue) {
                error = "option " + a + " takes no value";
                return false;
            }
            into = true;
            return true;
        };
        // Holds a value that still has to be parsed or added to a list; options that keep their
        // text as it is have value write into the record directly.
        std::string v;
        // --help and --version only set a flag and the walk goes on, so a mistake later on the
        // line is still reported as an error.
        if (a == "--help") {
            if (!flag(o.help)) return false;
        } else if (a == "--version") {
            if (!flag(o.version)) return false;
        } else if (a == "--quiet") {
            if (!flag(o.quiet)) return false;
        } else if (a == "--estimate") {
            if (!flag(o.estimate)) return false;
        } else if (a == "--keep-nodes") {
            if (!flag(o.keepNodes)) return false;
        } else if (a == "--compress") {
            if (!flag(o.compress)) return false;
        } else if (a == "--quantize") {
            if (!flag(o.quantize)) return false;
        } else if (a == "--lod-files") {
            if (!flag(o.lodFiles)) return false;
        } else if (a == "--wind-colors") {
            if (!flag(o.windColors)) return false;
        } else if (a == "--shared-caps") {
            if (!flag(o.sharedCaps)) return false;
        } else if (a == "--flat-caps") {
            if (!flag(o.flatCaps)) return false;
        } else if (a == "--impostor") {
            if (!flag(o.impostor)) return false;
        } else if (a == "--lod-every-tube") {
            if (!flag(o.lodEveryTube)) return false;
        } else if (a == "--no-textures") {
            if (!flag(o.noTextures)) return false;
        } else if (a == "--no-tangents") {
            if (!flag(o.noTangents)) return false;
        } else if (a == "--plugin") {
            if (!value(o.plugin)) return false;
        } else if (a == "--journal") {
            if (!value(o.journal)) return false;
        } else if (a == "--script") {
            if (!value(o.script)) return false;
        } else if (a == "--preview") {
            if (!value(o.preview)) return false;
        } else if (a == "--out") {
            if (!value(v)) return false;
            // The order is kept, and checkOutputs compares a family's outputs with the first one.
            // The format is not looked at here.
            o.outputs.push_back(v);
        } else if (a == "--size") {
            if (!value(v)) return false;
            if (!parseSize(v, o.previewWidth, o.previewHeight)) {
                error = "--size takes WIDTHxHEIGHT, each from 1 to 16384, not " + v;
                return false;
            }
        } else if (a == "--seed") {
            if (!value(v)) return false;
            // parseCount cannot serve here because it refuses 0, which is a valid seed. The same
            // steps are done by hand: clear errno, convert, then refuse a minus sign, an overflow
            // or anything left over.
            errno = 0;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v[0] == '-' || errno != 0 || *end != '\0') {
                error = "--seed takes a whole number from 0 to 18446744073709551615, not " + v;
                return false;
            }
            // A flag of its own is needed because seed 0 is a real request: the number alone could
            // not tell "--seed 0" from no seed.
            o.seeded = true;
            o.seed = n;
        } else if (a == "--family" || a == "--only" || a == "--jobs") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // The bound is tested on the 64-bit number, before the cast to unsigned. A count of
            // 4294967297 would become 1 if it were narrowed first.
            if (!parseCount(v, n) || n > 100000) {
                error = a + " takes a whole number from 1 to 100000, not " + v;
                return false;
            }
            (a == "--family" ? o.family : a == "--only" ? o.only : o.jobs) = static_cast<unsigned>(n);
        } else if (a == "--shard") {
            if (!value(v)) return false;
            // "3/8" is cut at the slash into shard 3 of 8. A second slash stays in the right part
            // and makes parseCount fail.
            const std::size_t slash = v.find('/');
            uint64_t which = 0, of = 0;
            // parseCount has made both numbers at least 1, so only the upper bounds are left to
            // test. Since which may not pass of, the limit on of bounds it too, and both casts
            // below are exact.
            if (slash == std::string::npos || !parseCount(v.substr(0, slash), which) ||
                !parseCount(v.substr(slash + 1), of) || of > 100000 || which > of) {
                error = "--shard takes I/N, shard I of N (1 <= I <= N <= 100000), not " + v;
                return false;
            }
            // A shard that was accepted is at least 1, which lets checkOutputs test the number
            // itself to see whether the option was given.
            o.shard = static_cast<unsigned>(which);
            o.shards = static_cast<unsigned>(of);
        } else if (a == "--part-of-jobs") {
            // What runFamilyInProcesses gives its processes, not for people.
            if (!value(o.partOfJobs)) return false;
        } else if (a == "--sheet-page") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // Pages count from 1, so 0 stays free to mean that no page was chosen. The upper bound
            // also keeps the multiplication by 64 in checkOutputs within 32 bits.
            if (!parseCount(v, n) || n > 100000) {
                error = "--sheet-page takes a page from 1 to 100000, not " + v;
                return false;
            }
            o.sheetPage = static_cast<unsigned>(n);
        } else if (a == "--save-lsystem") {
            if (!value(o.saveLsystem)) return false;
        } else if (a == "--sheet") {
            if (!value(v)) return false;
            o.sheets.push_back(v);
        } else if (a == "--regrow") {
            if (!value(o.regrow)) return false;
        } else if (a == "--merge-index") {
            // The merged index, then the parts: every following argument
            // up to the next host option.
            if (!value(v)) return false;
            // The first name comes through value, so --merge-index=all.json works too.
            // "--merge-index all.json a.json parts --sheet s.png" leaves all.json, a.json and
            // parts in the list and stops at --sheet, which the main loop reads next.
            o.mergeIndex.push_back(v);
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.mergeIndex.push_back(argv[++i]);
            // One name alone would be a merged index with nothing to merge. From here on a list
            // that is not empty has at least two entries, the first being the file to write.
            if (o.mergeIndex.size() < 2) {
                error = "--merge-index takes the merged index and one index or more to merge";
                return false;
            }
        } else if (a == "--studio") {
            if (!value(o.studio)) return false;
        } else if (a == "--listen") {
            if (!value(o.listen)) return false;
        } else if (a == "--port") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // "0" is compared as text because parseCount refuses it; n then keeps its starting 0,
            // which asks for any free port.
            if (v != "0" && (!parseCount(v, n) || n > 65535)) {
                error = "--port takes a port from 0 to 65535, not " + v;
                return false;
            }
            o.port = static_cast<unsigned>(n);
        } else if (a == "--grow-frames") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // One frame would be no animation, so the range starts at 2; parseCount has already
            // refused 0.
            if (!parseCount(v, n) || n < 2 || n > 1000) {
                error = "--grow-frames takes a number of frames from 2 to 1000, not " + v;
                return false;
            }
            o.growFrames = static_cast<unsigned>(n);
        } else if (a == "--fps") {
            if (!value(v)) return false;
            // Only the sign and finiteness are checked here. The narrower range of a .gif depends
            // on --preview, which may come later on the line, so checkOutputs looks at it.
            if (!parseLength(v, o.fps)) {
                error = "--fps takes a number of frames a second above 0, not " + v;
                return false;
            }
        } else if (a == "--wind-loop") {
            if (!value(v)) return false;
            // parseLength stores the number before the range is tested. Both limits are exact as
            // floats, so 0.5 and 3600 themselves are accepted.
            if (!parseLength(v, o.windLoop) || o.windLoop < 0.5f || o.windLoop > 3600.0f) {
                // "--wind-loop 0.2" has been stored by the time it is refused; back at 0 the
                // record says again that no loop was asked for.
                o.windLoop = 0;
                error = "--wind-loop takes the loop's length in seconds, from 0.5 to 3600, not " + v;
                return false;
            }
        } else if (a == "--wind-strength") {
            if (!value(v)) return false;
            if (!parseLength(v, o.windStrength) || o.windStrength > 1000.0f) {
                // Cleared for the same reason as the loop's length: a strength of 1500 parses well
                // and is in the record before the limit refuses it.
                o.windStrength = 0;
                error = "--wind-strength takes the lean of a plant's top in metres, above 0 and up to 1000, not " + v;
                return false;
            }
        } else if (a == "--lod") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // A single level is what a run without --lod has, so 1 is refused and not quietly
            // accepted. The later checks rely on this when they take lods > 1 to mean that --lod
            // was given.
            if (!parseCount(v, n) || n < 2 || n > 8) {
                error = "--lod takes a number of levels from 2 to 8, not " + v;
                return false;
            }
            o.lods = static_cast<unsigned>(n);
        } else if (a == "--instances") {
            if (!value(v)) return false;
            uint64_t n = 0;
            // The limit comes from Options, but the message below and the text of usage spell out
            // the number; the three have to change together.
            if (!parseCount(v, n) || n < 1 || n > Options::kMaxInstanceVariants) {
                error = "--instances takes a number of variants from 1 to 10000, not " + v;
                return false;
            }
            o.instances = static_cast<unsigned>(n);
        } else if (a == "--height" || a == "--scale") {
            if (!value(v)) return false;
            // Bound to the field itself, so parseLength writes straight into the record, and on a
            // bad value leaves it as it was.
            float& into = a == "--height" ? o.height : o.scale;
            if (!parseLength(v, into)) {
                error = a + " takes a number above 0, not " + v;
                return false;
            }
        } else if (a == "--max-string" || a == "--max-points" || a == "--max-mutations") {
            if (!value(v)) return false;
            // The three limits are 64-bit fields, so no cast or upper bound is needed: parseCount
            // refuses what does not fit the conversion and stores the rest unchanged.
            uint64_t& into = a == "--max-string"   ? o.maxStringSymbols
                             : a == "--max-points" ? o.maxScenePoints
                                                   : o.maxMutations;
            if (!parseCount(v, into)) {
                error = a + " takes a positive whole number, not " + v;
                return false;
            }
        } else {
            // A mistyped host option ends the run here and does not reach Verdix. A word with two
            // dashes that is meant for Verdix has to come after a lone --. The message names a,
            // without any value joined to it.
            error = "unknown option " + a + " (see --help)";
            return false;
        }
    }
    return true;
}

namespace {
// Looks only at the extension of path, and does not try whether the file can be written. formats
// holds the extensions with their dots, in the order in which the message should list them.
bool checkFormat(const std::string& path, const std::vector<std::string>& formats, std::string& error) {
    const std::string ext = extensionOf(path);
    if (std::find(formats.begin(), formats.end(), ext) != formats.end()) return true;
    std::string known;
    // Builds the list as a sentence reads: .glb, .gltf and .obj become ".glb, .gltf or .obj", two
    // formats are joined by "or" alone, and a single one stands by itself.
    for (std::size_t k = 0; k < formats.size(); ++k)
        known += (k == 0 ? "" : k + 1 == formats.size() ? " or " : ", ") + formats[k];
    error = "cannot write " + path + ": unknown format " + (ext.empty() ? "(no extension)" : ext) + "; use " + known;
    return false;
}
}  // namespace

// With --regrow the recorded file decides what grows and how its files are shaped, so an option
// that would change this is an error and not silently ignored. Without --regrow there is nothing
// to check.
bool checkRegrowOptions(const Options& o, std::string& error) {
    if (o.regrow.empty()) return true;
    // Tested first, as a typed plant flag is the plainest conflict; the message quotes the first
    // of them to show which words were meant.
    if (!o.verdixArgs.empty()) {
        error = "--regrow grows the commands " + o.regrow + " records: the Verdix flags given (" + o.verdixArgs[0] +
                " ...) would not be used";
        return false;
    }
    // Finds the first conflicting option, or nullptr. It compares values with their defaults, so
    // "--scale 1" or "--fps 24" passes, as it changes nothing. Options that are not in the chain,
    // such as --out, may go with --regrow; a new option that shapes the plant or its files needs a
    // line here.
    const char* taken = !o.script.empty()    ? "--script"
                        : o.family           ? "--family"
                        : o.growFrames       ? "--grow-frames"
                        : o.seeded           ? "--seed"
                        : o.keepNodes        ? "--keep-nodes"
                        : o.sharedCaps       ? "--shared-caps"
                        : o.noTextures       ? "--no-textures"
                        : o.noTangents       ? "--no-tangents"
                        : o.lods > 1         ? "--lod"
                        : o.lodEveryTube     ? "--lod-every-tube"
                        : o.impostor         ? "--impostor"
                        : o.instances        ? "--instances"
                        : o.height > 0       ? "--height"
                        : o.scale != 1       ? "--scale"
                        : o.fps != 24        ? "--fps"
                        : o.windLoop > 0     ? "--wind-loop"
                        : o.windStrength > 0 ? "--wind-strength"
                                             : nullptr;
    if (taken) {
        error = std::string("--regrow takes its commands, seeds and the options that shape its files from ") +
                o.regrow + ": " + taken + " here would not be used";
        return false;
    }
    return true;
}

// Holds the rules between options as a list of tests, and the first broken one is reported. The
// order matters in places: some later tests lean on what an earlier one has already refused. The
// record is only read, and no default is filled in.
bool checkOutputs(const Options& o, std::string& error) {
    // The first name in the list is the index to be written, so only it must be .json; the parts
    // may also be folders or lists.
    if (!o.mergeIndex.empty() && !checkFormat(o.mergeIndex.front(), {".json"}, error)) return false;
    const bool listens = o.port || o.listen != "127.0.0.1";
    if (listens && o.studio.empty()) {
        error = std::string(o.port ? "--port" : "--listen") + " goes with --studio";
        return false;
    }
    // The studio is a mode of its own. --only, --shard and --sheet are missing from this list
    // because the tests after it catch them: they ask for a family or a merge, which are refused
    // here. --jobs is left out on purpose, since the studio uses it.
    if (!o.studio.empty() && (o.family || !o.script.empty() || !o.regrow.empty() || !o.mergeIndex.empty() ||
                              !o.outputs.empty() || !o.preview.empty() || o.growFrames || o.estimate ||
                              !o.saveLsystem.empty() || !o.journal.empty() || !o.verdixArgs.empty())) {
        error = "--studio serves the studio and grows what its page asks for: not with Verdix flags or other modes";
        return false;
    }
    // --jobs needs no family with --studio, where it limits how many plants grow at once. "--jobs
    // 1" passes anywhere, because one process is what a plain run has.
    if ((o.only || (o.jobs > 1 && o.studio.empty()) || o.shard) && !o.family) {
        error = std::string(o.only ? "--only" : o.jobs > 1 ? "--jobs" : "--shard") + " goes with --family";
        return false;
    }
    // A merge counts as well as a family, since its sheets are drawn from the merged index.
    if (!o.sheets.empty() && !o.family && o.mergeIndex.empty()) {
        error = "--sheet goes with --family or --merge-index";
        return false;
    }
    if (o.sheetPage && o.sheets.empty()) {
        error = "--sheet-page goes with --sheet";
        return false;
    }
    // Page P starts after (P - 1) * 64 siblings. For a family of 100, page 2 starts after 64 and
    // is good; page 3 would start after 128 and is refused, with (100 + 63) / 64 = 2 named as the
    // last page. When indexes are merged the family's size is not known from the options, so the
    // page is not judged here.
    if (o.sheetPage && o.family && !o.only && (o.sheetPage - 1) * 64u >= o.family) {
        error = "--sheet-page " + std::to_string(o.sheetPage) + " is past the family's pages (1 to " +
                std::to_string((o.family + 63) / 64) + ", 64 siblings a page)";
        return false;
    }
    // A shard is already a choice of siblings for one process, so neither a single sibling nor a
    // split into more processes can be combined with it.
    if (o.shard && (o.only || o.jobs > 1)) {
        error = std::string("--shard chooses the siblings of this process; not with ") + (o.only ? "--only" : "--jobs");
        return false;
    }
    // The message gives the way to do it instead: a sheet shows the whole family, and one shard
    // has only its own siblings.
    if (o.shard && !o.sheets.empty()) {
        error =
            "a shard grows part of the family: draw the sheets when the parts are merged (--merge-index "
            "OUT.json PARTS... --sheet FILE)";
        return false;
    }
    // Siblings count from 1 to the family's size, so "--only 7" with "--family 5" fails while
    // "--only 5" is the last good one. That --only has a family at all was settled further up.
    if (o.only > o.family && o.family) {
        error = "--only " + std::to_string(o.only) + " is not a sibling of a family of " + std::to_string(o.family);
        return false;
    }
    // The animation shows a single plant at successive stages, so whatever asks for several
    // plants, several levels or separate nodes is refused.
    if (o.growFrames && (o.family || !o.script.empty() || o.keepNodes || o.lods > 1 || o.impostor)) {
        error =
            "--grow-frames animates one command's plant: not with --family, --script, --keep-nodes, --lod or "
            "--impostor";
        return false;
    }
    // The strength has no effect without a loop to apply it to. Both fields are 0 when not given,
    // since parseOptions lets through only values above 0.
    if (o.windStrength > 0 && !(o.windLoop > 0)) {
        error = "--wind-strength sets the lean of a wind loop: it goes with --wind-loop SECONDS";
        return false;
    }
    // Each of the two makes its own animation in the file, and only one of them can be had in a
    // run.
    if (o.windLoop > 0 && o.growFrames) {
        error =
            "--wind-loop bakes the wind into an animation of its own; --grow-frames animates the growth: use one "
            "or the other";
        return false;
    }
    // The variants and places come from a single forest command, which rules out a script and a
    // family; the copies are of whole plants, which rules out separate nodes for their meshes.
    if (o.instances && (o.family || !o.script.empty() || o.growFrames || o.keepNodes)) {
        error =
            "--instances writes one command's forest as copies of its variants: not with --family, --script, "
            "--grow-frames or --keep-nodes";
        return false;
    }
    if (o.family && !o.preview.empty()) {
        error = "--preview draws one plant; a family's pictures are its sheets (--sheet FILE.png)";
        return false;
    }
    // The siblings' names are built from the output's name without its extension, so plant.glb
    // with plant.obj is one family in two formats, while a.glb with b.glb would be two. The first
    // output is compared with itself and passes.
    for (const std::string& out : o.outputs)
        if (o.family && withoutExtension(out) != withoutExtension(o.outputs.front())) {
            error = "a family's files differ in their format only: " + out + " and " + o.outputs.front() +
                    " name two families";
            return false;
        }
    if (o.family && !o.saveLsystem.empty()) {
        error = "--save-lsystem does not go with --family: each sibling keeps its L-system already (OUT-01.lsys ...)";
        return false;
    }
    if (o.family && !o.script.empty()) {
        error = "--family grows siblings of the command's L-system, not of a script";
        return false;
    }
    // The sheets have formats of their own: a picture or a page, not the model formats that --out
    // takes.
    for (const std::string& sheet : o.sheets)
        if (!checkFormat(sheet, {".png", ".html"}, error)) return false;
    if (o.sharedCaps && o.flatCaps) {
        error = "--shared-caps and --flat-caps ask for different caps; use one or the other";
        return false;
    }
    // The tangents serve the bark's normal map, and without textures there is no such map, so the
    // second option would have nothing left to act on.
    if (o.noTangents && o.noTextures) {
        error = "--no-tangents leaves out bark's tangents for its normal map, which --no-textures has not";
        return false;
    }
    // lods is below 2 unless --lod was given, as parseOptions accepts nothing smaller than 2.
    if (o.lodEveryTube && o.lods < 2) {
        error = "--lod-every-tube shapes levels of detail: it goes with --lod N";
        return false;
    }
    // The crossed cards picture a whole plant, and with a node for each mesh there is no group for
    // them to stand in for. --lod meets the same obstacle further down.
    if (o.impostor && o.keepNodes) {
        error = "--impostor makes a level of each plant, which --keep-nodes does not group; use one or the other";
        return false;
    }
    if (o.lodFiles && o.lods < 2) {
        error = "--lod-files writes a file for each level of detail: it goes with --lod N";
        return false;
    }
    if (o.lods > 1 && o.keepNodes) {
        error = "--lod makes levels of each plant, which --keep-nodes does not group; use one or the other";
        return false;
    }
    // Done after the tests of combinations, so a user who mixes two modes hears of that before
    // hearing of a file's extension.
    for (const std::string& out : o.outputs)
        if (!checkFormat(out, {".glb", ".gltf", ".obj"}, error)) return false;
    // A frame lasts 100 / fps hundredths, which must lie between 1 and 65535; multiplied out, that
    // is fps * 65535 >= 100 and fps <= 100. At 24 a frame takes about 4.2 hundredths and passes;
    // at 200 it would take half of one and is refused. The lower limit is about 0.00153, which the
    // message rounds up to 0.0016.
    if (o.growFrames && extensionOf(o.preview) == ".gif" && !(o.fps * 65535.0 >= 100.0 && o.fps <= 100)) {
        // A GIF's frame lasts a whole number of hundredths of a second,
        // from 1 to 65535.
        char rate[32];
        // %g prints the rate much as it was typed, 200 and not 200.000000 as std::to_string would;
        // its six digits with sign and exponent fit well within the 32 bytes.
        std::snprintf(rate, sizeof rate, "%g", static_cast<double>(o.fps));
        error = std::string("--fps ") + rate + " cannot be shown in " + o.preview +
                ": a .gif's frames last from 0.01 to 655.35 seconds, so its rate is from 0.0016 to 100 frames a second";
        return false;
    }
    // Only a growth has frames to show, so .gif is accepted here and refused in the line below. An
    // empty name means that no picture was asked for, and is tested first because checkFormat
    // would treat it as a file name.
    if (o.growFrames) return o.preview.empty() || checkFormat(o.preview, {".png", ".gif"}, error);
    return o.preview.empty() || checkFormat(o.preview, {".png"}, error);
}

}  // namespace verdixcli
