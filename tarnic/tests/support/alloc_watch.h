// Watches the largest single allocation of the test program that includes it (once: it
// replaces the global operator new), so that a test can tell that a content streamed between
// files was never held whole in memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnictest {

inline std::atomic<bool> g_watching{false};
inline std::atomic<size_t> g_largest{0};

inline void* WatchedAllocation(size_t n) {
    if (g_watching && n > g_largest) g_largest = n;
    return std::malloc(n == 0 ? 1 : n);
}

// Records from its construction on; Largest() is the largest allocation since.
class AllocationWatch {
public:
    AllocationWatch() {
        g_largest = 0;
        g_watching = true;
    }
    ~AllocationWatch() { g_watching = false; }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t Largest() const { return g_largest; }
};

}  // namespace tarnictest

// The replacements pair malloc with free on purpose; GCC sees the free of an inlined delete
// against what it takes for a new-expression's memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    void* p = tarnictest::WatchedAllocation(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return tarnictest::WatchedAllocation(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return tarnictest::WatchedAllocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
