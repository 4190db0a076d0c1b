#pragma once
#include <maya/MStatus.h>
#include <vector>

class MIntArray {
public:
    MIntArray() { values_.reserve(128); }

    MStatus append(int value) { values_.push_back(value); return MS::kSuccess; }
    unsigned length() const { return static_cast<unsigned>(values_.size()); }
    int operator[](unsigned i) const { return values_[i]; }
    int& operator[](unsigned i) { return values_[i]; }
    const int* data() const { return values_.data(); }

private:
    std::vector<int> values_;
};
