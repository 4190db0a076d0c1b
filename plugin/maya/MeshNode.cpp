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

    MDGModifier modifier;
    modifier.commandToExecute(MString("sets -e -fe initialShadingGroup ") + shapeName);
    MFnDagNode dagFn(node, &status);
    if (status == MS::kSuccess) {
        const MString nodeName = dagFn.name();
        modifier.commandToExecute(MString("select ") + nodeName);
        // The palette has a fixed size while "c" can take the colour
        // anywhere in 16 bits: wrap it into the palette.
        const int size = static_cast<int>(shaderPalette.size());
        const int entry = size == 0 ? -1 : ((colour % size) + size) % size;
        const MString shader = entry < 0 ? MString() : shaderPalette[static_cast<size_t>(entry)];
        modifier.commandToExecute(MString("defaultNavigation -source ") + shader + " -destination |" + nodeName +
                                  "|" + shapeName + ".instObjGroups[0] -connectToExisting;");
    }
    modifier.doIt();
    return MS::kSuccess;
}
