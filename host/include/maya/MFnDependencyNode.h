#pragma once
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class MFnDependencyNode {
public:
    MFnDependencyNode() = default;
    MFnDependencyNode(const MObject& object, MStatus* status = nullptr);
    virtual ~MFnDependencyNode() = default;

    // The name of the node the function set is attached to ("" when none).
    MString name(MStatus* status = nullptr) const;

protected:
    MObject object_;
};
