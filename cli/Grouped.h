/*
 * Groups decimal digits in threes with commas.
 */
#pragma once
// Counts as people read them: 1,048,576.
#include <cstdint>
#include <string>

namespace verdixcli {

inline std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The digits left, this one included, decide: 1234567 gets commas at i = 1 and 4.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace verdixcli
