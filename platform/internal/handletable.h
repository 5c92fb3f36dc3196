// A table of open handles, for the parts of the platform layer that hand out handles (files,
// searches, providers, keys, hashes, WinHTTP objects, registry keys). Not installed.
//
// A handle is a number from the table's own range, counted up and never given out twice in a
// process, so a closed handle stays invalid even after new handles were opened, and handles of
// two tables never meet. Lookups hand out a shared reference: an object closed by one thread
// while another still uses it lives until that use ends. All members are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "fail.h"

namespace platform_internal {

template <class T, class Handle>
class HandleTable {
    static_assert(std::is_pointer<Handle>::value || std::is_integral<Handle>::value,
                  "a handle is a pointer or an integer");

public:
    // first: the first handle value; badHandle: the error code the callers report for a handle
    // that is not open in this table.
    HandleTable(uintptr_t first, DWORD badHandle) : next_(first), badHandle_(badHandle) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Adds an open object and returns its new handle.
    Handle Open(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> guard(lock_);
        const uintptr_t value = next_++;
        items_.emplace(value, std::move(object));
        return FromValue(value);
    }

    // The open object behind a handle; null when the handle is not open here. Leaves the last
    // error alone.
    std::shared_ptr<T> Find(Handle handle) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = items_.find(ToValue(handle));
        return it == items_.end() ? nullptr : it->second;
    }

    // As Find; a handle that is not open fails the call with the table's code (see Fail).
    std::shared_ptr<T> Get(Handle handle) const {
        std::shared_ptr<T> object = Find(handle);
        if (!object) platform_win32::Fail(badHandle_);
        return object;
    }

    // Removes a handle and hands back its object (the caller's reference may be the last one);
    // null when the handle is not open here. Leaves the last error alone.
    std::shared_ptr<T> Take(Handle handle) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = items_.find(ToValue(handle));
        if (it == items_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        items_.erase(it);
        return object;
    }

    // As Take; a handle that is not open fails the call with the table's code (see Fail).
    std::shared_ptr<T> Close(Handle handle) {
        std::shared_ptr<T> object = Take(handle);
        if (!object) platform_win32::Fail(badHandle_);
        return object;
    }

    DWORD BadHandleError() const { return badHandle_; }

    // How many handles are open.
    size_t OpenCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }

private:
    static uintptr_t ToValue(Handle handle) {
        if constexpr (std::is_pointer<Handle>::value)
            return reinterpret_cast<uintptr_t>(handle);
        else
            return static_cast<uintptr_t>(handle);
    }
    static Handle FromValue(uintptr_t value) {
        if constexpr (std::is_pointer<Handle>::value)
            return reinterpret_cast<Handle>(value);
        else
            return static_cast<Handle>(value);
    }

    mutable std::mutex lock_;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> items_;
    uintptr_t next_;
    const DWORD badHandle_;
};

}  // namespace platform_internal
