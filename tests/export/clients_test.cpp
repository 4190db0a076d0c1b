// The files in the clients people open them in, each installed from Debian
// (or npm) and run as a user runs it: what assimp, f3d, Blender and three.js
// read of every attribute, of each layout (the default floats, --quantize,
// --wind-colors), and of levels of detail in one file and in a file each.
// docs/export.md's table of clients says what these measure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ExportReaders.h"
#include "RealClients.h"
#include "support/Process.h"

namespace {

constexpr const char* kChannels[] = {"NORMAL", "TEXCOORD_0", "TEXCOORD_1", "TEXCOORD_2", "COLOR_0"};
constexpr size_t kChannelCount = 5;
// The largest difference in each channel: -1 where the file has no such
// attribute; infinity where the client has none of it, or read a value
// that is not a number.
using Worst = std::array<double, kChannelCount>;

double difference(double a, double b) {
    const double d = std::fabs(a - b);
    return std::isnan(d) ? INFINITY : d;
}

// The client's values against the file's, channel by channel: the largest
// difference of any value (normals compared as directions, so that a
// client that makes them unit is not taken to misread them). Both are
// taken in order, every primitive's vertices after the one before, which is
// how the clients' meshes follow each other.
Worst worstOf(const std::vector<GltfAttributeData>& file, const ClientRead& read) {
    Worst worst;
    for (size_t c = 0; c < kChannelCount; ++c) {
        std::vector<double> ours, theirs;
        bool present = false;
        for (const GltfAttributeData& p : file) {
            const auto found = p.values.find(kChannels[c]);
            if (found == p.values.end()) continue;
            present = true;
            ours.insert(ours.end(), found->second.begin(), found->second.end());
        }
        for (const ClientMesh& m : read.meshes) {
            const std::vector<double>* values = c == 0                    ? &m.normals
                                                : c == 4                  ? &m.colours
                                                : c - 1 < m.uvSets.size() ? &m.uvSets[c - 1]
                                                                          : nullptr;
            if (values) theirs.insert(theirs.end(), values->begin(), values->end());
        }
        if (!present) {
            worst[c] = -1;
            continue;
        }
        if (theirs.size() != ours.size()) {
            worst[c] = INFINITY;
            continue;
        }
        if (c == 0)
            for (std::vector<double>* n : {&ours, &theirs})
                for (size_t v = 0; v + 2 < n->size(); v += 3) {
                    double* x = &(*n)[v];
                    const double length = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                    if (length > 0)
                        for (int k = 0; k < 3; ++k) x[k] /= length;
                }
        double w = 0;
        for (size_t i = 0; i < ours.size(); ++i) w = std::max(w, difference(ours[i], theirs[i]));
        worst[c] = w;
    }
    return worst;
}

// f3d tells only each attribute's range in each component: those against
// the file's, primitive by primitive.
Worst worstOfRanges(const std::vector<GltfAttributeData>& file, const ClientRead& read) {
    Worst worst;
    for (size_t c = 0; c < kChannelCount; ++c) {
        bool present = false;
        double w = 0;
        for (size_t k = 0; k < file.size(); ++k) {
            const auto found = file[k].values.find(kChannels[c]);
            if (found == file[k].values.end()) continue;
            present = true;
            const int components = file[k].components.at(kChannels[c]);
            const auto ranges =
                k < read.meshes.size() ? read.meshes[k].ranges.find(kChannels[c]) : read.meshes.front().ranges.end();
            if (k >= read.meshes.size() || ranges == read.meshes[k].ranges.end() ||
                ranges->second.size() != size_t(components)) {
                w = INFINITY;
                continue;
            }
            for (int j = 0; j < components; ++j) {
                double low = INFINITY, high = -INFINITY;
                for (size_t i = size_t(j); i < found->second.size(); i += size_t(components)) {
                    low = std::min(low, found->second[i]);
                    high = std::max(high, found->second[i]);
                }
                w = std::max({w, difference(low, ranges->second[size_t(j)].first),
                              difference(high, ranges->second[size_t(j)].second)});
            }
        }
        worst[c] = present ? w : -1;
    }
    return worst;
}

ClientRead readWith(const std::string& client, const std::string& path) {
    if (client == "assimp") return readWithAssimp(path);
    if (client == "f3d") return readWithF3d(path);
    if (client == "Blender") return readWithBlender(path);
    return readWithThree(path);
}

// A channel's largest difference lies in [least, most]: {0, 1e-3} read
// right; {0.5, INFINITY} misread; {-1, -1} not in the file.
struct Bound {
    double least, most;
};
constexpr Bound kRight{0, 1e-3};
constexpr Bound kExact{0, 1e-6};
constexpr Bound kNone{-1, -1};

class RealClient : public ::testing::TestWithParam<const char*> {};

// Each layout of species 7 (tubes and leaves, two primitives) in each
// client: every attribute it reads against the file's own values. The
// default floats read right everywhere, normals and every UV set within
// 1e-3; quantized files read right in three.js and f3d (which warns that it
// does not know the extension the file requires), their UV sets in
// Blender, but assimp reads normals of about zero and garbage second and
// third UV sets, and Blender turns normals that are not of unit length
// (normalized bytes seldom are) by up to 6 degrees. Wind colours arrive as
// the file holds them (Blender keeps colours in bytes).
TEST_P(RealClient, ReadsEveryAttributeOfEachLayout) {
    const std::string client = GetParam();
    struct Case {
        int line;
        std::vector<std::string> args;
        const char* client;
        std::array<Bound, kChannelCount> bounds;  // normals, TEXCOORD_0, _1, _2, COLOR_0
        bool warns;                               // f3d: an extension the file requires is unknown to it
    };
    constexpr Bound kMisread{0.5, INFINITY};
    constexpr Bound kTurned{0.02, 0.11};  // Blender's normals from normalized bytes
    constexpr Bound kByteColour{0, 0.005};
    const Case cases[] = {
        {__LINE__, {}, "assimp", {kRight, kRight, kRight, kRight, kNone}, false},
        {__LINE__, {"--quantize"}, "assimp", {kMisread, kRight, kMisread, kMisread, kNone}, false},
        {__LINE__, {"--wind-colors"}, "assimp", {kRight, kRight, kRight, kRight, kRight}, false},
        {__LINE__, {"--wind-colors", "--quantize"}, "assimp", {kMisread, kRight, kMisread, kMisread, kRight}, false},
        {__LINE__, {}, "f3d", {kRight, kRight, kRight, kRight, kNone}, false},
        {__LINE__, {"--quantize"}, "f3d", {kRight, kRight, kRight, kRight, kNone}, true},
        {__LINE__, {"--wind-colors"}, "f3d", {kRight, kRight, kRight, kRight, kRight}, false},
        {__LINE__, {"--wind-colors", "--quantize"}, "f3d", {kRight, kRight, kRight, kRight, kRight}, true},
        {__LINE__, {}, "Blender", {kRight, kRight, kRight, kRight, kNone}, false},
        {__LINE__, {"--quantize"}, "Blender", {kTurned, kRight, kRight, kRight, kNone}, false},
        {__LINE__, {"--wind-colors"}, "Blender", {kRight, kRight, kRight, kRight, kByteColour}, false},
        {__LINE__, {"--wind-colors", "--quantize"}, "Blender", {kTurned, kRight, kRight, kRight, kByteColour}, false},
        {__LINE__, {}, "three.js", {kExact, kExact, kExact, kExact, kNone}, false},
        {__LINE__, {"--quantize"}, "three.js", {kExact, kExact, kExact, kExact, kNone}, false},
        {__LINE__, {"--wind-colors"}, "three.js", {kExact, kExact, kExact, kExact, kExact}, false},
        {__LINE__, {"--wind-colors", "--quantize"}, "three.js", {kExact, kExact, kExact, kExact, kExact}, false},
    };
    const std::string dir = scratchDir();
    for (const Case& c : cases) {
        if (client != c.client) continue;
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"--quiet", "-t", "7", "-o", "plant.glb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string path = dir + "/plant.glb";
        std::string problem;
        const std::vector<GltfAttributeData> file = readAttributeData(path, problem);
        ASSERT_EQ(problem, "");
        ASSERT_EQ(file.size(), 2u);
        const ClientRead read = readWith(client, path);
        if (!read.available) GTEST_SKIP() << read.why;
        ASSERT_EQ(read.why, "");
        const Worst worst = client == "f3d" ? worstOfRanges(file, read) : worstOf(file, read);
        for (size_t k = 0; k < kChannelCount; ++k)
            EXPECT_TRUE(worst[k] >= c.bounds[k].least && worst[k] <= c.bounds[k].most)
                << kChannels[k] << ": " << worst[k] << " outside [" << c.bounds[k].least << ", " << c.bounds[k].most
                << "]";
        if (client == "f3d") {
            EXPECT_EQ(read.messages.find("KHR_mesh_quantization is required in this model, but not supported") !=
                          std::string::npos,
                      c.warns)
                << read.messages;
            EXPECT_EQ(read.meshes[0].ranges.count("_PIVOT"), 1u) << "f3d keeps the custom attribute";
        }
    }
}

uint64_t verticesOf(const ClientRead& read) {
    uint64_t n = 0;
    for (const ClientMesh& m : read.meshes) n += m.vertices;
    return n;
}

// Levels of detail (species 7, three levels): in one file, assimp, f3d and
// three.js show the first level alone and Blender every level at once;
// with --lod-files each file shows one level in every client, as many
// vertices as the file holds, and Blender names it "tree_001_LOD<level>".
TEST_P(RealClient, ShowsOneLevelOfDetailAFile) {
    const std::string client = GetParam();
    const std::string dir = scratchDir();
    ASSERT_EQ(runVerdix({"--quiet", "-t", "7", "--lod", "3", "-o", "one.glb"}, dir).exitCode, 0);
    const ProcessResult r = runVerdix({"--quiet", "-t", "7", "--lod", "3", "--lod-files", "-o", "tree.glb"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each level's vertices, from its own file.
    uint64_t levels[3] = {0, 0, 0};
    for (unsigned level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        const std::string path = dir + (level ? "/tree_LOD" + std::to_string(level) + ".glb" : "/tree.glb");
        const GltfFacts facts = readGltf(path);
        ASSERT_EQ(facts.problem, "");
        levels[level] = facts.vertices;
        const ClientRead read = readWith(client, path);
        if (!read.available) GTEST_SKIP() << read.why;
        ASSERT_EQ(read.why, "");
        EXPECT_EQ(verticesOf(read), facts.vertices);
        if (client == "Blender") {
            ASSERT_EQ(read.meshes.size(), 1u);
            EXPECT_EQ(read.meshes[0].name, "tree_001_LOD" + std::to_string(level));
        }
    }
    EXPECT_GT(levels[0], levels[1]);
    EXPECT_GT(levels[1], levels[2]);
    const ClientRead read = readWith(client, dir + "/one.glb");
    ASSERT_EQ(read.why, "");
    EXPECT_EQ(verticesOf(read), client == "Blender" ? levels[0] + levels[1] + levels[2] : levels[0]);
}

INSTANTIATE_TEST_SUITE_P(Clients, RealClient, ::testing::Values("assimp", "f3d", "Blender", "three.js"),
                         [](const ::testing::TestParamInfo<const char*>& client) {
                             return std::string(client.param) == "three.js" ? std::string("three") : client.param;
                         });

}  // namespace
