#pragma once
// Float-to-integer conversions of values that come from input. A plain cast
// of NaN, of an infinity or of a value out of range is undefined; these give
// a defined result instead.
#include <cmath>
#include <cstdint>

// Truncates toward zero; NaN gives 0, values beyond the range saturate.
inline int32_t truncateToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Truncates toward zero and keeps the low 16 bits (16-bit arithmetic).
inline int16_t truncateToInt16(double v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(truncateToInt32(v))));
}
