// The sway that docs/export.md's vertex shader gives the wind data of a
// file: evaluated here on the file's own vertices, at several times and
// wind directions, a branch's base goes with the tube it grows from, and a
// leaf's stem with the tube it grows on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ExportReaders.h"
#include "RealClients.h"
#include "support/Process.h"

namespace {

constexpr double kTau = 6.283185307179586;

// The documented shader, term for term: a main bend of the whole plant, the
// bends of the branches of orders 1, 2 and 3 the vertex rides on, and a
// leaf's flutter along its normal, at the shader's rates (or those given).
// With colours, the two-level form that reads COLOR_0 in place of _BEND
// and _PHASE.
constexpr double kShaderRates[3] = {0.25, 0.5, 2.0};
struct Sway {
    double total[3] = {0, 0, 0};
    double branches[3] = {0, 0, 0};  // the branch bends' share
};
Sway sway(const GltfVertex& x, double time, const double* wind, bool colours, const double* rates = kShaderRates) {
    const double strength = std::sqrt(wind[0] * wind[0] + wind[1] * wind[1] + wind[2] * wind[2]);
    const double main = x.main * x.main * (0.7 + 0.3 * std::sin(kTau * (rates[0] * time + x.plantPhase)));
    double branch = 0, flutter = 0;
    if (colours) {
        branch = 0.5 * x.colour[0] * std::sin(kTau * (rates[1] * time + x.colour[1]));
        flutter = 0.1 * strength * x.colour[2] * std::sin(kTau * (rates[2] * time + x.colour[3]));
    } else {
        const double share[3] = {0.5, 0.35, 0.25};
        for (int j = 0; j < 3; ++j) branch += share[j] * x.bend[j] * std::sin(kTau * (rates[1] * time + x.phases[j]));
        flutter = 0.1 * strength * x.bend[3] * std::sin(kTau * (rates[2] * time + x.phases[3]));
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

// The wind loop's animation as a player reads it: its keyframe times and,
// at each, the weights of the seven targets.
struct Loop {
    std::vector<float> times, weights;
    // The weights at time, interpolated linearly between the keyframes.
    std::array<double, 7> at(double time) const {
        size_t k = size_t(std::upper_bound(times.begin(), times.end(), float(time)) - times.begin());
        k = std::min(std::max<size_t>(k, 1), times.size() - 1);
        const double a = times[k - 1], b = times[k], f = b > a ? std::min(1.0, std::max(0.0, (time - a) / (b - a))) : 0;
        std::array<double, 7> w{};
        for (size_t t = 0; t < 7; ++t) w[t] = weights[7 * (k - 1) + t] * (1 - f) + weights[7 * k + t] * f;
        return w;
    }
};

// --wind-loop SECONDS: every mesh of a plant has the seven targets (named
// in its extras, weights 0: at rest), one animation "wind" of LINEAR
// keyframes from 0 to SECONDS, 32 a cycle of the fastest rate, whose last
// weights are the first's to the bit, with a channel for every node that
// holds a mesh. Played as a player plays it (weights interpolated between
// keyframes, each target's offsets by its weight), the file's offsets at
// any time are the documented shader's, evaluated on the file's own
// attributes at the rates of the loop (the shader's, each a whole number
// of cycles a loop), within the interpolation's 0.5% of each sine and
// (quantized targets, where half a step stays under a millimetre) half a
// step of each target's shorts; the wind blows
// along +x, as long as --wind-strength asks or 5% of the plant's height;
// the trunk's base stays where it is while the tips move.
TEST(Wind, TheBakedLoopPlaysTheDocumentedSwayAndClosesOnItself) {
    struct Case {
        int line;
        const char* species;
        std::vector<std::string> args;
        double seconds;
        double rates[3];  // of the loop: the shader's, each k / seconds
        double strength;  // 0: 5% of the plant's height
        bool shorts;
        size_t meshes;
    };
    const Case cases[] = {
        {__LINE__, "6", {"--wind-loop", "10"}, 10, {0.3, 0.5, 2.0}, 0, false, 1},
        {__LINE__,
         "9",
         {"--wind-loop", "2.5", "--quantize", "--wind-strength", "0.8"},
         2.5,
         {0.4, 0.4, 2.0},
         0.8,
         true,
         1},
        {__LINE__, "1", {"--wind-loop", "0.5", "--height", "5", "--lod", "2"}, 0.5, {2.0, 2.0, 2.0}, 0, false, 2},
        // 1.5 cycles of the main bend a loop round up to 2. Half a step of
        // shorts over a lean of 100 m would pass a millimetre: floats.
        {__LINE__,
         "0",
         {"--wind-loop", "6", "--quantize", "--wind-strength", "100"},
         6,
         {2.0 / 6, 0.5, 2.0},
         100,
         false,
         1},
    };
    static const char* const names[] = {"lean",       "main_sin",    "main_cos",   "branch_sin",
                                        "branch_cos", "flutter_sin", "flutter_cos"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--quiet", "-t", c.species, "-o", "plant.glb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/plant.glb", true);
        ASSERT_EQ(gltf.problem, "");
        const nlohmann::json& doc = gltf.doc;
        ASSERT_EQ(doc["meshes"].size(), c.meshes);
        for (const nlohmann::json& mesh : doc["meshes"]) {
            EXPECT_EQ(mesh["weights"], nlohmann::json(std::vector<int>(7, 0)));
            EXPECT_EQ(mesh["extras"]["targetNames"], nlohmann::json(std::vector<std::string>(names, names + 7)));
        }
        ASSERT_EQ(doc["animations"].size(), 1u);
        const nlohmann::json& animation = doc["animations"][0];
        EXPECT_EQ(animation["name"], "wind");
        ASSERT_EQ(animation["samplers"].size(), 1u);
        const nlohmann::json& sampler = animation["samplers"][0];
        EXPECT_EQ(sampler["interpolation"], "LINEAR");
        std::vector<size_t> swaying;
        for (const nlohmann::json& channel : animation["channels"]) {
            EXPECT_EQ(channel["target"]["path"], "weights");
            swaying.push_back(channel["target"]["node"]);
        }
        std::vector<size_t> withMesh;
        for (size_t n = 0; n < doc["nodes"].size(); ++n)
            if (doc["nodes"][n].contains("mesh")) withMesh.push_back(n);
        EXPECT_EQ(swaying, withMesh);
        Loop loop{gltf.values(sampler["input"]), gltf.values(sampler["output"])};
        const size_t keys = 32 * size_t(std::lround(c.rates[2] * c.seconds)) + 1;
        ASSERT_EQ(loop.times.size(), keys);
        ASSERT_EQ(loop.weights.size(), 7 * keys);
        EXPECT_EQ(loop.times.front(), 0.0f);
        EXPECT_EQ(loop.times.back(), float(c.seconds));
        EXPECT_EQ(std::memcmp(&loop.weights[0], &loop.weights[7 * (keys - 1)], 7 * sizeof(float)), 0);
        // Each target's weights stay within 0 and its amplitude (1 for floats).
        double amplitude = 0;
        for (size_t t = 0; t < 7; ++t) {
            float low = INFINITY, high = -INFINITY;
            for (size_t k = 0; k < keys; ++k)
                low = std::min(low, loop.weights[7 * k + t]), high = std::max(high, loop.weights[7 * k + t]);
            EXPECT_GE(low, 0.0f);
            if (!c.shorts) {
                EXPECT_LE(high, 1.0f);
            }
            amplitude = std::max(amplitude, double(high));
        }
        for (const nlohmann::json& mesh : doc["meshes"])
            for (const nlohmann::json& primitive : mesh["primitives"])
                for (const nlohmann::json& target : primitive["targets"]) {
                    const nlohmann::json& accessor = doc["accessors"][target["POSITION"].get<size_t>()];
                    EXPECT_EQ(accessor["componentType"], c.shorts ? 5122 : 5126);
                    EXPECT_EQ(accessor.value("normalized", false), c.shorts);
                }
        const double strength = c.strength > 0 ? c.strength : 0.05 * gltf.bounds.max[1];
        const double wind[3] = {strength, 0, 0};
        const double slack = c.shorts ? 7 * std::sqrt(3.0) * amplitude / 65534 : 1e-5 * strength;
        const double times[] = {0, 0.137 * c.seconds, 0.5 * c.seconds, 0.871 * c.seconds, c.seconds};
        double tipTravel = 0, worst = 0, baseTravel = 0;
        size_t vertices = 0;
        for (const GltfPrimitive& p : gltf.primitives) {
            ASSERT_EQ(p.targets.size(), 7u);
            for (size_t v = 0; v < p.vertices.size(); ++v, ++vertices) {
                const GltfVertex& x = p.vertices[v];
                double bound = slack, first[3] = {0, 0, 0};
                for (size_t t = 1; t < 7; ++t)
                    bound += 0.005 / 2 *
                             length(std::array<double, 3>{p.targets[t][3 * v], p.targets[t][3 * v + 1],
                                                          p.targets[t][3 * v + 2]}
                                        .data());
                for (size_t i = 0; i < std::size(times); ++i) {
                    const std::array<double, 7> w = loop.at(times[i]);
                    double baked[3] = {0, 0, 0};
                    for (size_t t = 0; t < 7; ++t)
                        for (int a = 0; a < 3; ++a) baked[a] += w[t] * p.targets[t][3 * v + size_t(a)];
                    const Sway s = sway(x, times[i], wind, false, c.rates);
                    const double gap[3] = {baked[0] - s.total[0], baked[1] - s.total[1], baked[2] - s.total[2]};
                    worst = std::max(worst, length(gap) / bound);
                    if (i == 0) std::copy(baked, baked + 3, first);
                    const double moved[3] = {baked[0] - first[0], baked[1] - first[1], baked[2] - first[2]};
                    tipTravel = std::max(tipTravel, length(moved));
                    // The trunk's base: a vertex at the plant's foot.
                    if (x.main == 0 && x.order == 0 && x.leaf == 0) baseTravel = std::max(baseTravel, length(baked));
                }
            }
        }
        EXPECT_GT(vertices, 1000u);
        EXPECT_LE(worst, 1.0) << "of the bound on a vertex's difference";
        EXPECT_EQ(baseTravel, 0.0);
        EXPECT_GT(tipTravel, 0.2 * strength);
    }
}

// The JSON of a .glb.
nlohmann::json documentOf(const std::string& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 20) return nlohmann::json();
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length), nullptr, false);
}

// The bytes an estimate foresees for the .glb of a run.
uint64_t foreseenBytes(const std::string& narration) {
    const size_t at = narration.find("files of about ");
    if (at == std::string::npos) return 0;
    std::string digits;
    for (size_t i = at + 15; i < narration.size() && (std::isdigit(narration[i]) || narration[i] == ','); ++i)
        if (narration[i] != ',') digits += narration[i];
    return digits.empty() ? 0 : std::stoull(digits);
}

// Every layout a wind loop goes with is valid (no error or warning): plain,
// quantized, compressed, levels of detail (each level's node a channel of
// its own), a billboard level (no targets, no channel), an instanced forest
// (a channel a variant, the variants' targets their own), one node a scene
// mesh, and a file a level (each its own animation). A mesh has the seven
// targets on every primitive; the nodes that sway are those whose mesh has
// them. three.js's AnimationMixer, playing the file, moves the tips and not
// the trunk's base; Blender imports the seven shape keys and an action of
// their values that stay within the range it holds them in; an OBJ file
// says it has no place for the loop; --regrow grows the same file to the
// byte; --estimate foresees the file's size with its targets.
TEST(Wind, EveryLayoutOfAWindLoopIsValidAndPlays) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::vector<std::string> files;  // written besides plant.glb
        size_t channels;
        bool three, blender, regrow, estimate;
    };
    const Case cases[] = {
        {__LINE__, {}, {"plant.obj"}, 1, true, true, false, true},
        {__LINE__, {"--quantize", "--wind-strength", "1.5"}, {}, 1, false, false, true, true},
        {__LINE__, {"--compress"}, {}, 1, true, false, false, false},
        {__LINE__, {"--lod", "3"}, {}, 3, false, false, false, false},
        {__LINE__, {"--lod", "3", "--impostor"}, {}, 3, false, false, false, false},
        {__LINE__, {"-g", "6", "40", "40", "--instances", "2", "--lod", "2"}, {}, 4, true, false, false, false},
        {__LINE__, {"--keep-nodes"}, {}, 0, false, false, false, false},
        {__LINE__, {"--lod", "2", "--lod-files"}, {"plant_LOD1.glb"}, 1, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"-t", "1", "--quiet", "--wind-loop", "4", "-o", "plant.glb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const std::string& file : c.files)
            if (file.find(".obj") != std::string::npos) args.insert(args.end(), {"-o", file});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& file : c.files) {
            if (file.find(".obj") == std::string::npos) continue;
            EXPECT_NE(r.err.find(file + " holds no wind or hierarchy data"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("no wind loop (--wind-loop is for .glb and .gltf)"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("plant.glb holds no"), std::string::npos) << r.err;
        std::vector<std::string> gltfFiles = {"plant.glb"};
        for (const std::string& file : c.files)
            if (file.find(".glb") != std::string::npos) gltfFiles.push_back(file);
        for (const std::string& file : gltfFiles) {
            SCOPED_TRACE(file);
            EXPECT_VALID_GLTF(dir + "/" + file);
            const nlohmann::json doc = documentOf(dir + "/" + file);
            std::vector<size_t> swaying, channels;
            for (size_t n = 0; n < doc["nodes"].size(); ++n) {
                if (!doc["nodes"][n].contains("mesh")) continue;
                const nlohmann::json& mesh = doc["meshes"][doc["nodes"][n]["mesh"].get<size_t>()];
                const bool billboard = mesh["name"].get<std::string>().find("_LOD3") != std::string::npos;
                for (const nlohmann::json& primitive : mesh["primitives"])
                    EXPECT_EQ(primitive.value("targets", nlohmann::json::array()).size(), billboard ? 0u : 7u);
                EXPECT_EQ(mesh.contains("weights"), !billboard);
                if (!billboard) swaying.push_back(n);
            }
            for (const nlohmann::json& channel : doc["animations"][0]["channels"])
                channels.push_back(channel["target"]["node"]);
            EXPECT_EQ(channels, swaying);
            if (c.channels) {
                EXPECT_EQ(channels.size(), c.channels);
            }
            auto asked = [&](const char* option) {
                return std::find(c.args.begin(), c.args.end(), option) != c.args.end();
            };
            const bool compressed = asked("--compress");
            const nlohmann::json& target =
                doc["accessors"][doc["meshes"][0]["primitives"][0]["targets"][1]["POSITION"].get<size_t>()];
            const nlohmann::json& view = doc["bufferViews"][target["bufferView"].get<size_t>()];
            EXPECT_EQ(view.contains("extensions"), compressed);
            EXPECT_EQ(target["componentType"], compressed || asked("--quantize") ? 5122 : 5126);
            if (asked("--instances")) {
                // Each variant its own phases.
                const nlohmann::json& other =
                    doc["accessors"][doc["meshes"][1]["primitives"][0]["targets"][3]["POSITION"].get<size_t>()];
                const nlohmann::json& own =
                    doc["accessors"][doc["meshes"][0]["primitives"][0]["targets"][3]["POSITION"].get<size_t>()];
                EXPECT_NE(own["min"], other["min"]);
            }
        }
        if (c.three) {
            const ThreeWind three = playWindWithThree(dir + "/plant.glb", {0.3, 1.3, 2.1});
            if (three.available) {
                ASSERT_EQ(three.why, "");
                const nlohmann::json report = nlohmann::json::parse(three.report);
                EXPECT_EQ(report["clip"]["name"], "wind");
                EXPECT_EQ(report["clip"]["duration"], 4.0);
                // The lowest mesh's lowest vertex: the trunk's base.
                size_t lowest = 0;
                const nlohmann::json& meshes = report["meshes"];
                for (size_t m = 0; m < meshes.size(); ++m) {
                    EXPECT_EQ(meshes[m]["targets"].size(), 7u);
                    // three.js names an instanced mesh's targets not.
                    if (c.args.empty() || c.args[0] != "-g") {
                        EXPECT_EQ(meshes[m]["targets"][3], "branch_sin");
                    }
                    if (meshes[m]["rest"]["low"][1] < meshes[lowest]["rest"]["low"][1]) lowest = m;
                }
                double tips = 0;
                for (const nlohmann::json& frame : report["frames"]) {
                    EXPECT_EQ(frame["meshes"][lowest]["low"], meshes[lowest]["rest"]["low"]);
                    for (size_t m = 0; m < meshes.size(); ++m)
                        for (int a = 0; a < 3; ++a)
                            tips = std::max(tips, std::fabs(frame["meshes"][m]["far"][a].get<double>() -
                                                            report["frames"][0]["meshes"][m]["far"][a].get<double>()));
                }
                EXPECT_GT(tips, 0.1);
            }
        }
        if (c.blender) {
            const ClientRead blender = readWithBlender(dir + "/plant.glb");
            if (blender.available) {
                ASSERT_EQ(blender.why, "");
                ASSERT_EQ(blender.meshes.size(), 1u);
                const ClientMesh& mesh = blender.meshes[0];
                EXPECT_EQ(mesh.shapeKeys,
                          (std::vector<std::string>{"Basis", "lean", "main_sin", "main_cos", "branch_sin", "branch_cos",
                                                    "flutter_sin", "flutter_cos"}));
                ASSERT_EQ(blender.actions.size(), 1u);
                const ClientRead::Action& action = blender.actions[0];
                EXPECT_EQ(action.name.rfind("wind", 0), 0u) << action.name;
                EXPECT_EQ(action.firstFrame, 0);
                EXPECT_EQ(action.lastFrame, 96);  // 4 s at Blender's 24 frames a second
                ASSERT_EQ(action.curves.size(), 7u);
                for (size_t k = 1; k < mesh.shapeKeys.size() && k < mesh.sliders.size(); ++k) {
                    const auto curve = action.curves.find("key_blocks[\"" + mesh.shapeKeys[k] + "\"].value");
                    ASSERT_NE(curve, action.curves.end()) << mesh.shapeKeys[k];
                    EXPECT_GE(curve->second.first, mesh.sliders[k].first) << mesh.shapeKeys[k];
                    EXPECT_LE(curve->second.second, mesh.sliders[k].second) << mesh.shapeKeys[k];
                    EXPECT_LT(curve->second.first, curve->second.second + (k == 1 ? 1 : 0)) << "it moves";
                }
            }
        }
        if (c.regrow) {
            const ProcessResult again = runVerdix({"--quiet", "--regrow", "plant.glb", "-o", "again.glb"}, dir);
            ASSERT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/plant.glb"));
        }
        if (c.estimate) {
            std::vector<std::string> foresee = {"-t", "1", "--estimate", "--wind-loop", "4"};
            foresee.insert(foresee.end(), c.args.begin(), c.args.end());
            const ProcessResult estimate = runVerdix(foresee, dir);
            ASSERT_EQ(estimate.exitCode, 0) << estimate.err;
            const double size = double(readFile(dir + "/plant.glb").size());
            EXPECT_NEAR(double(foreseenBytes(estimate.err + estimate.out)), size, 0.03 * size);
        }
    }
}

// A wind loop's values out of bounds and the combinations that carry no
// wind of theirs end the run before it grows, with exit 2 and the reason.
TEST(Wind, AWindLoopRefusedEndsTheRunBeforeItGrows) {
    const std::string dir = scratchDir();
    const ProcessResult r = runVerdix({"-t", "1", "--wind-loop", "0.4", "-o", "plant.glb"}, dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--wind-loop takes the loop's length in seconds, from 0.5 to 3600, not 0.4"),
              std::string::npos)
        << r.err;
    const ProcessResult frames = runVerdix({"-t", "1", "--wind-loop", "4", "--grow-frames", "3", "-o", "g.glb"}, dir);
    EXPECT_EQ(frames.exitCode, 2);
    EXPECT_NE(frames.err.find("use one or the other"), std::string::npos) << frames.err;
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
}

}  // namespace
