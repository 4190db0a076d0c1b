// The sway that docs/export.md's vertex shader gives the wind data of a
// file: evaluated here on the file's own vertices, at several times and
// wind directions, a branch's base goes with the tube it grows from, and a
// leaf's stem with the tube it grows on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ExportReaders.h"
#include "support/Process.h"

namespace {

constexpr double kTau = 6.283185307179586;

// The documented shader, term for term: a main bend of the whole plant, the
// bends of the branches of orders 1, 2 and 3 the vertex rides on, and a
// leaf's flutter along its normal. With colours, the two-level form that
// reads COLOR_0 in place of _BEND and _PHASE.
struct Sway {
    double total[3] = {0, 0, 0};
    double branches[3] = {0, 0, 0};  // the branch bends' share
};
Sway sway(const GltfVertex& x, double time, const double* wind, bool colours) {
    const double strength = std::sqrt(wind[0] * wind[0] + wind[1] * wind[1] + wind[2] * wind[2]);
    const double main = x.main * x.main * (0.7 + 0.3 * std::sin(kTau * (0.25 * time + x.plantPhase)));
    double branch = 0, flutter = 0;
    if (colours) {
        branch = 0.5 * x.colour[0] * std::sin(kTau * (0.5 * time + x.colour[1]));
        flutter = 0.1 * strength * x.colour[2] * std::sin(kTau * (2.0 * time + x.colour[3]));
    } else {
        const double share[3] = {0.5, 0.35, 0.25};
        for (int j = 0; j < 3; ++j) branch += share[j] * x.bend[j] * std::sin(kTau * (0.5 * time + x.phases[j]));
        flutter = 0.1 * strength * x.bend[3] * std::sin(kTau * (2.0 * time + x.phases[3]));
    }
    Sway s;
    for (int a = 0; a < 3; ++a) {
        s.branches[a] = wind[a] * branch;
        s.total[a] = wind[a] * (main + branch) + x.normal[a] * flutter;
    }
    return s;
}

double length(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Where a tube's start and end are, the file's vertices there, and a
// leaf's stem vertex, found against the scene grown here.
struct Part {
    bool tube = false;
    std::vector<const GltfVertex*> at[2];  // a tube's vertices at its start and its end (its centres and rings)
    const GltfVertex* stem = nullptr;      // a leaf's vertex that does not flutter
    long carrier = -1;                     // a leaf's tube
    long parent = -1;                      // a tube's: the last tube before it that ends where it starts
    float order = 0;
};

// The mean sway of some vertices.
void meanSway(const std::vector<const GltfVertex*>& vertices, double time, const double* wind, bool colours,
              double* out) {
    out[0] = out[1] = out[2] = 0;
    for (const GltfVertex* x : vertices) {
        const Sway s = sway(*x, time, wind, colours);
        for (int a = 0; a < 3; ++a) out[a] += s.total[a] / double(vertices.size());
    }
}

// At every joint of three species (a branch leaving its parent, a tube
// continuing another, a leaf on its tube), the documented sway of the file,
// at four times and four wind directions of 0.5 m, keeps the part that
// grows on with what it grows from: the gap between the mean sway of a
// tube's start and that of its parent's end, and between a leaf's stem and
// its tube there, stays within 2% of the largest displacement of any
// vertex at that time and direction. The branches sway on their own (their
// bends move some vertex by a tenth of that largest displacement or more),
// so the data is not one rigid lean. With --wind-colors the same holds of
// the two-level form over COLOR_0, and with --quantize of the normalized
// shorts.
TEST(Wind, TheDocumentedSwayMovesEveryBranchWithWhatItGrowsFrom) {
    struct Case {
        int line;
        const char* species;
        std::vector<std::string> args;
        size_t forks, leaves;  // at least: branches leaving a parent, leaves on their tubes
    };
    const Case cases[] = {
        {__LINE__, "6", {}, 500, 5000},
        {__LINE__, "9", {"--wind-colors"}, 1000, 100},
        {__LINE__, "1", {"--wind-colors", "--quantize"}, 2000, 150},
    };
    const double times[] = {0, 0.7, 1.9, 3.3};
    const double directions[][3] = {{1, 0, 0}, {0, 0, -1}, {-0.6, 0, 0.8}, {0.5, 0.5, -0.7071}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const verdixhost::Scene& scene = growHere({{"-t", c.species}});
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--quiet", "-t", c.species, "-o", "plant.glb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/plant.glb", true);
        ASSERT_EQ(gltf.problem, "");
        const bool colours = std::find(c.args.begin(), c.args.end(), "--wind-colors") != c.args.end();
        const std::vector<std::vector<long>> meshOf = meshesOfPieces(gltf, scene);
        std::vector<Part> parts(scene.meshes().size());
        for (size_t p = 0; p < gltf.primitives.size(); ++p)
            for (size_t k = 0; k < meshOf[p].size(); ++k) {
                ASSERT_GE(meshOf[p][k], 0);
                const size_t i = size_t(meshOf[p][k]);
                Part& part = parts[i];
                part.tube = scene.meshes()[i].pointCount == 22;
                for (uint32_t v : gltf.primitives[p].pieces[k]) {
                    const GltfVertex& x = gltf.primitives[p].vertices[v];
                    part.order = x.order;
                    if (part.tube) {
                        const int point = pointAt(scene, i, x.position);
                        part.at[point == 1 || point >= 12].push_back(&x);
                    } else if (!part.stem || x.bend[3] < part.stem->bend[3]) {
                        part.stem = &x;
                    }
                }
            }
        // The joints, as the walk made them.
        std::map<std::array<float, 3>, long> endingAt;
        long lastTube = -1;
        size_t forks = 0, continuations = 0;
        for (size_t i = 0; i < scene.meshes().size(); ++i) {
            Part& part = parts[i];
            if (!part.tube && !part.stem) continue;  // left out
            const float* xyz = scene.points(scene.meshes()[i]);
            if (!part.tube) {
                // On the tube that ends at its first point, or else the last one made.
                const auto stem = endingAt.find({xyz[3], xyz[4], xyz[5]});
                part.carrier = stem == endingAt.end() ? lastTube : stem->second;
                continue;
            }
            const auto from = endingAt.find({xyz[0], xyz[1], xyz[2]});
            if (from != endingAt.end()) {
                part.parent = from->second;
                ++(parts[size_t(from->second)].order == part.order ? continuations : forks);
            }
            endingAt[{xyz[3], xyz[4], xyz[5]}] = long(i);
            lastTube = long(i);
        }
        EXPECT_GE(forks, c.forks);
        EXPECT_GT(continuations, 0u);
        for (double time : times)
            for (const auto& direction : directions) {
                const double norm = length(direction);
                const double wind[3] = {0.5 * direction[0] / norm, 0.5 * direction[1] / norm,
                                        0.5 * direction[2] / norm};
                SCOPED_TRACE("time " + std::to_string(time) + ", wind " + std::to_string(wind[0]) + " " +
                             std::to_string(wind[1]) + " " + std::to_string(wind[2]));
                double largest = 0, largestBranches = 0;
                for (const GltfPrimitive& p : gltf.primitives)
                    for (const GltfVertex& x : p.vertices) {
                        const Sway s = sway(x, time, wind, colours);
                        largest = std::max(largest, length(s.total));
                        largestBranches = std::max(largestBranches, length(s.branches));
                    }
                ASSERT_GT(largest, 0.2);
                EXPECT_GE(largestBranches, 0.1 * largest) << "the branches sway with the plant, no more";
                double worst = 0;
                size_t attached = 0;
                long worstMesh = -1;
                for (size_t i = 0; i < parts.size(); ++i) {
                    const Part& part = parts[i];
                    double here[3], there[3];
                    if (part.tube && part.parent >= 0) {
                        meanSway(part.at[0], time, wind, colours, here);
                        meanSway(parts[size_t(part.parent)].at[1], time, wind, colours, there);
                    } else if (!part.tube && part.stem && part.carrier >= 0) {
                        // The tube's sway where the stem is along it (its
                        // vertices between its ends are drawn that way).
                        const float* xyz = scene.points(scene.meshes()[size_t(part.carrier)]);
                        double along = 0, axis = 0;
                        for (int a = 0; a < 3; ++a) {
                            along += (part.stem->position[a] - xyz[a]) * (double(xyz[3 + a]) - xyz[a]);
                            axis += std::pow(double(xyz[3 + a]) - xyz[a], 2);
                        }
                        const double t = axis > 0 ? std::min(1.0, std::max(0.0, along / axis)) : 1.0;
                        // Only a leaf whose stem is on its tube: one the
                        // turtle moved away before drawing it hangs free.
                        double off = 0, startRadius = 0, endRadius = 0;
                        for (int a = 0; a < 3; ++a) {
                            off += std::pow(part.stem->position[a] - (xyz[a] + t * (double(xyz[3 + a]) - xyz[a])), 2);
                            startRadius += std::pow(double(xyz[6 + a]) - xyz[a], 2);
                            endRadius += std::pow(double(xyz[36 + a]) - xyz[3 + a], 2);
                        }
                        if (std::sqrt(off) > 1.5 * std::sqrt(std::max(startRadius, endRadius))) continue;
                        ++attached;
                        double start[3], end[3];
                        meanSway(parts[size_t(part.carrier)].at[0], time, wind, colours, start);
                        meanSway(parts[size_t(part.carrier)].at[1], time, wind, colours, end);
                        const Sway s = sway(*part.stem, time, wind, colours);
                        for (int a = 0; a < 3; ++a) {
                            here[a] = s.total[a];
                            there[a] = start[a] + t * (end[a] - start[a]);
                        }
                    } else {
                        continue;
                    }
                    const double gap[3] = {here[0] - there[0], here[1] - there[1], here[2] - there[2]};
                    if (length(gap) > worst) worst = length(gap), worstMesh = long(i);
                }
                EXPECT_LE(worst, 0.02 * largest) << "at mesh " << worstMesh << ", of " << largest;
                EXPECT_GE(attached, c.leaves);
            }
    }
}

}  // namespace
