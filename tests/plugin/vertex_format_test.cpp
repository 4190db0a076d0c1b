// The vertex file writes floats exactly as the stream's default formatting
// (printf's %g) does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "maya/VertexStream.h"

namespace {

std::string expected(float v) {
    char text[64];
    // The default precision of %g is six significant digits with trailing zeros dropped, so 0.25f
    // gives 0.25 and 999999.5f rounds up to 1e+06.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

std::string written(float v) {
    char text[64];
    // The string is built from the returned end pointer, so the text needs no terminating null.
    char* end = appendFloat(text, text + sizeof text, v);
    return std::string(text, end);
}

TEST(VertexFormat, EdgeValues) {
    const float values[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            1e-4f,
                            9.99999e-5f,
                            0.0001f,
                            123456.0f,
                            999999.0f,
                            999999.5f,
                            1e6f,
                            1e-5f,
                            0.1f,
                            0.25f,
                            1234565.0f,
                            123456.5f,
                            12345.65f,
                            3.14159274f,
                            -4.37113883e-08f,
                            5.96046448e-08f,
                            1e30f,
                            -1e-30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()};
    // Comparing texts rather than numbers lets NaN match and tells -0 from 0.
    for (float v : values) EXPECT_EQ(written(v), expected(v)) << v;
}

TEST(VertexFormat, AgreesWithPrintfOnManyFloats) {
    // The fixed seed repeats the same floats on every run with the same standard library.
    std::mt19937 random(12345);
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_real_distribution<float> plantSized(-200.0f, 200.0f);
    for (int i = 0; i < 300000; ++i) {
        uint32_t b = bits(random);
        float any;
        // Copying random bits reaches every exponent, as well as NaNs, infinities and denormals,
        // which a uniform range of values would hardly touch.
        std::memcpy(&any, &b, sizeof any);
        // The exponent i % 9 - 5 cycles from -5 to 3, so magnitudes stay within about 200000.
        const float near = plantSized(random) * std::pow(10.0f, static_cast<float>(i % 9 - 5));
        for (float v : {any, near}) {
            if (written(v) != expected(v)) {
                ADD_FAILURE() << "for " << expected(v) << " wrote " << written(v);
                // ADD_FAILURE does not end the test, so returning here keeps one fault from
                // printing thousands of messages.
                return;
            }
        }
    }
}

TEST(VertexFormat, AgreesAroundEveryPowerOfTen) {
    // Where the number of digits before the point changes, and where
    // rounding carries into a new digit.
    for (int k = -6; k <= 7; ++k) {
        for (float sign : {1.0f, -1.0f}) {
            float v = sign * std::pow(10.0f, static_cast<float>(k));
            // Backs up 3000 representable floats towards zero, so that the next loop crosses the
            // power midway. For k = 6 neighbours just below are 0.0625 apart, and the walk starts
            // at 999812.5.
            for (int i = 0; i < 3000; ++i) v = std::nextafter(v, 0.0f);
            // The far target carries the sign, so negative values also move away from zero.
            for (int i = 0; i < 6000; ++i, v = std::nextafter(v, sign * 1e30f)) {
                if (written(v) != expected(v)) {
                    ADD_FAILURE() << "for " << expected(v) << " wrote " << written(v);
                    return;
                }
            }
        }
    }
}

}  // namespace
