// The host API classes the plug-in calls, over the scene and the command
// registry of this host.
#include <maya/MArgList.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MPxCommand.h>
#include <verdixhost/Progress.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Registry.h"

// Plug-in calls enter here and leave as work for the scene or the registry. A mesh goes through
// MFnMesh::create into the scene's queue, and the objects handed back carry just a kind and the
// mesh's index, from which a name is worked out on request. Commands collect in an MDGModifier
// until doIt sends them down the same queue, so one that names a mesh runs after that mesh has
// joined the scene. Destroying the command settles the queue.
const MObject MObject::kNullObj;

// The scene reads an array of points as x, y, z, w floats in a row.
static_assert(sizeof(MFloatPoint) == 4 * sizeof(float), "MFloatPoint is four floats");

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An integer literal: optional sign, then digits only.
bool isIntegerLiteral(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    // Empty text and a lone sign stop here, so "-" stays a string.
    if (!isDigit(*s)) return false;
    while (isDigit(*s)) ++s;
    return *s == '\0';
}

// A decimal literal: optional sign, digits with a point and/or an exponent.
bool isDecimalLiteral(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    bool digits = false, point = false;
    while (isDigit(*s)) {
        ++s;
        digits = true;
    }
    if (*s == '.') {
        point = true;
        ++s;
        while (isDigit(*s)) {
            ++s;
            digits = true;
        }
    }
    // A digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (!digits) return false;
    bool exponent = false;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        // Refuses "1e" and "1e+", which strtod would read as 1, leaving the rest unread.
        if (!isDigit(*s)) return false;
        while (isDigit(*s)) ++s;
        exponent = true;
    }
    // Plain digits such as "12" give false here; addArg tests for an integer first.
    return *s == '\0' && (point || exponent);
}

void setStatus(MStatus* status, bool ok) {
    if (status) *status = ok ? MS::kSuccess : MS::kFailure;
}
}  // namespace

// --- MArgList ---------------------------------------------------------------

void MArgList::addArg(const MString& text, bool quoted) {
    Arg a{text, false, false, 0, 0.0};
    const char* s = text.asChar();
    if (!quoted && isIntegerLiteral(s)) {
        // strtol sets errno on overflow but never clears it, so an old error would make a good
        // integer look too large. The strtod below can also set it, but only for values strtol has
        // already refused.
        errno = 0;
        long v = std::strtol(s, nullptr, 10);
        a.isDouble = true;
        a.doubleValue = std::strtod(s, nullptr);
        // An integer too large for int reads as a double only.
        a.isInt = errno == 0 && v >= INT_MIN && v <= INT_MAX;
        a.intValue = a.isInt ? static_cast<int>(v) : 0;
    } else if (!quoted && isDecimalLiteral(s)) {
        // isInt stays false, so asInt refuses "2.0" instead of truncating it.
        a.isDouble = true;
        a.doubleValue = std::strtod(s, nullptr);
    }
    args_.push_back(a);
}

unsigned MArgList::length(MStatus* status) const {
    setStatus(status, true);
    return static_cast<unsigned>(args_.size());
}

MString MArgList::asString(unsigned index, MStatus* status) const {
    const bool exists = index < args_.size();
    // Every number reads as a double, so the strings are the arguments that
    // do not; the text comes back for either kind.
    setStatus(status, exists && !args_[index].isDouble);
    return exists ? args_[index].text : MString();
}

double MArgList::asDouble(unsigned index, MStatus* status) const {
    // Integer literals pass too, since addArg gives them both readings: "3" comes back as 3.0.
    bool ok = index < args_.size() && args_[index].isDouble;
    setStatus(status, ok);
    return ok ? args_[index].doubleValue : 0.0;
}

int MArgList::asInt(unsigned index, MStatus* status) const {
    bool ok = index < args_.size() && args_[index].isInt;
    setStatus(status, ok);
    return ok ? args_[index].intValue : 0;
}

// --- MPxCommand -------------------------------------------------------------

MPxCommand::MPxCommand() = default;
// What the command's meshes left on their way into the scene is there, and
// its errors shown, before the host goes on.
MPxCommand::~MPxCommand() { verdixhost::pipelinedScene().settle(); }
// A command that overrides nothing succeeds without doing anything, while undo and redo report
// failure, in line with isUndoable being false.
MStatus MPxCommand::doIt(const MArgList&) { return MS::kSuccess; }
MStatus MPxCommand::undoIt() { return MS::kFailure; }
MStatus MPxCommand::redoIt() { return MS::kFailure; }
bool MPxCommand::isUndoable() const { return false; }
bool MPxCommand::hasSyntax() const { return false; }

void MPxCommand::displayError(const MString& text) { verdixhost::displayError(text.asChar()); }

// --- MFnPlugin --------------------------------------------------------------

MFnPlugin::MFnPlugin(MObject& object, const char* vendor, const char* version, const char* requiredApiVersion,
                     MStatus* status)
    : object_(object), vendor_(vendor), version_(version), requiredApiVersion_(requiredApiVersion) {
    setStatus(status, object.kind() == MObject::Kind::Plugin);
}

MStatus MFnPlugin::registerCommand(const MString& name, MCreatorFunction creator, MCreateSyntaxFunction) {
    return verdixhost::registry().add(name.asChar(), creator) ? MS::kSuccess : MS::kFailure;
}

MStatus MFnPlugin::deregisterCommand(const MString& name) {
    return verdixhost::registry().remove(name.asChar()) ? MS::kSuccess : MS::kFailure;
}

// --- Function sets on scene nodes -------------------------------------------

MFnDependencyNode::MFnDependencyNode(const MObject& object, MStatus* status) : object_(object) {
    setStatus(status, !object.isNull());
}

MString MFnDependencyNode::name(MStatus* status) const {
    // Only the number is filled in, as the names are built from it alone. meshNumber also knows
    // meshes still in the queue, so asking for a name does not wait for the helper.
    verdixhost::MeshNode mesh{};
    bool ok = (object_.kind() == MObject::Kind::Transform || object_.kind() == MObject::Kind::Shape) &&
              verdixhost::pipelinedScene().meshNumber(object_.id(), mesh.number);
    setStatus(status, ok);
    if (!ok) return MString();
    char name[32];
    const std::size_t n = object_.kind() == MObject::Kind::Shape ? verdixhost::Scene::shapeName(mesh, name)
                                                                 : verdixhost::Scene::transformName(mesh, name);
    // Keeps the length within the 32-byte buffer, leaving out its last byte.
    return MString(name, static_cast<int>(std::min(n, sizeof name - 1)));
}

// The base class first reports success for any non-null object; the narrower test here then
// overwrites that status. A plug-in object therefore passes the base but ends as a failure with a
// null object_.
MFnDagNode::MFnDagNode(const MObject& object, MStatus* status) : MFnDependencyNode(object, status) {
    bool dag = object.kind() == MObject::Kind::Transform || object.kind() == MObject::Kind::Shape;
    if (!dag) object_ = MObject::kNullObj;
    setStatus(status, dag);
}

namespace {
// Atomic because another thread may read it during a run; relaxed order suffices, as no other data
// depends on the count.
std::atomic<uint64_t> meshCalls{0};
}  // namespace

uint64_t verdixhost::meshesAsked() { return meshCalls.load(std::memory_order_relaxed); }

MObject MFnMesh::create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects, const MObject& parentOrOwner,
                        MStatus* status) {
    meshCalls.fetch_add(1, std::memory_order_relaxed);
    // Cleared first, so that after a failed call updateSurface does not succeed on an earlier
    // mesh.
    object_ = MObject::kNullObj;
    // The signs are tested before the casts, since -1 would turn into 4294967295.
    if (numVertices < 0 || numPolygons < 0 || static_cast<unsigned>(numVertices) != vertexArray.length() ||
        static_cast<unsigned>(numPolygons) != polygonCounts.length() || !parentOrOwner.isNull()) {
        verdixhost::displayError("MFnMesh::create: the arrays do not match the counts given");
        setStatus(status, false);
        return MObject::kNullObj;
    }
    // Points with w = 1 (as the plug-in sends them) go to the scene as they
    // are; others are divided through first.
    const MFloatPoint* first = vertexArray.length() ? &vertexArray[0] : nullptr;
    // Stays empty, and nothing is copied here, while every w is 1. The first other w makes the
    // inner loop convert the whole array, after which the search ends.
    std::vector<float> divided;
    for (unsigned i = 0; i < vertexArray.length(); ++i) {
        if (vertexArray[i].w == 1.0f) continue;
        divided.resize(4 * static_cast<size_t>(numVertices));
        for (unsigned k = 0; k < vertexArray.length(); ++k) {
            const MFloatPoint& p = vertexArray[k];
            // A point with w = 0 keeps its coordinates instead of being divided by zero.
            const float w = p.w != 0.0f ? p.w : 1.0f;
            divided[4 * k] = p.x / w;
            divided[4 * k + 1] = p.y / w;
            divided[4 * k + 2] = p.z / w;
        }
        break;
    }
    const float* xyzw = divided.empty() ? (first ? &first->x : nullptr) : divided.data();
    // The stride of 4 steps over each w. The points are copied before the call returns, so divided
    // may end with this function.
    long mesh = verdixhost::pipelinedScene().addMeshQueued(xyzw, vertexArray.length(), polygonCounts.data(),
                                                           polygonCounts.length(), polygonConnects.data(),
                                                           polygonConnects.length(), 4);
    if (mesh < 0) {
        setStatus(status, false);
        return MObject::kNullObj;
    }
    // The function set keeps the shape and the caller gets the transform, both with one index:
    // name() on each gives a different node of the same mesh.
    object_ = MObject(MObject::Kind::Shape, static_cast<unsigned>(mesh));
    setStatus(status, true);
    return MObject(MObject::Kind::Transform, static_cast<unsigned>(mesh));
}

MStatus MFnMesh::updateSurface() { return object_.isNull() ? MS::kFailure : MS::kSuccess; }

// --- MDGModifier ------------------------------------------------------------

MString& MDGModifier::slot() {
    // The first kInline commands use the built-in array and later ones go to more_, so command i
    // is at more_[i - kInline] in doIt.
    if (count_ < kInline) return inline_[count_++];
    ++count_;
    more_.emplace_back();
    return more_.back();
}

MStatus MDGModifier::commandToExecute(const MString& command) {
    slot() = command;
    return MS::kSuccess;
}

MStatus MDGModifier::commandToExecute(MString&& command) {
    slot() = std::move(command);
    return MS::kSuccess;
}

MStatus MDGModifier::doIt() {
    bool ok = true;
    for (std::size_t i = 0; i < count_; ++i) {
        const MString& command = i < kInline ? inline_[i] : more_[i - kInline];
        // The call stands before "&& ok" so that a failed command does not keep the later ones
        // from running. A queued command counts as true here even if it fails later.
        ok = verdixhost::pipelinedScene().executeQueued(std::string_view(command.asChar(), command.length())) && ok;
    }
    // Makes the modifier reusable: a second doIt with no new commands runs nothing and succeeds.
    count_ = 0;
    more_.clear();
    return ok ? MS::kSuccess : MS::kFailure;
}
