#include "maya/VertexStream.h"

#include <charconv>
#include <cmath>

std::ofstream vertexStream;

char* appendFloat(char* out, char* last, float v) {
    // Fast path for the values a plant has, whose %g form is fixed-point
    // (decimal exponent -4 to 5). Scaled to six digits, such a float times
    // 10^(5 - exponent) (at most 10^9) is exact in double, so rounding it
    // to an integer rounds exactly as printf does (to nearest, ties to
    // even). Everything else goes to the library.
    const double a = std::fabs(static_cast<double>(v));
    if (a == 0.0) {
        if (std::signbit(v)) *out++ = '-';
        *out++ = '0';
        return out;
    }
    if (a >= 1e-4 && a < 999999.5) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
        int exponent = a >= 1 ? (a >= 1e3 ? (a >= 1e4 ? (a >= 1e5 ? 5 : 4) : 3) : (a >= 1e2 ? 2 : (a >= 1e1 ? 1 : 0)))
                              : (a >= 1e-1 ? -1 : (a >= 1e-2 ? -2 : (a >= 1e-3 ? -3 : -4)));
        double digits = std::nearbyint(a * kPowers[5 - exponent]);
        if (digits >= 1e6) {  // rounding carried into a new digit
            ++exponent;
            digits = std::nearbyint(a * kPowers[5 - exponent]);
        }
        if (exponent <= 5) {
            char d[6];
            long n = static_cast<long>(digits);
            for (int i = 5; i >= 0; --i, n /= 10) d[i] = static_cast<char>('0' + n % 10);
            int used = 6;
            while (used > 1 && d[used - 1] == '0' && used > exponent + 1) --used;  // trailing fraction zeros
            if (std::signbit(v)) *out++ = '-';
            if (exponent < 0) {
                *out++ = '0';
                *out++ = '.';
                for (int i = -1; i > exponent; --i) *out++ = '0';
                for (int i = 0; i < used; ++i) *out++ = d[i];
            } else {
                for (int i = 0; i <= exponent; ++i) *out++ = d[i];
                if (used > exponent + 1) {
                    *out++ = '.';
                    for (int i = exponent + 1; i < used; ++i) *out++ = d[i];
                }
            }
            return out;
        }
    }
    return std::to_chars(out, last, static_cast<double>(v), std::chars_format::general, 6).ptr;
}

namespace {
char* appendNumber(char* out, char* last, float v) { return appendFloat(out, last, v); }
}  // namespace

void writeVertexLine(float x, float y, float z, bool halfStep) {
    if (!vertexStream.is_open()) return;
    char line[96];
    char* const last = line + sizeof line;
    char* out = line;
    *out++ = 'v';
    *out++ = ' ';
    out = appendNumber(out, last, x);
    *out++ = ' ';
    out = appendNumber(out, last, y);
    *out++ = ' ';
    out = appendNumber(out, last, z);
    *out++ = '\n';
    if (halfStep) *out++ = ' ';
    vertexStream.write(line, out - line);
}
