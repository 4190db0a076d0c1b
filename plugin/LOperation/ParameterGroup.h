#pragma once
// A parameter group as the string holds it: "(number)".
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

// What std::sscanf(text, "(%f)%n", value, &count) leaves in count (and in
// *value) for the length characters at text, which need not end in a NUL.
// A group of digits with at most a leading minus and points, the form
// nearly every group has, is read with std::from_chars, which rounds as
// strtof does; everything else goes to sscanf itself.
inline int scanParameterGroup(const char* text, std::size_t length, float* value) {
    if (length >= 3 && text[0] == '(' && text[length - 1] == ')') {
        const char* begin = text + 1;
        const char* end = text + length - 1;
        bool plain = true;
        for (const char* p = begin; p < end && plain; ++p)
            plain = (*p >= '0' && *p <= '9') || *p == '.' || (*p == '-' && p == begin);
        float v = 0.0f;
        if (plain) {
            const auto read = std::from_chars(begin, end, v);
            if (read.ec == std::errc() && read.ptr == end) {
                *value = v;
                return static_cast<int>(length);
            }
        }
    }
    char local[256];
    std::string heap;
    char* copy = local;
    if (length + 1 > sizeof local) {
        heap.assign(length + 1, '\0');
        copy = &heap[0];
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    int count = 0;
    std::sscanf(copy, "(%f)%n", value, &count);
    return count;
}
