#pragma once
// Handle to a node of the host scene (or to the plug-in itself). It holds a
// kind and a number; the null object refers to nothing.

class MObject {
public:
    enum class Kind { Null, Plugin, Transform, Shape };

    MObject() = default;
    MObject(Kind kind, unsigned id) : kind_(kind), id_(id) {}

    bool isNull() const { return kind_ == Kind::Null; }
    Kind kind() const { return kind_; }
    unsigned id() const { return id_; }

    static const MObject kNullObj;

private:
    Kind kind_ = Kind::Null;
    unsigned id_ = 0;
};
