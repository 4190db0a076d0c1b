#pragma once
// Foresight on the host's side: the module's prediction of a run (made
// after mutation, before rewriting; see <verdixhost/Foresight.h>) turned
// into what the run would cost — vertices, the bytes of each format, peak
// memory, a rough time — and the limits a run would pass, so that it stops
// before the work with one message naming the limit, the prediction and
// the option that raises it.
#include <verdixhost/Foresight.h>

#include <cstdint>
#include <string>
#include <vector>

namespace verdixcli {

// The module's foresight hooks, looked up by name once it is loaded.
struct ForesightHooks {
    VerdixForesightModeHook mode = nullptr;
    VerdixLastForesightHook last = nullptr;
    VerdixMutationProgressHook mutationProgress = nullptr;  // may be missing from a module
    VerdixMutationLimitHook mutationLimit = nullptr;        // may be missing from a module
    bool find(const std::string& modulePath);
};

// Mutation runs before anything is foreseen, at about this many seconds a
// mutation whatever the L-system (bench/foresight_bench.cpp, BM_Mutation;
// a record without an axiom narrates more and takes about twice as long).
constexpr double kSecondsPerMutation = 2e-6;
// The longest mutation stage an estimate runs, in seconds.
constexpr double kEstimateMutationSeconds = 1.0;
// What an estimate says in place of its prediction when the asked
// mutations would take longer than kEstimateMutationSeconds, which it then
// does not run; "" when they would not.
std::string mutationsTooLong(int64_t asked);

struct SizeEstimate {
    uint64_t vertices = 0;     // glTF's: 24 a tube (44 with flat caps), n + 1 a leaf of n points
    uint64_t objVertices = 0;  // OBJ's: 44 a tube (24 with shared caps), the same a leaf
    uint64_t glbBytes = 0;     // a .glb (a .gltf and its .bin take the same)
    uint64_t objBytes = 0;     // an .obj
    uint64_t memoryBytes = 0;  // the host's peak, roughly
    double seconds = 0;        // the whole run, roughly
};
// Caps as ExportSettings has them: shared in glTF files unless flatCaps,
// in OBJ files only with sharedCaps; a glTF vertex of gltfVertexBytes (92 as
// floats, 60 quantized). textureBytes: the images a glTF file holds (0:
// none, --no-textures); with them, its tubes' vertices have tangents for
// bark's normal map, unless tangents is false. A wind loop's morph targets
// add targetBytes a tube's vertex and leafTargetBytes a leaf's, and its
// animation windBytes.
SizeEstimate estimateSizes(const VerdixForesight& p, bool sharedCaps, bool flatCaps, uint64_t gltfVertexBytes,
                           uint64_t textureBytes = 0, bool tangents = true, uint64_t targetBytes = 0,
                           uint64_t leafTargetBytes = 0, uint64_t windBytes = 0);

// The prediction as lines for the user, the exact numbers told from the
// bounds.
std::vector<std::string> describe(const VerdixForesight& p, const SizeEstimate& e);

struct Limits {
    uint64_t maxPoints = 0;   // the scene's point limit
    bool glb = false;         // a .glb is among the outputs
    uint64_t freeMemory = 0;  // bytes the machine has free (0: unknown)
};
// The first limit the run would pass: its message, and whether it is the
// .glb's size (an export failure) rather than the run's; "" when none. The
// string limit is not among them: rewriting refuses such a string at once
// with its own message, as it always has.
std::string limitPassed(const VerdixForesight& p, const SizeEstimate& e, const Limits& limits, bool& exportLimit);

// What --estimate says of the limits the run would meet, one line for each
// limit passed in the order the run meets them, in limitPassed's words:
// the first one it stops at ("the run would stop before its work: ...",
// or "in rewriting" for --max-string, which limitPassed leaves to
// rewriting), the ones it would pass after that, and a scene it would
// fill to --max-points without stopping. None when the run fits them all.
std::vector<std::string> limitsAhead(const VerdixForesight& p, const SizeEstimate& e, const Limits& limits);

// The memory available to a new process, from /proc/meminfo (0: unknown).
uint64_t freeMemory();

}  // namespace verdixcli
