#include "maya/VertexStream.h"

#include <charconv>

std::ofstream vertexStream;

namespace {
// The stream's default formatting of a float: general notation with six
// significant digits, as printf's %g.
char* appendNumber(char* out, char* last, float v) {
    return std::to_chars(out, last, static_cast<double>(v), std::chars_format::general, 6).ptr;
}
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
