// Every species grown whole: the vertex lines and the scene's meshes match
// what the rewritten string asks for, counted here from the string itself.
#include <gtest/gtest.h>
#include <verdixhost/Scene.h>

#include "Fixtures.h"
#include "LOperation/lturtle.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/FreshPlugin.h"
#include "support/Process.h"

namespace {

struct Expected {
    size_t vertexLines = 1;  // the start position
    size_t meshes = 0;
};

// Counts from the symbols: a vertex line per F, Z, f and "."; a tube per F
// and Z; a leaf per "}" whose polygon collected three or more vertices
// (f, z and "." inside braces, with nested polygons continuing after
// their inner ones). Parameter groups are skipped as the turtle skips them.
Expected countSymbols(const std::string& s) {
    Expected e;
    std::vector<size_t> open;  // vertex counts of the enclosing polygons
    size_t current = 0;
    bool inPolygon = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case 'F':
            case 'Z':
                ++e.vertexLines;
                ++e.meshes;
                break;
            case 'f':
            case '.':
                ++e.vertexLines;
                if (inPolygon) ++current;
                break;
            case 'z':
                if (inPolygon) ++current;
                break;
            case '(': {
                // A bracketed number: its point is no mark.
                const size_t close = s.find_first_not_of("0123456789.+- ", i + 1);
                if (close != std::string::npos && s[close] == ')') i = close;
                break;
            }
            case '{':
                if (inPolygon) open.push_back(current);
                inPolygon = true;
                current = 0;
                break;
            case '}':
                if (current >= 3) ++e.meshes;
                current = 0;
                if (open.empty()) {
                    inPolygon = false;
                } else {
                    current = open.back();
                    open.pop_back();
                }
                break;
            default:
                break;
        }
    }
    return e;
}

TEST(Growth, EverySpeciesFillsTheSceneAsItsStringSays) {
    const std::string dir = scratchDir();
    for (uint32_t n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        freshPlugin();
        vertexStream.open(dir + "/vertex.dat", std::ios::out | std::ios::trunc);
        Record r;
        std::unique_ptr<LTurtle> turtle;
        capture([&] {
            turtle = std::make_unique<LTurtle>(r.l.get());
            turtle->selectPreset(n);
            EXPECT_TRUE(turtle->run());
        });
        vertexStream.close();
        const Expected e = countSymbols(r.finalString());
        const std::string vertex = readFile(dir + "/vertex.dat");
        size_t vertexLines = 0;
        for (size_t at = vertex.find("v "); at != std::string::npos; at = vertex.find("v ", at + 1)) ++vertexLines;
        EXPECT_EQ(vertex.rfind("g default\n", 0), 0u);
        EXPECT_EQ(vertexLines, e.vertexLines);
        EXPECT_EQ(verdixhost::scene().meshes().size(), e.meshes);
        for (const auto& mesh : verdixhost::scene().meshes()) {
            const int shader = verdixhost::scene().shaderOf(mesh);
            ASSERT_GE(shader, 1);  // a palette shader, not the default
            EXPECT_EQ(verdixhost::scene().shaders()[static_cast<size_t>(shader)].type, "phong");
        }
    }
}

}  // namespace
