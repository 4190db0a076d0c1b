/*
 * Wraps a single code that callers compare with kSuccess or test as a bool.
 */
#pragma once
// Result of a host operation: success, or failure with no further detail.

namespace MS {
enum MStatusCode { kSuccess = 0, kFailure = 1 };
}

class MStatus {
public:
    using MStatusCode = MS::MStatusCode;
    static constexpr MS::MStatusCode kSuccess = MS::kSuccess;
    static constexpr MS::MStatusCode kFailure = MS::kFailure;

    // Not explicit, so that a function returning MStatus can return MS::kSuccess directly, as
    // MFloatPointArray::append does.
    MStatus(MS::MStatusCode code = MS::kSuccess) : code_(code) {}

    MS::MStatusCode statusCode() const { return code_; }
    bool error() const { return code_ != MS::kSuccess; }
    // True means success, the reverse of the numeric code, where success is 0.
    explicit operator bool() const { return code_ == MS::kSuccess; }
    bool operator==(MS::MStatusCode code) const { return code_ == code; }
    bool operator!=(MS::MStatusCode code) const { return code_ != code; }
    bool operator==(const MStatus& other) const { return code_ == other.code_; }
    bool operator!=(const MStatus& other) const { return code_ != other.code_; }

private:
    MS::MStatusCode code_;
};
