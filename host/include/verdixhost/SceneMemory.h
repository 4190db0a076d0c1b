#pragma once
// Memory for the scene's large arrays, which are written from start to end:
// from 1 MiB on it is placed in whole 2 MiB pages offered to the kernel as
// large pages (a fault per 2 MiB instead of one per 4 KiB), and values are
// not zeroed before they are written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace verdixhost {

// At least bytes of new memory, to be given back with std::free. Throws
// std::bad_alloc when there is none.
void* allocateSceneMemory(std::size_t bytes);

// A standard allocator over allocateSceneMemory, for vectors of plain values
// that are constructed without being zeroed.
template <typename T>
struct LargePageAllocator {
    static_assert(std::is_trivially_copyable_v<T>, "scene arrays hold plain values");
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateSceneMemory(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const LargePageAllocator<U>&) const {
        return false;
    }
};

// Frees what allocateSceneMemory gave.
struct FreeSceneMemory {
    void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace verdixhost
