// The layer's handle table: handles are never given out twice, closed or foreign handles are
// refused with the table's own error code, and concurrent use is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../internal/handletable.h"
#include "win32/win32.h"
#include "win32/cryptapi.h"

namespace {

using platform_internal::HandleTable;

struct Item {
    explicit Item(int v, std::atomic<int>* alive = nullptr) : value(v), alive(alive) {
        if (alive) ++*alive;
    }
    ~Item() {
        if (alive) --*alive;
    }
    int value;
    std::atomic<int>* alive;
};

TEST(HandleTable, OpenFindClose) {
    HandleTable<Item, HANDLE> table(0x1000, ERROR_INVALID_HANDLE);
    HANDLE a = table.Open(std::make_shared<Item>(1));
    HANDLE b = table.Open(std::make_shared<Item>(2));
    EXPECT_NE(a, b);
    EXPECT_EQ(table.OpenCount(), 2u);
    ASSERT_NE(table.Find(a), nullptr);
    EXPECT_EQ(table.Find(a)->value, 1);
    EXPECT_EQ(table.Get(b)->value, 2);

    SetLastError(0);
    std::shared_ptr<Item> closed = table.Close(a);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->value, 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(table.OpenCount(), 1u);
    EXPECT_EQ(table.Find(b)->value, 2);
}

// Every way of naming a handle that is not open: the reporting calls set the table's code, the
// quiet ones leave the last error alone.
TEST(HandleTable, WrongHandlesAreRefused) {
    HandleTable<Item, ULONG_PTR> table(0x20000001u, NTE_BAD_KEY);
    HandleTable<Item, ULONG_PTR> other(0x30000001u, NTE_BAD_HASH);
    ULONG_PTR closed = table.Open(std::make_shared<Item>(1));
    ASSERT_NE(table.Close(closed), nullptr);
    ULONG_PTR foreign = other.Open(std::make_shared<Item>(2));
    const ULONG_PTR wrong[] = {0, closed, foreign, ~ULONG_PTR{0}, 0x20000002u};
    for (ULONG_PTR h : wrong) {
        SCOPED_TRACE(h);
        SetLastError(0);
        EXPECT_EQ(table.Find(h), nullptr);
        EXPECT_EQ(table.Take(h), nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(table.Get(h), nullptr);
        EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
        SetLastError(0);
        EXPECT_EQ(table.Close(h), nullptr);
        EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    }
    EXPECT_EQ(table.BadHandleError(), NTE_BAD_KEY);
    EXPECT_EQ(other.Find(foreign)->value, 2);
}

// A closed handle stays invalid however many handles are opened after it.
TEST(HandleTable, StaleHandleIsNeverReused) {
    HandleTable<Item, HANDLE> table(1, ERROR_INVALID_HANDLE);
    HANDLE stale = table.Open(std::make_shared<Item>(0));
    table.Close(stale);
    std::set<HANDLE> seen{stale};
    for (int i = 1; i <= 2000; ++i) {
        HANDLE h = table.Open(std::make_shared<Item>(i));
        EXPECT_TRUE(seen.insert(h).second) << "handle given out twice";
        EXPECT_EQ(table.Find(stale), nullptr);
        if (i % 2) table.Close(h);
    }
    EXPECT_EQ(table.Find(nullptr), nullptr);
    EXPECT_EQ(table.Find(INVALID_HANDLE_VALUE), nullptr);
}

// An object closed while a caller still holds it lives until that caller lets go.
TEST(HandleTable, ClosedObjectOutlivesItsUsers) {
    std::atomic<int> alive{0};
    HandleTable<Item, HANDLE> table(1, ERROR_INVALID_HANDLE);
    HANDLE h = table.Open(std::make_shared<Item>(7, &alive));
    std::shared_ptr<Item> inUse = table.Get(h);
    table.Close(h);
    EXPECT_EQ(alive.load(), 1);
    EXPECT_EQ(inUse->value, 7);
    inUse.reset();
    EXPECT_EQ(alive.load(), 0);
}

// Threads opening, looking up and closing at once (run under the sanitizers): no handle is given
// out twice, every object is destroyed exactly once, and a handle closed by one thread while
// others look it up is either found whole or refused.
TEST(HandleTable, ConcurrentUse) {
    std::atomic<int> alive{0};
    HandleTable<Item, HANDLE> table(0x100, ERROR_INVALID_HANDLE);
    constexpr int kThreads = 6, kRounds = 3000;
    std::mutex seenLock;
    std::set<HANDLE> seen;
    std::atomic<int> duplicates{0}, wrongValues{0};

    HANDLE shared = table.Open(std::make_shared<Item>(42, &alive));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::shared_ptr<Item> item = table.Find(shared);
            if (item && item->value != 42) ++wrongValues;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<HANDLE> mine;
            for (int i = 0; i < kRounds; ++i) {
                const int value = t * kRounds + i;
                HANDLE h = table.Open(std::make_shared<Item>(value, &alive));
                mine.push_back(h);
                std::shared_ptr<Item> item = table.Get(h);
                if (!item || item->value != value) ++wrongValues;
                if (i % 3 == 0) {
                    if (!table.Close(h)) ++wrongValues;
                    if (table.Find(h)) ++wrongValues;
                }
            }
            std::lock_guard<std::mutex> guard(seenLock);
            for (HANDLE h : mine)
                if (!seen.insert(h).second) ++duplicates;
        });
    }
    std::thread closer([&] { table.Close(shared); });
    for (auto& w : workers) w.join();
    closer.join();
    stop = true;
    reader.join();

    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(wrongValues.load(), 0);
    EXPECT_EQ(table.Find(shared), nullptr);
    EXPECT_EQ(table.OpenCount(), static_cast<size_t>(kThreads * (kRounds - (kRounds + 2) / 3)));
    for (HANDLE h : seen) table.Close(h);
    EXPECT_EQ(table.OpenCount(), 0u);
    EXPECT_EQ(alive.load(), 0);
}

}  // namespace
