#pragma once
// The host's text type: a copy of an 8-bit string.
#include <string>

class MString {
public:
    MString() = default;
    MString(const char* text) : text_(text ? text : "") {}

    const char* asChar() const { return text_.c_str(); }
    unsigned length() const { return static_cast<unsigned>(text_.size()); }

    MString& operator+=(const MString& other) { text_ += other.text_; return *this; }
    MString& operator+=(const char* other) { text_ += other ? other : ""; return *this; }
    MString operator+(const MString& other) const { MString s(*this); s += other; return s; }
    MString operator+(const char* other) const { MString s(*this); s += other; return s; }

    bool operator==(const MString& other) const { return text_ == other.text_; }
    bool operator!=(const MString& other) const { return text_ != other.text_; }
    bool operator==(const char* other) const { return text_ == (other ? other : ""); }
    bool operator!=(const char* other) const { return !(*this == other); }

private:
    std::string text_;
};

inline MString operator+(const char* left, const MString& right) { return MString(left) + right; }
