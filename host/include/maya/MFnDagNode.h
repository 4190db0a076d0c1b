/*
 * Function set layer between MFnDependencyNode and MFnMesh, adding only constructors.
 */
#pragma once
#include <maya/MFnDependencyNode.h>

class MFnDagNode : public MFnDependencyNode {
public:
    MFnDagNode() = default;
    MFnDagNode(const MObject& object, MStatus* status = nullptr);
};
