// Measures every array allocation of the test program that includes it (once), so that a test
// can tell that nothing was allocated for a length the input cannot back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace asnt_test {

inline std::atomic<size_t> g_largestArray{0};

inline void* TrackedArray(size_t n) {
    size_t seen = g_largestArray.load();
    while (n > seen && !g_largestArray.compare_exchange_weak(seen, n)) {
    }
    return std::malloc(n ? n : 1);
}

}  // namespace asnt_test

void* operator new[](size_t n) {
    void* p = asnt_test::TrackedArray(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return asnt_test::TrackedArray(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
