#include "maya/MeshNode.h"

#include <maya/MDGModifier.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "maya/ShadingPalette.h"

namespace {
// A command text built in place; long names spill into a string. The
// pieces are literals and host strings, whose lengths are known.
class CommandText {
public:
    CommandText() { buffer_[0] = '\0'; }
    template <std::size_t N>
    CommandText& append(const char (&literal)[N]) {
        return append(literal, N - 1);
    }
    CommandText& append(const MString& piece) { return append(piece.asChar(), piece.length()); }
    MString text() const {
        return spill_.empty() ? MString(buffer_, static_cast<int>(length_))
                              : MString(spill_.c_str(), static_cast<int>(spill_.size()));
    }

private:
    CommandText& append(const char* piece, std::size_t n) {
        if (spill_.empty() && length_ + n < sizeof buffer_) {
            std::memcpy(buffer_ + length_, piece, n);
            length_ += n;
            buffer_[length_] = '\0';
        } else {
            if (spill_.empty()) spill_.assign(buffer_, length_);
            spill_.append(piece, n);
        }
        return *this;
    }

    char buffer_[256];  // only the end mark is written up front
    std::size_t length_ = 0;
    std::string spill_;
};
// Each array is filled in a loop of its own, apart from the rest of the
// mesh's work, so the loop keeps its values in registers; unrolled, as a
// tube's arrays hold 22, 30 and 100 values.
[[gnu::noinline]] void appendAll(MFloatPointArray& points, const LVector* from, std::size_t count) {
#pragma GCC unroll 4
    for (const LVector* p = from; p != from + count; ++p) points.append(MFloatPoint(p->x, p->y, p->z, 1.0f));
}
[[gnu::noinline]] void appendAll(MIntArray& values, const std::vector<int32_t>& from) {
#pragma GCC unroll 4
    for (int32_t v : from) values.append(v);
}
}  // namespace

MStatus createMeshNode(const LMeshData& mesh, int16_t colour) {
    return createMeshNode(mesh.points.data(), mesh.points.size(), mesh.faceSizes, mesh.faceIndices, colour);
}

MStatus createMeshNode(const LVector* meshPoints, std::size_t pointCount, const std::vector<int32_t>& faceSizes,
                       const std::vector<int32_t>& faceIndices, int16_t colour) {
    MStatus status;
    MFnMesh meshFn;
    MFloatPointArray points;
    MIntArray sizes;
    MIntArray indices;
    appendAll(points, meshPoints, pointCount);
    appendAll(sizes, faceSizes);
    appendAll(indices, faceIndices);

    MObject node = meshFn.create(static_cast<int>(pointCount), static_cast<int>(faceSizes.size()), points, sizes,
                                 indices, MObject::kNullObj, &status);
    if (status != MS::kSuccess) {
        std::printf("Error\n");
        return status;
    }
    meshFn.updateSurface();
    const MString shapeName = meshFn.name();

    // Each command is put together in one buffer and made a host string
    // once: thousands of meshes are made a second.
    MDGModifier modifier;
    CommandText sets;
    sets.append("sets -e -fe initialShadingGroup ").append(shapeName);
    modifier.commandToExecute(sets.text());
    MFnDagNode dagFn(node, &status);
    if (status == MS::kSuccess) {
        const MString nodeName = dagFn.name();
        CommandText select;
        select.append("select ").append(nodeName);
        modifier.commandToExecute(select.text());
        // The palette has a fixed size while "c" can take the colour
        // anywhere in 16 bits: wrap it into the palette.
        const int size = static_cast<int>(shaderPalette.size());
        const int entry = size == 0 ? -1 : ((colour % size) + size) % size;
        const MString noShader;
        CommandText connect;
        connect.append("defaultNavigation -source ")
            .append(entry < 0 ? noShader : shaderPalette[static_cast<size_t>(entry)])
            .append(" -destination |")
            .append(nodeName)
            .append("|")
            .append(shapeName)
            .append(".instObjGroups[0] -connectToExisting;");
        modifier.commandToExecute(connect.text());
    }
    modifier.doIt();
    return MS::kSuccess;
}
