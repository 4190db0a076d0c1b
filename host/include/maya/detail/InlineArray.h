#pragma once
// A growable array of trivially copyable values whose first N elements
// live inside the object: the arrays a plug-in fills for one mesh cost no
// allocation. Larger ones move to the heap and double from there.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace maya_detail {

template <typename T, std::size_t N>
class InlineArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "values are moved as bytes");

public:
    InlineArray() = default;
    InlineArray(const InlineArray& other) { copyFrom(other); }
    InlineArray& operator=(const InlineArray& other) {
        if (this != &other) {
            end_ = data_;
            copyFrom(other);
        }
        return *this;
    }
    ~InlineArray() {
        if (data_ != local()) std::free(data_);
    }

    // The end and the limit are kept as pointers: an append compares and
    // stores one of them.
    void push_back(const T& value) {
        if (end_ == limit_) grow(2 * capacity());
        new (end_) T(value);
        ++end_;
    }
    std::size_t size() const { return static_cast<std::size_t>(end_ - data_); }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* local() { return reinterpret_cast<T*>(storage_); }
    std::size_t capacity() const { return static_cast<std::size_t>(limit_ - data_); }

    void grow(std::size_t capacity) {
        T* bigger = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!bigger) throw std::bad_alloc();
        const std::size_t n = size();
        if (n) std::memcpy(static_cast<void*>(bigger), data_, n * sizeof(T));
        if (data_ != local()) std::free(data_);
        data_ = bigger;
        end_ = bigger + n;
        limit_ = bigger + capacity;
    }

    void copyFrom(const InlineArray& other) {
        const std::size_t n = other.size();
        if (n > capacity()) grow(n);
        if (n) std::memcpy(static_cast<void*>(data_), other.data_, n * sizeof(T));
        end_ = data_ + n;
    }

    alignas(T) unsigned char storage_[N * sizeof(T)];
    T* data_ = local();
    T* end_ = data_;
    T* limit_ = data_ + N;
};

}  // namespace maya_detail
