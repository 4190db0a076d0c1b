#include "maya/MeshNode.h"

#include "maya/ShadingPalette.h"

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

namespace {
// A command text built in place; long names spill into a string.
class CommandText {
public:
    CommandText& append(const char* piece) {
        const std::size_t n = std::strlen(piece);
        if (spill_.empty() && length_ + n < sizeof buffer_) {
            std::memcpy(buffer_ + length_, piece, n + 1);
            length_ += n;
        } else {
            if (spill_.empty()) spill_.assign(buffer_, length_);
            spill_ += piece;
        }
        return *this;
    }
    const char* text() const { return spill_.empty() ? buffer_ : spill_.c_str(); }

private:
    char buffer_[256] = "";
    std::size_t length_ = 0;
    std::string spill_;
};
}  // namespace

MStatus createMeshNode(const LMeshData& mesh, int16_t colour) {
    MStatus status;
    MFnMesh meshFn;
    MFloatPointArray points;
    MIntArray sizes;
    MIntArray indices;
    for (const LVector& p : mesh.points) points.append(MFloatPoint(p.x, p.y, p.z, 1.0f));
    for (int32_t n : mesh.faceSizes) sizes.append(n);
    for (int32_t i : mesh.faceIndices) indices.append(i);

    MObject node = meshFn.create(static_cast<int>(mesh.points.size()), static_cast<int>(mesh.faceSizes.size()),
                                 points, sizes, indices, MObject::kNullObj, &status);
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
    sets.append("sets -e -fe initialShadingGroup ").append(shapeName.asChar());
    modifier.commandToExecute(MString(sets.text()));
    MFnDagNode dagFn(node, &status);
    if (status == MS::kSuccess) {
        const MString nodeName = dagFn.name();
        CommandText select;
        select.append("select ").append(nodeName.asChar());
        modifier.commandToExecute(MString(select.text()));
        // The palette has a fixed size while "c" can take the colour
        // anywhere in 16 bits: wrap it into the palette.
        const int size = static_cast<int>(shaderPalette.size());
        const int entry = size == 0 ? -1 : ((colour % size) + size) % size;
        CommandText connect;
        connect.append("defaultNavigation -source ")
            .append(entry < 0 ? "" : shaderPalette[static_cast<size_t>(entry)].asChar())
            .append(" -destination |")
            .append(nodeName.asChar())
            .append("|")
            .append(shapeName.asChar())
            .append(".instObjGroups[0] -connectToExisting;");
        modifier.commandToExecute(MString(connect.text()));
    }
    modifier.doIt();
    return MS::kSuccess;
}
