// The fuzz targets' entry points, in the normal build: each does what the
// fuzzing relies on (reads its input as it says, keeps to its caps). An
// input a fuzzer finds is kept under regressions/<target>/ once its fault is
// fixed, and replayed here through its target's entry point with a test of
// its own that checks the outcome the fix gives it.
#include <gtest/gtest.h>
#include <verdixhost/Scene.h>

#include "FuzzEntries.h"
#include "LOperation/lturtle.h"
#include "plugin/Fixtures.h"
#include "support/Capture.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<std::string> species() {
    Record r;
    std::vector<std::string> texts;
    capture([&] { texts = LTurtle(r.l.get()).presets; });
    return texts;
}

TEST(FuzzEntries, TheReaderRewritesUpToItsLimit) {
    const auto texts = species();
    // Every step of species 2 fits the reader's limit (species 12 ends at
    // 611 symbols but passes through longer strings); species 9 (735,585
    // symbols) does not.
    Captured small = capture([&] { verdixfuzz::readAndRewrite(bytesOf(texts[2]), texts[2].size()); });
    EXPECT_NE(small.out.find("Recursion level used is 5"), std::string::npos);
    EXPECT_EQ(warningCount(small.err), 0) << small.err;
    Captured large = capture([&] { verdixfuzz::readAndRewrite(bytesOf(texts[9]), texts[9].size()); });
    EXPECT_EQ(warningCount(large.err), 1);
    EXPECT_NE(large.err.find("Memory is not enough"), std::string::npos);
}

TEST(FuzzEntries, ACommandReadsItsFileAndKeepsToItsCaps) {
    const std::string plant = "1\n30\n20\nF\nF=F[+F]\n@\n";
    const std::string input = "-f anything -m 1000 -g 99999 40 40\n" + plant;
    Captured c = capture([&] { verdixfuzz::runCommand(bytesOf(input), input.size()); });
    EXPECT_NE(c.out.find("***************** The input file **********************\n" + plant), std::string::npos);
    EXPECT_EQ(count(c.out, "Mutating parameter\n") + count(c.out, "Mutating algorithm"),
              static_cast<size_t>(verdixfuzz::kMutationCap));
    EXPECT_NE(c.out.find("Num " + std::to_string(verdixfuzz::kTreeCap) + " "), std::string::npos);
    EXPECT_LE(verdixhost::scene().pointCount(), verdixfuzz::kScenePointLimit);

    // The same input twice takes the same path.
    Captured again = capture([&] { verdixfuzz::runCommand(bytesOf(input), input.size()); });
    EXPECT_EQ(again.out, c.out);

    const std::string invalid = "-t 3 -Q\n";
    Captured bad = capture([&] { verdixfuzz::runCommand(bytesOf(invalid), invalid.size()); });
    EXPECT_NE(bad.err.find("Invalid flag: -Q"), std::string::npos);
}

TEST(FuzzEntries, TheTurtleWalksTheBytesAsTheyAre) {
    const std::string walk = "F+F[-F]{.f.f.}F(50)";
    capture([&] { verdixfuzz::walkString(bytesOf(walk), walk.size()); });
    EXPECT_EQ(verdixhost::scene().meshes().size(), 5u);  // four tubes and a leaf
    const std::string nothing;
    capture([&] { verdixfuzz::walkString(bytesOf(nothing), 0); });
    EXPECT_EQ(verdixhost::scene().meshes().size(), 0u);
}

}  // namespace
