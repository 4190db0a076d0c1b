#pragma once
#include <maya/MFloatPoint.h>
#include <maya/MStatus.h>
#include <vector>

class MFloatPointArray {
public:
    // Room for a typical mesh from the start: one allocation, not several.
    MFloatPointArray() { points_.reserve(32); }

    MStatus append(const MFloatPoint& point) { points_.push_back(point); return MS::kSuccess; }
    MStatus append(float x, float y, float z, float w = 1.0f) { points_.emplace_back(x, y, z, w); return MS::kSuccess; }
    unsigned length() const { return static_cast<unsigned>(points_.size()); }
    const MFloatPoint& operator[](unsigned i) const { return points_[i]; }
    MFloatPoint& operator[](unsigned i) { return points_[i]; }

private:
    std::vector<MFloatPoint> points_;
};
