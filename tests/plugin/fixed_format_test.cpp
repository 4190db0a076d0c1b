// The placement's numbers as text: appendFixed6 writes what printf's %f
// writes, appendDecimal what %d writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "util/Fixed.h"

namespace {

std::string expected(double v) {
    char text[kFixedChars + 1];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string written(double v) {
    char text[kFixedChars + 1];
    return std::string(text, appendFixed6(text, v));
}

TEST(FixedFormat, EdgeValues) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             1e-7,   // rounds to 0.000000
                             -1e-7,  // and keeps its sign: -0.000000
                             5e-7,   // just under or over half a millionth
                             0.0000005,
                             0.0078125,   // 7812.5 millionths exactly: a tie, to even (7812)
                             0.0234375,   // 23437.5: a tie, to even (23438)
                             -0.0078125,  // ties of either sign
                             2.5e-6,
                             0.9999995,
                             0.99999949999999999,
                             9.9999995,
                             999999.9999995,
                             49.99999999999999,
                             -50.0,
                             1099511627775.9998,  // the last the fast path takes
                             1099511627776.0,     // printf's from here
                             -1099511627776.5,
                             1e15,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) EXPECT_EQ(written(v), expected(v)) << expected(v);
}

TEST(FixedFormat, AgreesWithPrintfOnManyDoubles) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> placed(-0.5, 0.5);
    for (int i = 0; i < 400000; ++i) {
        const uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        // Places of forests from a millimetre to a million units across,
        // and ties: a double whose millionths end in exactly half is an odd
        // number of 128ths.
        const double place = placed(random) * std::pow(10.0, i % 10 - 3);
        const double tie = (2.0 * static_cast<double>(random() % 100000000) + 1) / 128.0;
        for (double v : {any, place, -place, tie, -tie}) {
            if (written(v) != expected(v)) {
                ADD_FAILURE() << "for " << expected(v) << " wrote " << written(v);
                return;
            }
        }
    }
}

TEST(FixedFormat, AgreesAroundEveryRoundingStep) {
    // Where rounding carries into a new digit before the point.
    for (int k = -6; k <= 11; ++k)
        for (double sign : {1.0, -1.0}) {
            double v = sign * (std::pow(10.0, k) - 5e-7);
            for (int i = 0; i < 2000; ++i) v = std::nextafter(v, 0.0);
            for (int i = 0; i < 4000; ++i, v = std::nextafter(v, sign * 1e300)) {
                if (written(v) != expected(v)) {
                    ADD_FAILURE() << "for " << expected(v) << " wrote " << written(v);
                    return;
                }
            }
        }
}

TEST(FixedFormat, Decimals) {
    const int32_t values[] = {0, 7, 10, 99, 100, 12345, 9999999, INT32_MAX, -1, -10, INT32_MIN};
    for (int32_t v : values) {
        char text[kDecimalChars + 1], want[kDecimalChars + 1];
        std::snprintf(want, sizeof want, "%d", v);
        EXPECT_EQ(std::string(text, appendDecimal(text, v)), want);
    }
}

}  // namespace
