#pragma once
// Numbers as text exactly as printf writes them, without printf's cost:
// appendFixed6 gives "%f" of a double (six decimals, the exact value rounded
// to nearest, ties to even, as glibc's printf rounds), appendDecimal "%d" of
// an int. Each writes at `at`, returns the end of what it wrote, and needs at
// most kFixedChars (kDecimalChars) characters of room.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

__extension__ using FixedWide = unsigned __int128;

constexpr int kDecimalChars = 12;
constexpr int kFixedChars = 320;  // "%f" of the largest double

inline char* appendDecimal(char* at, int32_t v) {
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (v < 0) *at++ = '-';
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) *at++ = digits[--n];
    return at;
}

inline char* appendFixed6(char* at, double v) {
    // Beyond 2^40, or not a number or infinite: printf itself.
    if (!(std::fabs(v) < 1099511627776.0)) return at + std::snprintf(at, kFixedChars, "%f", v);
    if (std::signbit(v)) *at++ = '-';
    // |v| = m 2^-k exactly, m an integer below 2^53 and k at least 13;
    // q = |v| 10^6 rounded to nearest, ties to even.
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(v), &exponent);
    const uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int k = 53 - exponent;
    uint64_t q = 0;
    if (k < 74) {  // from 74 on, m 10^6 < 2^73 is under half of 2^k: q is 0
        const FixedWide n = static_cast<FixedWide>(m) * 1000000u;
        const FixedWide whole = n >> k, rest = n - (whole << k), half = static_cast<FixedWide>(1) << (k - 1);
        q = static_cast<uint64_t>(whole);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    uint64_t integer = q / 1000000;
    uint32_t decimals = static_cast<uint32_t>(q % 1000000);
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + integer % 10);
        integer /= 10;
    } while (integer);
    while (n) *at++ = digits[--n];
    *at++ = '.';
    for (int d = 5; d >= 0; --d) {
        at[d] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return at + 6;
}
