#pragma once
// The command line of the verdix host: long options for the host, every
// other argument for the Verdix command, unchanged.
#include <cstdint>
#include <string>
#include <vector>

namespace verdixcli {

struct Options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    std::string plugin;                // empty: Verdix.so beside the executable
    std::string journal;               // file receiving every command text
    std::string script;                // file of commands, "-" for standard input
    std::vector<std::string> outputs;  // export files, by extension
    std::string preview;               // PNG preview file
    unsigned previewWidth = 1024;
    unsigned previewHeight = 1024;
    bool keepNodes = false;
    bool compress = false;          // glTF buffers with EXT_meshopt_compression (--compress)
    bool quantize = false;          // glTF vertices with KHR_mesh_quantization (--quantize)
    bool lodFiles = false;          // a file a level of detail (--lod-files)
    bool windColors = false;        // wind and hierarchy also as COLOR_0 (--wind-colors)
    bool sharedCaps = false;        // tubes' caps on the side's vertices everywhere (--shared-caps)
    bool flatCaps = false;          // glTF files' caps too with their own vertices (--flat-caps)
    bool noTextures = false;        // plain materials, without verdix's textures (--no-textures)
    bool noTangents = false;        // bark without TANGENT, its normal map's frame left to viewers (--no-tangents)
    uint64_t maxStringSymbols = 0;  // 0: the plug-in's default
    uint64_t maxScenePoints = 0;    // 0: the host's default
    // Most mutations a plant file may ask for (--max-mutations): about a
    // minute's work at some 2 µs a mutation. A typed -m is not bounded.
    static constexpr uint64_t kDefaultMaxMutations = 30000000;
    uint64_t maxMutations = kDefaultMaxMutations;
    unsigned lods = 1;  // levels of detail per plant (--lod)
    // The levels as format version 3 and before made them (--lod-every-tube).
    bool lodEveryTube = false;
    bool impostor = false;  // a billboard far level (--impostor)
    // A forest's variants (--instances): the trees written as instances of
    // them (EXT_mesh_gpu_instancing); 0: every tree a plant of its own.
    static constexpr unsigned kMaxInstanceVariants = 10000;
    unsigned instances = 0;
    float height = 0;     // metres each plant is scaled to (0: as grown)
    float scale = 1;      // factor on every exported coordinate
    bool seeded = false;  // --seed given
    uint64_t seed = 0;
    unsigned family = 0;                  // siblings to breed (--family), 0: none
    unsigned only = 0;                    // the one sibling to grow (--only), 0: all
    unsigned jobs = 1;                    // processes to grow siblings in
    unsigned shard = 0, shards = 0;       // --shard I/N: the siblings K with (K - 1) mod N = I - 1
    std::string partOfJobs;               // one of --jobs' processes: its part index goes in this folder
    unsigned sheetPage = 0;               // --sheet-page P: tiles 64(P-1)+1 .. 64P (0: every sibling)
    std::string saveLsystem;              // the L-system after mutation goes here
    std::vector<std::string> sheets;      // contact sheets of the family (.png, .html)
    std::string regrow;                   // the glTF file whose provenance to grow again
    std::vector<std::string> mergeIndex;  // --merge-index OUT IN...: the files
    bool estimate = false;                // print the run's size, grow nothing
    unsigned growFrames = 0;              // frames of a growth animation, 0: none
    float fps = 24;
    float windLoop = 0;                // seconds of a baked wind loop (--wind-loop), 0: none
    float windStrength = 0;            // its lean at a plant's top in metres (--wind-strength), 0: 5% of the height
    std::string studio;                // --studio DIR: serve the studio on DIR
    unsigned port = 0;                 // its port (0: any free one)
    std::string listen = "127.0.0.1";  // the address it listens on (--listen)
    std::vector<std::string> verdixArgs;
    std::vector<std::string> argv;  // the command line as given, without the program
};

// Fills options from argv; on a bad host option returns false with the
// reason in error.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// Checks that every output named has a format the host writes (.glb, .gltf,
// .obj; .png for the preview). False with "cannot write <path>: why".
bool checkOutputs(const Options& options, std::string& error);

// Checks that a --regrow command line asks for nothing the plant file
// decides (its commands, seeds and the options that shape its files): what
// would be passed over is refused. False with the reason.
bool checkRegrowOptions(const Options& options, std::string& error);

const char* usage();

}  // namespace verdixcli
