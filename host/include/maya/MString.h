/*
 * Holds text in small_ or, from kInline characters on, in a heap buffer; a non-null heap_ tells
 * that the buffer is the live one. Copies go through assign, moves through take, and concatenation
 * through append, which gets its room from reserve. In both places a terminator follows the
 * length_ characters, so asChar can be handed to C functions.
 */
#pragma once
// The host's text type: a copy of an 8-bit string. Texts up to kInline - 1
// characters (node names and the command texts of a mesh) are kept inside
// the object, so making one costs no allocation.
#include <cstddef>
#include <cstring>
#include <memory>

class MString {
public:
    MString() { small_[0] = '\0'; }
    MString(const char* text) { assign(text ? text : "", text ? std::strlen(text) : 0); }
    // The first length characters of text.
    MString(const char* text, int length) {
        assign(text && length > 0 ? text : "", text && length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    MString(const MString& other) { assign(other.asChar(), other.length_); }
    MString(MString&& other) noexcept { take(other); }
    MString& operator=(const MString& other) {
        if (this != &other) assign(other.asChar(), other.length_);
        return *this;
    }
    MString& operator=(MString&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }
    ~MString() = default;

    const char* asChar() const { return heap_ ? heap_.get() : small_; }
    unsigned length() const { return static_cast<unsigned>(length_); }

    MString& operator+=(const MString& other) { return append(other.asChar(), other.length_); }
    MString& operator+=(const char* other) { return other ? append(other, std::strlen(other)) : *this; }
    MString operator+(const MString& other) const {
        MString s(*this);
        s += other;
        return s;
    }
    MString operator+(const char* other) const {
        MString s(*this);
        s += other;
        return s;
    }

    bool operator==(const MString& other) const {
        return length_ == other.length_ && std::memcmp(asChar(), other.asChar(), length_) == 0;
    }
    bool operator!=(const MString& other) const { return !(*this == other); }
    // Null compares as the empty string. Text with a zero byte inside equals no C string, since
    // strlen stops before length_.
    bool operator==(const char* other) const {
        const char* o = other ? other : "";
        return std::strlen(o) == length_ && std::memcmp(asChar(), o, length_) == 0;
    }
    bool operator!=(const char* other) const { return !(*this == other); }

private:
    static constexpr std::size_t kInline = 128;

    char* data() { return heap_ ? heap_.get() : small_; }

    void reserve(std::size_t size) {
        const std::size_t capacity = heap_ ? capacity_ : kInline - 1;
        if (size <= capacity) return;
        // At least doubles, so that repeated appends copy less: needing 128 characters when inline
        // gives room for 254. The old text is copied before heap_ is replaced, which frees it.
        const std::size_t grown = size > 2 * capacity ? size : 2 * capacity;
        std::unique_ptr<char[]> bigger(new char[grown + 1]);
        std::memcpy(bigger.get(), asChar(), length_ + 1);
        heap_ = std::move(bigger);
        capacity_ = grown;
    }

    void assign(const char* text, std::size_t n) {
        // 127 characters still fit inline with their terminator; 128 go to the heap. capacity_ may
        // keep an old value for inline text, which reserve ignores while heap_ is null.
        if (n < kInline) {
            heap_.reset();
            std::memcpy(small_, text, n);
            small_[n] = '\0';
        } else {
            std::unique_ptr<char[]> copy(new char[n + 1]);
            std::memcpy(copy.get(), text, n);
            copy[n] = '\0';
            heap_ = std::move(copy);
            capacity_ = n;
        }
        length_ = n;
    }

    MString& append(const char* text, std::size_t n) {
        // s += s lands here: reserve could free the buffer that text points into. The copy lies
        // elsewhere, so the nested call gets past this test.
        if (text >= asChar() && text <= asChar() + length_) {
            // Appending part of itself: copy first.
            MString copy(*this);
            return append(copy.asChar() + (text - asChar()), n);
        }
        reserve(length_ + n);
        std::memcpy(data() + length_, text, n);
        length_ += n;
        data()[length_] = '\0';
        return *this;
    }

    void take(MString& other) {
        heap_ = std::move(other.heap_);
        capacity_ = other.capacity_;
        length_ = other.length_;
        // A null heap_ means the text was inline, so its characters must be copied. The source
        // then falls back to small_, and clearing that leaves it a valid empty string.
        if (!heap_) std::memcpy(small_, other.small_, length_ + 1);
        other.length_ = 0;
        other.small_[0] = '\0';
    }

    char small_[kInline];
    std::unique_ptr<char[]> heap_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
};

inline MString operator+(const char* left, const MString& right) { return MString(left) + right; }
