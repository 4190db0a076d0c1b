// Allocation failure at every point of every species' rewriting: each
// reallocation of the rewriting buffers is made to fail in turn, and each
// time the run takes the documented path. The sanitizer build also checks
// that no failure leaks.
#include "util/Allocation.h"

#include <gtest/gtest.h>

#include "LOperation/lturtle.h"
#include "plugin/Fixtures.h"

namespace {

TEST(AllocationFailure, EveryPointOfEverySpeciesTakesTheMemoryPath) {
    Record r;
    std::unique_ptr<LTurtle> turtle;
    capture([&] { turtle = std::make_unique<LTurtle>(r.l.get()); });
    ASSERT_EQ(turtle->presets.size(), 16u);
    unsigned long exercised = 0;
    for (uint32_t species = 0; species < 16; ++species) {
        SCOPED_TRACE(species);
        // The reallocations of one whole rewriting, from a fresh parse.
        capture([&] { turtle->selectPreset(species); });
        failAllocationAt(0);
        r.iterate();
        const unsigned long points = failAllocationAt(0);
        const uint32_t length = r->finalLength();
        ASSERT_TRUE(r->hasFinalString());
        ASSERT_GE(points, 2u);  // the first buffer and at least one step's

        for (unsigned long n = 1; n <= points; ++n) {
            SCOPED_TRACE(n);
            capture([&] { turtle->selectPreset(species); });
            failAllocationAt(n);
            bool grown = true;
            const Captured out = capture([&] { grown = turtle->run(); });
            EXPECT_GE(failAllocationAt(0), n);  // the failing call was made
            EXPECT_FALSE(grown);
            EXPECT_FALSE(r->hasFinalString());
            EXPECT_EQ(r->finalLength(), 0u);
            EXPECT_EQ(warningCount(out.err), 1) << out.err;
            EXPECT_NE(out.err.find("Memory is not enough"), std::string::npos);
            EXPECT_NE(out.out.find("Fail to create the lstring\n"), std::string::npos);
            // Nothing is left half done: the next rewriting is whole.
            r.iterate();
            EXPECT_EQ(r->finalLength(), length);
            ++exercised;
        }
    }
    RecordProperty("failure_points", static_cast<int>(exercised));
    std::printf("allocation failure points exercised: %lu\n", exercised);
}

}  // namespace
