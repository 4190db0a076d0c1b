/*
 * Collects the vertices of one mesh in the order they are appended.
 */
#pragma once
#include <maya/MFloatPoint.h>
#include <maya/MStatus.h>
#include <maya/detail/InlineArray.h>

class MFloatPointArray {
public:
    MStatus append(const MFloatPoint& point) {
        points_.push_back(point);
        return MS::kSuccess;
    }
    MStatus append(float x, float y, float z, float w = 1.0f) {
        points_.push_back(MFloatPoint(x, y, z, w));
        return MS::kSuccess;
    }
    unsigned length() const { return static_cast<unsigned>(points_.size()); }
    // The index is not checked against length(). An append that finds the array full moves the
    // points, so references taken before it no longer hold.
    const MFloatPoint& operator[](unsigned i) const { return points_[i]; }
    MFloatPoint& operator[](unsigned i) { return points_[i]; }

private:
    // Room for a tube or a leaf without allocating.
    maya_detail::InlineArray<MFloatPoint, 32> points_;
};
