#pragma once
#include <maya/MStatus.h>
#include <maya/detail/InlineArray.h>

class MIntArray {
public:
    MStatus append(int value) {
        values_.push_back(value);
        return MS::kSuccess;
    }
    unsigned length() const { return static_cast<unsigned>(values_.size()); }
    int operator[](unsigned i) const { return values_[i]; }
    int& operator[](unsigned i) { return values_[i]; }
    const int* data() const { return values_.data(); }

private:
    // Room for the faces of a tube or a leaf without allocating.
    maya_detail::InlineArray<int, 128> values_;
};
