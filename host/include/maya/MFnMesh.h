#pragma once
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>

class MFnMesh : public MFnDagNode {
public:
    MFnMesh() = default;

    // Creates a mesh shape under a new transform and attaches this function
    // set to the shape. Returns the transform, or the null object (with a
    // failure status) when the description is inconsistent or the scene is
    // full.
    MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                   const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                   const MObject& parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);

    MStatus updateSurface();
};
