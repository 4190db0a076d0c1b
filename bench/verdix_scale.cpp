// verdix_scale: grows an L-system file as the Verdix command does with
// "-f FILE" (no mutation, one tree), into the host scene, and prints the
// sizes that the memory goal of a whole run is checked against:
//   symbols            FinalString's length (its bytes, less the NUL)
//   meshes tubes fans  scene meshes, and how many are tubes / triangle fans
//   points             scene points; point_bytes = points * 12
//   face_table_bytes   4 bytes per face count and per face index, summed
//                      over every mesh (as if each mesh kept its own)
//   shared_face_bytes  the same over the distinct face tables the scene
//                      keeps (tubes share one)
//   mesh_bytes         point_bytes + face_table_bytes
// The plug-in's narration goes to /dev/null; the vertex file is not written.
#include <verdixhost/Scene.h>

#include <algorithm>

#include "BenchSupport.h"
#include "LOperation/lturtle.h"
#include "maya/ShadingPalette.h"

using namespace verdixbench;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verdix_scale FILE\n");
        return 2;
    }
    Loaded record("0\n0\n0\nF\n@\n");
    LString& l = *record.l;
    bool grown = false;
    {
        QuietStdout quiet;
        createShadingPalette(shaderPalette);
        LTurtle turtle(&l);
        turtle.loadFile(argv[1]);
        grown = turtle.run();
    }
    if (!grown) {
        std::fprintf(stderr, "verdix_scale: %s gave no string\n", argv[1]);
        return 1;
    }
    const verdixhost::Scene& s = verdixhost::scene();
    uint64_t faceBytes = 0, sharedBytes = 0, tubes = 0, fans = 0;
    for (const verdixhost::MeshNode& m : s.meshes()) {
        const verdixhost::Topology& t = s.topologies()[m.topology];
        faceBytes += 4 * (t.counts.size() + t.connects.size());
        if (std::find(t.counts.begin(), t.counts.end(), 4) != t.counts.end())
            ++tubes;
        else
            ++fans;
    }
    for (const verdixhost::Topology& t : s.topologies()) sharedBytes += 4 * (t.counts.size() + t.connects.size());
    const uint64_t points = s.pointCount();
    std::printf(
        "symbols=%u meshes=%zu tubes=%llu fans=%llu points=%llu point_bytes=%llu face_table_bytes=%llu "
        "shared_face_bytes=%llu mesh_bytes=%llu\n",
        l.finalLength(), s.meshes().size(), static_cast<unsigned long long>(tubes),
        static_cast<unsigned long long>(fans), static_cast<unsigned long long>(points),
        static_cast<unsigned long long>(points * 12), static_cast<unsigned long long>(faceBytes),
        static_cast<unsigned long long>(sharedBytes), static_cast<unsigned long long>(points * 12 + faceBytes));
    return 0;
}
