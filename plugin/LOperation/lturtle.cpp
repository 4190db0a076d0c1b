// The run: loading a source, the run sequence, and forest placement.
#include "LOperation/lturtle.h"

#include <maya/MTypes.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "LOperation/LLineage.h"
#include "LOperation/LStringForesight.h"
#include "maya/VertexStream.h"
#include "random/RandomGenerator.h"
#include "util/Convert.h"
#include "util/Fixed.h"
#include "util/Report.h"

// Keeps the pointer without owning it, so the L-system must outlive the turtle. The presets are
// loaded here because selectPreset divides by their number.
LTurtle::LTurtle(LString* l) : lsystem(l) {
    sourceLoaded = false;
    loadPresets();
}

void LTurtle::loadFile(const char* name) {
    lsystem->readFile(name);
    // Set whatever the read gave, so run() does not fall back to species 0 after a named file.
    sourceLoaded = true;
}

void LTurtle::selectPreset(uint32_t n) {
    // The remainder keeps any n inside the list, which must not be empty.
    const uint32_t k = n % static_cast<uint32_t>(presets.size());
    std::printf("%s\n", presets[k].c_str());
    lsystem->parse(presets[k]);
    sourceLoaded = true;
}

int32_t LTurtle::instanceVariants = 0;
std::vector<std::pair<double, double>> LTurtle::lastForest;
std::vector<uint64_t> LTurtle::lastForestWalks;

std::atomic<int32_t> LTurtle::mutationsDone{0};
std::atomic<int32_t> LTurtle::mutationsAsked{0};

bool LTurtle::run() {
    std::printf("Before initial string\n");
    if (!sourceLoaded) selectPreset(0);
    LRunLineage& lineage = lastRunLineage();
    lineage.begin(*lsystem, DM);
    // A host may decline mutations that would take too long for it.
    if (MutationGate check = mutationGate(); check && DM > 0 && !check(DM, lsystem->loaded)) return false;
    // Seeded, mutation and the walk draw from sequences of their own, so
    // that the L-system kept after mutation grows the same plant again.
    enterDrawPhase(DrawPhase::Mutation);
    mutationsAsked.store(DM > 0 ? DM : 0, std::memory_order_relaxed);
    for (int32_t i = 0; i < DM; ++i) {
        if (i % 2 == 0)
            lsystem->mutate_Parameter();
        else
            lsystem->mutate_Algorithm();
        mutationsDone.store(i + 1, std::memory_order_relaxed);
    }
    mutationsAsked.store(0, std::memory_order_relaxed);
    mutationsDone.store(0, std::memory_order_relaxed);
    enterDrawPhase(DrawPhase::Walk);
    lineage.end(*lsystem);
    std::printf("Before parse the Lstring\n");
    // A host that asked for foresight sees the run's size before rewriting
    // and may end the run here. A record without an axiom goes on to fail
    // as it always has.
    if (ForesightGate gate = foresightGate(); gate && lsystem->loaded) {
        // An instanced forest walks only its variants.
        const int32_t walks = DN > 1 && instanceVariants > 0 ? std::min(DN, instanceVariants) : DN;
        switch (gate(foresee(*lsystem, walks))) {
            case ForesightVerdict::Grow:
                break;
            case ForesightVerdict::Stop:
                std::printf("Fail to create the lstring\n");
                return false;
            case ForesightVerdict::Estimate:
                return false;
        }
    }
    lsystem->iterate();
    if (!lsystem->hasFinalString()) {
        std::printf("Fail to create the lstring\n");
        return false;
    }
    vertexStream << "g default\n";
    lastForest.clear();
    lastForestWalks.clear();
    if (DN == 1) {
        interpret(DPosition[0], DPosition[1], DPosition[2]);
    } else {
        placeForest();
        const size_t walks = instanceVariants > 0
                                 ? std::min(forestPositions.size(), static_cast<size_t>(instanceVariants))
                                 : forestPositions.size();
        lastForestWalks.reserve(walks);
        for (size_t i = 0; i < walks; ++i) {
            const size_t before = meshes_.made();
            interpret(forestPositions[i].first, 0.0, forestPositions[i].second);
            lastForestWalks.push_back(meshes_.made() - before);
        }
        lastForest = std::move(forestPositions);
        forestPositions.clear();
    }
    return true;
}

namespace {

// The trees placed so far, found by the cell of a grid they stand in. A
// cell is at least as wide as the spacing (a little wider, so that no
// rounding of a candidate's cell hides a tree the spacing test would find),
// so the trees nearer a candidate than the spacing stand in its cell and
// the eight around it: the same test on those finds exactly what the test
// on every tree finds, at the cost of the few trees there.
//
// A cell holds the places of its first two trees itself (about one tree a
// cell stands in a full forest) and those of the rest in a list beside it,
// so that a candidate's test reads its cells and little more; in a forest
// larger than the processor's caches, the cells of the candidates drawn
// next are asked of memory (prefetch) while one is tested, as waiting for
// each in turn would take most of the placement's time.
class PlacedGrid {
public:
    // False when the spacing or the area is not a finite number.
    bool start(double minimum, double width, double depth, int32_t trees) {
        const double spacing = std::sqrt(minimum);
        const double w = std::fabs(width), d = std::fabs(depth);
        if (!std::isfinite(spacing) || !(spacing > 0) || !std::isfinite(w) || !std::isfinite(d)) return false;
        // About a tree a cell at most, however the spacing compares with the area.
        const double fill = std::sqrt(w * d / std::max(trees, 1));
        cell_ = std::max(spacing * (1 + 1e-6), fill);
        reach_ = spacing / cell_ + 1e-6;
        x0_ = -w * 0.5 - cell_;
        z0_ = -d * 0.5 - cell_;
        columns_ = static_cast<int64_t>(w / cell_) + 3;
        rows_ = static_cast<int64_t>(d / cell_) + 3;
        if (columns_ * rows_ > 4 * static_cast<int64_t>(std::max(trees, 1)) + 64) return false;
        const size_t cells = static_cast<size_t>(columns_ * rows_);
        cells_.reset(static_cast<Cell*>(onHugePages(cells * sizeof(Cell))));
        more_.reset(static_cast<int32_t*>(onHugePages(cells * sizeof(int32_t))));
        std::uninitialized_fill_n(cells_.get(), cells, Cell{});
        std::uninitialized_fill_n(more_.get(), cells, -1);
        extra_.clear();
        return true;
    }
    // Whether a tree placed is nearer (x, z) than minimum allows.
    bool nearTree(double x, double z, double minimum) const {
        const double u = (x - x0_) / cell_, v = (z - z0_) / cell_;
        const int64_t cx = clampTo(u, columns_), cz = clampTo(v, rows_);
        int64_t i0 = std::max<int64_t>(cx - 1, 0), i1 = std::min(cx + 1, columns_ - 1);
        int64_t j0 = std::max<int64_t>(cz - 1, 0), j1 = std::min(cz + 1, rows_ - 1);
        // Inside the grid's edge, a column or row beside (x, z)'s whose side
        // is farther than the spacing (by a margin far above any rounding of
        // u and v) holds no tree near it.
        if (u >= 1 && u < static_cast<double>(columns_ - 1) && v >= 1 && v < static_cast<double>(rows_ - 1)) {
            const double fu = u - static_cast<double>(cx), fv = v - static_cast<double>(cz);
            if (fu >= reach_) i0 = cx;
            if (fu <= 1 - reach_) i1 = cx;
            if (fv >= reach_) j0 = cz;
            if (fv <= 1 - reach_) j1 = cz;
        }
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t i = i0; i <= i1; ++i) {
                const size_t at = static_cast<size_t>(j * columns_ + i);
                const Cell& c = cells_[at];
                for (int k = 0; k < 2; ++k) {
                    const double dx = c.x[k] - x, dz = c.z[k] - z;  // not a number in an empty slot
                    if (dx * dx + dz * dz < minimum) return true;
                }
                if (std::isnan(c.x[1])) continue;
                for (int32_t k = more_[at]; k >= 0; k = extra_[static_cast<size_t>(k)].next) {
                    const double dx = extra_[static_cast<size_t>(k)].x - x, dz = extra_[static_cast<size_t>(k)].z - z;
                    if (dx * dx + dz * dz < minimum) return true;
                }
            }
        return false;
    }
    // Asks memory for what the test of (x, z) reads: its three rows of
    // three cells (two cache lines each) and their lists' heads.
    void prefetch(double x, double z) const {
        const int64_t i = std::max<int64_t>(column(x) - 1, 0), cz = row(z);
        for (int64_t j = std::max<int64_t>(cz - 1, 0); j <= std::min(cz + 1, rows_ - 1); ++j) {
            const size_t at = static_cast<size_t>(j * columns_ + i);
            const char* cells = reinterpret_cast<const char*>(&cells_[at]);
            touch(cells);
            touch(cells + 64);
            touch(&more_[at]);
        }
    }
    // Adds a tree at (x, z). A place that is not a number is near no tree,
    // and stands in no cell.
    void add(double x, double z) {
        if (std::isnan(x) || std::isnan(z)) return;
        const size_t at = static_cast<size_t>(row(z) * columns_ + column(x));
        Cell& c = cells_[at];
        for (int k = 0; k < 2; ++k)
            if (std::isnan(c.x[k])) {
                c.x[k] = x;
                c.z[k] = z;
                return;
            }
        extra_.push_back({x, z, more_[at]});
        more_[at] = static_cast<int32_t>(extra_.size() - 1);
    }

private:
    struct Cell {
        double x[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        double z[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    };
    struct Extra {
        double x, z;
        int32_t next;  // the cell's next, -1 for none
    };
    struct Free {
        void operator()(void* room) const { std::free(room); }
    };
    // Room for size bytes on cache lines; from a huge page's size on, on
    // whole huge pages, which the kernel is asked to back as such (fewer
    // misses of the address translation's caches).
    static void* onHugePages(size_t size) {
        constexpr size_t kPage = size_t(2) << 20, kLine = 64;
        const size_t align = size >= kPage ? kPage : kLine;
        const size_t bytes = (std::max<size_t>(size, 1) + align - 1) / align * align;
        void* room = std::aligned_alloc(align, bytes);
        if (!room) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        if (align == kPage) madvise(room, bytes, MADV_HUGEPAGE);
#endif
        return room;
    }
    // A prefetch in a statement of its own, which no compiler drops.
    static void touch(const void* at) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
        __builtin_prefetch(at);
#endif
    }
    int64_t column(double x) const { return clampTo((x - x0_) / cell_, columns_); }
    int64_t row(double z) const { return clampTo((z - z0_) / cell_, rows_); }
    static int64_t clampTo(double at, int64_t count) {
        if (!(at >= 0)) return 0;  // NaN too: it meets no tree anyway
        const double cell = std::floor(at);
        return cell >= static_cast<double>(count - 1) ? count - 1 : static_cast<int64_t>(cell);
    }

    double cell_ = 1, x0_ = 0, z0_ = 0;
    double reach_ = 1;  // the spacing in cells, and a margin
    int64_t columns_ = 1, rows_ = 1;
    std::unique_ptr<Cell[], Free> cells_;
    std::unique_ptr<int32_t[], Free> more_;  // the last of each cell's trees past its two, -1 for none
    std::vector<Extra> extra_;
};

// The lines of this file the forest's two warnings have always named in
// their reports, kept as the code around them moves: the narration stays
// the same from build to build.
constexpr int kNoPlaceLeftLine = 202, kFewerTreesLine = 207;

}  // namespace

void LTurtle::placeForest() {
    const int32_t s = truncateToInt32(std::sqrt(static_cast<double>(DN)));
    const double spacingX = DL / s / 2.5;
    const double spacingZ = DW / s / 2.5;
    const double minimum = spacingX * spacingX + spacingZ * spacingZ;
    forestPositions.clear();
    const int32_t limit = forestLimit();
    const int32_t trees = DN < limit ? DN : limit;
    // Spacing that no rounding makes a test (0, or not a number) rejects
    // nothing; one the grid cannot hold (an area past what a double's
    // square holds) is tested against every tree placed.
    const bool rejectsNone = !(minimum > 0);
    PlacedGrid grid;
    const bool gridded = !rejectsNone && grid.start(minimum, DL, DW, trees);
    auto nearTree = [&](double x, double z) {
        if (rejectsNone) return false;
        if (gridded) return grid.nearTree(x, z, minimum);
        for (const auto& p : forestPositions) {
            const double dx = p.first - x, dz = p.second - z;
            if (dx * dx + dz * dz < minimum) return true;
        }
        return false;
    };
    // Candidates are drawn a few ahead of their test, so that the cells
    // around them are on their way from memory when they are tested; never
    // more than the placement is sure to draw (each tree left draws at
    // least one, and the tree being placed at most its attempts left), so
    // drand48 is drawn as often as the placement draws, in the same order.
    constexpr int64_t kAhead = 8;
    std::array<std::pair<double, double>, 16> drawn;
    size_t next = 0, ready = 0;
    forestPositions.reserve(static_cast<size_t>(std::max(trees, 0)));
    for (int32_t i = 0; i < trees; ++i) {
        bool placed = false;
        for (int attempt = 0; attempt < kPlacementAttempts && !placed; ++attempt) {
            const int64_t sure = std::min<int64_t>(trees - i, kPlacementAttempts - attempt);
            while (static_cast<int64_t>(ready) < std::min(kAhead + 1, sure)) {
                const double ax = drand48() * DL - DL * 0.5;
                const double az = drand48() * DW - DW * 0.5;
                drawn[(next + ready) % drawn.size()] = {ax, az};
                if (gridded && ready > 0) grid.prefetch(ax, az);
                ++ready;
            }
            const auto [x, z] = drawn[next];
            next = (next + 1) % drawn.size();
            --ready;
            if (nearTree(x, z)) continue;
            // "%dth %f %f\n", written as printf writes it.
            char line[kDecimalChars + 2 * kFixedChars + 8];
            char* end = appendDecimal(line, i);
            std::memcpy(end, "th ", 3);
            end = appendFixed6(end + 3, x);
            *end++ = ' ';
            end = appendFixed6(end, z);
            *end++ = '\n';
            std::fwrite(line, 1, static_cast<size_t>(end - line), stdout);
            forestPositions.emplace_back(x, z);
            if (gridded) grid.add(x, z);
            placed = true;
        }
        if (!placed) {
            report_Warning("Only " + std::to_string(i) + " of " + std::to_string(DN) + " trees could be placed",
                           "Not Available", __FILE__, kNoPlaceLeftLine);
            return;
        }
    }
    if (trees < DN)
        report_Warning("Only " + std::to_string(trees) + " of " + std::to_string(DN) + " trees could be placed",
                       "Not Available", __FILE__, kFewerTreesLine);
}
