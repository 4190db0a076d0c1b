#include "foresight/Foresight.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Grouped.h"

namespace verdixcli {

namespace {
constexpr uint64_t kGlbLimit = UINT32_MAX;

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Saturating arithmetic, as the prediction's own counts saturate.
uint64_t times(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

double digitsOf(uint64_t n) { return n ? std::floor(std::log10(static_cast<double>(n))) + 1 : 1; }

// A duration in the unit a reader takes in at once: "about 72 minutes".
std::string roughly(double seconds) {
    struct Unit {
        const char* name;
        double seconds;
        double upTo;  // this unit below upTo of it, the next one above
    };
    const Unit units[] = {{"second", 1, 90}, {"minute", 60, 90}, {"hour", 3600, 48}, {"day", 86400, 1e300}};
    if (seconds < 9.95) {
        char text[32];
        std::snprintf(text, sizeof text, "about %.1f seconds", seconds);
        return text;
    }
    for (const Unit& u : units) {
        const double n = std::round(seconds / u.seconds);
        if (n < u.upTo) {
            const uint64_t whole = static_cast<uint64_t>(std::max(1.0, n));
            return "about " + grouped(whole) + " " + u.name + (whole == 1 ? "" : "s");
        }
    }
    return "";
}
}  // namespace

std::string mutationsTooLong(int64_t asked) {
    const double seconds = static_cast<double>(asked) * kSecondsPerMutation;
    if (seconds <= kEstimateMutationSeconds) return std::string();
    return "estimate: " + grouped(static_cast<uint64_t>(asked)) + (asked == 1 ? " mutation" : " mutations") +
           " would take " + roughly(seconds) +
           "; not run, so the rest of the prediction, which needs the mutated L-system, is left out";
}

bool ForesightHooks::find(const std::string& modulePath) {
    void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    mode = reinterpret_cast<VerdixForesightModeHook>(dlsym(handle, "verdixForesightMode"));
    last = reinterpret_cast<VerdixLastForesightHook>(dlsym(handle, "verdixLastForesight"));
    mutationProgress = reinterpret_cast<VerdixMutationProgressHook>(dlsym(handle, "verdixMutationProgress"));
    mutationLimit = reinterpret_cast<VerdixMutationLimitHook>(dlsym(handle, "verdixMutationLimit"));
    dlclose(handle);  // the module stays: it was loaded before
    return mode && last;
}

SizeEstimate estimateSizes(const VerdixForesight& p, bool sharedCaps, bool flatCaps, uint64_t gltfVertexBytes,
                           uint64_t textureBytes, bool tangents, uint64_t targetBytes, uint64_t leafTargetBytes,
                           uint64_t windBytes) {
    SizeEstimate e;
    const uint64_t others = plus(p.leafPoints, p.leaves);
    auto vertices = [&](bool shared) { return plus(times(p.tubes, shared ? 24 : 44), others); };
    e.vertices = vertices(sharedCaps || !flatCaps);  // glTF's
    e.objVertices = vertices(sharedCaps);
    const uint64_t used = plus(times(p.tubes, 22), others);  // OBJ's v lines
    // The vertices, 16-bit indices, and the JSON with its provenance.
    e.glbBytes = plus(plus(times(e.vertices, gltfVertexBytes), times(p.triangles, 6)), 6000);
    // The images, and a tangent a tube's vertex: four bytes quantized (a
    // vertex below the float layout's 92 bytes), sixteen as floats.
    if (textureBytes)
        e.glbBytes = plus(
            plus(e.glbBytes, textureBytes),
            tangents ? times(times(p.tubes, sharedCaps || !flatCaps ? 24 : 44), gltfVertexBytes < 92 ? 4 : 16) : 0);
    if (targetBytes || leafTargetBytes || windBytes)
        e.glbBytes = plus(plus(e.glbBytes, windBytes),
                          plus(times(times(p.tubes, sharedCaps || !flatCaps ? 24 : 44), targetBytes),
                               times(others, leafTargetBytes)));
    // OBJ lines: a point's v of three shortest floats, a vertex's vn of
    // three of six digits at most and vt of two floats, a triangle's f of three
    // corners point/vertex/vertex, indices as long as the file's count.
    const double corner = digitsOf(used) + 2 * digitsOf(e.objVertices) + 3;
    e.objBytes = static_cast<uint64_t>(std::min(1.8e19, 31.0 * static_cast<double>(used) +
                                                            42.0 * static_cast<double>(e.objVertices) +
                                                            (2 + 3 * corner) * static_cast<double>(p.triangles) + 800));
    // The string (a byte a symbol), the scene's points (12 bytes each) and
    // meshes, the export's model; on the process's own 40 MiB.
    const uint64_t meshes = plus(p.tubes, p.leaves);
    e.memoryBytes = plus(plus(p.symbols, times(p.points, 12)), plus(times(meshes, 24 + 4), 40ull << 20));
    // A wind loop's offsets, 7 targets of 3 floats a vertex, kept until
    // written when they take at most 256 MB (WindTargets.h's kKeptBytes).
    if (targetBytes || leafTargetBytes) {
        const uint64_t kept = times(e.vertices, 84);
        if (kept <= (256ull << 20)) e.memoryBytes = plus(e.memoryBytes, kept);
    }
    // A million tubes grow and export in about three seconds here.
    e.seconds = static_cast<double>(p.symbols) / 150e6 + static_cast<double>(meshes) / 0.4e6 + 0.05;
    return e;
}

std::vector<std::string> describe(const VerdixForesight& p, const SizeEstimate& e) {
    auto bound = [](bool exact) { return exact ? "" : "at most "; };
    std::vector<std::string> lines;
    lines.push_back("estimate: the rewritten string " + std::string(bound(p.symbolsExact)) + grouped(p.symbols) +
                    " symbols (recursion " + std::to_string(p.recursion) +
                    (p.marked ? ", the last step by fraction" : "") + ")" +
                    (p.fits ? "" : ", more than --max-string " + grouped(p.stringLimit) + " allows"));
    lines.push_back("estimate: " + std::string(bound(p.treesExact)) + grouped(static_cast<uint64_t>(p.trees)) +
                    (p.trees == 1 ? " tree, " : " trees, ") + bound(p.tubesExact) + grouped(p.tubes) + " tubes, " +
                    bound(p.leavesExact) + grouped(p.leaves) + " leaves, " + grouped(p.points) + " points, " +
                    grouped(e.vertices) + " vertices" +
                    (e.objVertices == e.vertices ? std::string() : " (" + grouped(e.objVertices) + " in an .obj)") +
                    ", " + grouped(p.triangles) + " triangles");
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", e.seconds);
    lines.push_back("estimate: files of about " + grouped(e.glbBytes) + " bytes (.glb, or .gltf and .bin), " +
                    grouped(e.objBytes) + " bytes (.obj); about " + megabytes(e.memoryBytes) + " of memory and " +
                    time);
    return lines;
}

namespace {
// Each limit a run can pass, in the words a run stopped by it is told.
std::string pointsPassed(const VerdixForesight& p, const Limits& limits) {
    return "the scene would hold " + grouped(p.points) + " points, more than --max-points " +
           grouped(limits.maxPoints) + "; raise it with --max-points";
}

// A run that only just passes the point limit grows until the scene is
// full, as it always has, and keeps what fits; one predicted to need twice
// the limit or more stops before its work. (Points are an upper bound only
// where steps of no length draw nothing: young steps at a fraction.)
bool pointsStop(const VerdixForesight& p, const Limits& limits) {
    return limits.maxPoints && p.points / 2 >= limits.maxPoints && (p.tubesExact || p.treeYoungSteps == 0);
}

bool memoryStops(const SizeEstimate& e, const Limits& limits) {
    return limits.freeMemory && e.memoryBytes > limits.freeMemory;
}

std::string memoryPassed(const SizeEstimate& e, const Limits& limits) {
    return "the run would need about " + megabytes(e.memoryBytes) + " of memory, more than the " +
           megabytes(limits.freeMemory) +
           " this machine has free; lower the recursion (-f with a smaller "
           "first line), the trees (-g) or --max-points";
}

bool glbStops(const SizeEstimate& e, const Limits& limits) { return limits.glb && e.glbBytes > kGlbLimit; }

std::string glbPassed(const SizeEstimate& e) {
    return "the .glb would need about " + megabytes(e.glbBytes) +
           ", more than a .glb holds (4 GB); write a .gltf instead";
}

// Rewriting's own refusal, which a run meets before any other limit.
std::string stringPassed(const VerdixForesight& p) {
    constexpr uint64_t kLengths = uint64_t{1} << 32;  // rewriting's lengths are 32-bit
    const std::string limit = "--max-string " + grouped(p.stringLimit);
    const std::string why = p.symbols > p.stringLimit
                                ? "the rewritten string would be " + std::string(p.symbolsExact ? "" : "at least ") +
                                      grouped(p.symbols) + " symbols, more than " + limit + " allows"
                                : "rewriting would read and write more than 16 times " + limit + " allows";
    return why + " (\"Memory is not enough\"); " +
           (p.symbols >= kLengths ? std::string("no --max-string allows it (lengths are 32-bit)")
                                  : "raise it with --max-string");
}
}  // namespace

std::string limitPassed(const VerdixForesight& p, const SizeEstimate& e, const Limits& limits, bool& exportLimit) {
    exportLimit = false;
    // A string past --max-string is refused by rewriting itself, at once
    // and with its own message ("Memory is not enough"), as it always was.
    if (!p.fits) return std::string();
    if (pointsStop(p, limits)) return pointsPassed(p, limits);
    if (memoryStops(e, limits)) return memoryPassed(e, limits);
    if (glbStops(e, limits)) {
        exportLimit = true;
        return glbPassed(e);
    }
    return std::string();
}

std::vector<std::string> limitsAhead(const VerdixForesight& p, const SizeEstimate& e, const Limits& limits) {
    std::vector<std::string> lines;
    auto stop = [&](const std::string& where, const std::string& message) {
        lines.push_back("estimate: " + (lines.empty() ? "the run would stop " + where : "past that") + ": " + message);
    };
    if (!p.fits) stop("in rewriting", stringPassed(p));
    const bool pointsPassedStop = pointsStop(p, limits);
    if (pointsPassedStop) stop("before its work", pointsPassed(p, limits));
    if (memoryStops(e, limits)) stop("before its work", memoryPassed(e, limits));
    if (glbStops(e, limits)) stop("before its work", glbPassed(e));
    // Filling the scene comes last, in the walk, and does not stop it.
    if (!pointsPassedStop && limits.maxPoints && p.points > limits.maxPoints)
        lines.push_back("estimate: " +
                        std::string(lines.empty() ? "the run would fill the scene and keep what fits"
                                                  : "past that, it would fill the scene") +
                        ": " + pointsPassed(p, limits));
    return lines;
}

uint64_t freeMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (in >> key >> value >> unit)
        if (key == "MemAvailable:") return value * 1024;
    return 0;
}

}  // namespace verdixcli
