// The framed reports on standard error.
#include "util/Report.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/Capture.h"

namespace {

// The closing line of a frame is 79 characters wide, the same as its banner.
const std::string kStars(79, '*');

TEST(Report, WarningLayout) {
    Captured c = capture([] { report_Warning("The input file can not be opened", "Not Available", "a/b.cpp", 42); });
    EXPECT_EQ(c.out, "");
    // "** Warning " takes 11 characters, so 68 stars fill the line to 79.
    EXPECT_EQ(c.err, "\n** Warning " + std::string(68, '*') +
                         "\nThe input file can not be opened\nMethod:  Not Available\nFile:  a/b.cpp\nLine:  42\n" +
                         kStars + "\n\n");
}

TEST(Report, BannersAndEdgeCases) {
    struct Case {
        int line;
        // The call is stored, not made, so that it runs inside capture and its output can be read.
        std::function<void()> raise;
        std::string banner;
    };
    const Case cases[] = {
        {__LINE__, [] { report_AssertionFailed(false, "m", "x", "f", 1); },
         "** Assertion failed " + std::string(59, '*')},
        {__LINE__, [] { report_VerificationFailed(false, "m", "x", "f", 1); },
         "** Verification failed " + std::string(56, '*')},
        {__LINE__, [] { report_Error("m", "x", "f", 1); }, "** Error " + std::string(70, '*')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // This checks the table itself: 20 + 59, 23 + 56 and 9 + 70 must each make 79.
        EXPECT_EQ(c.banner.size(), 79u);
        Captured out = capture(c.raise);  // no debugger: returns after writing
        EXPECT_EQ(out.err, "\n" + c.banner + "\nm\nMethod:  x\nFile:  f\nLine:  1\n" + kStars + "\n\n");
    }
    // A condition that holds writes nothing at all, not even an empty frame.
    EXPECT_EQ(capture([] { report_AssertionFailed(true, "m", "x", "f", 1); }).err, "");
    EXPECT_EQ(capture([] { report_VerificationFailed(true, "m", "x", "f", 1); }).err, "");
    const std::string negative = capture([] { report_Warning("", "x", "f", -7); }).err;
    EXPECT_NE(negative.find("\n\nMethod:  x\n"), std::string::npos);  // empty message line kept
    EXPECT_NE(negative.find("Line:  -7\n"), std::string::npos);
    const std::string two = capture([] {
                                report_Warning("a", "x", "f", 1);
                                report_Warning("b", "x", "f", 2);
                            }).err;
    // A report starts with a newline and ends with a blank line, so three newlines lie between the
    // stars of one and the banner of the next.
    EXPECT_NE(two.find(kStars + "\n\n\n** Warning"), std::string::npos);
}

}  // namespace
