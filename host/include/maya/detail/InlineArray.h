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
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "values are moved as bytes");

public:
    InlineArray() = default;
    InlineArray(const InlineArray& other) { copyFrom(other); }
    InlineArray& operator=(const InlineArray& other) {
        if (this != &other) {
            size_ = 0;
            copyFrom(other);
        }
        return *this;
    }
    ~InlineArray() {
        if (data_ != local()) std::free(data_);
    }

    void push_back(const T& value) {
        if (size_ == capacity_) grow(2 * capacity_);
        new (data_ + size_) T(value);
        ++size_;
    }
    std::size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* local() { return reinterpret_cast<T*>(storage_); }

    void grow(std::size_t capacity) {
        T* bigger = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!bigger) throw std::bad_alloc();
        if (size_) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
        if (data_ != local()) std::free(data_);
        data_ = bigger;
        capacity_ = capacity;
    }

    void copyFrom(const InlineArray& other) {
        if (other.size_ > capacity_) grow(other.size_);
        if (other.size_) std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
    }

    T* data_ = local();
    std::size_t size_ = 0;
    std::size_t capacity_ = N;
    alignas(T) unsigned char storage_[N * sizeof(T)];
};

}  // namespace maya_detail
