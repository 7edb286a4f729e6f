/*
 * Follows use and weak counts through copies, moves, locks and hand-overs, and compares them with
 * a global count of living Tracked objects. The object ends when the last strong reference goes,
 * while the control block stays until the last weak one is released. The strong references
 * together hold one weak count, which is why a block without any WeakPtr still shows 1.
 */
#include "core/HeapShared.h"
#include "core/SharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Shared by the tests and changed from several threads, hence atomic. Tests compare it with a
// value read at their start, not with zero.
std::atomic<int> g_alive{0};

struct Tracked {
    explicit Tracked(int v) : value(v) { g_alive.fetch_add(1); }
    ~Tracked() { g_alive.fetch_sub(1); }
    int value;
};

// Deriving from WeakSelf puts a weak reference to the object inside the object itself, which adds
// one to the weak count.
struct SelfAware : WeakSelf<SelfAware> {
    int value = 3;
};

TEST(SharedPtrTest, CountsAndRelease)
{
    int before = g_alive.load();
    {
        SharedPtr<Tracked> a = MakeHeapShared<Tracked>(5);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->value, 5);
        EXPECT_EQ(a.Block()->UseCount(), 1);
        EXPECT_EQ(a.Block()->WeakCount(), 1);
        SharedPtr<Tracked> b = a;
        EXPECT_EQ(a.UseCount(), 2);
        // Releasing the old reference before taking the new one could drop the object in a
        // self-assignment if this were the last reference.
        b.Assign(b);  // self-assignment keeps the object and the counts
        EXPECT_EQ(a.UseCount(), 2);
        SharedPtr<Tracked>& same = a;
        a = same;
        EXPECT_EQ(b.UseCount(), 2);
        EXPECT_EQ(b->value, 5);
        SharedPtr<Tracked> moved(std::move(b));
        // A move transfers the reference, so the count stays at 2: a and moved.
        EXPECT_EQ(moved.UseCount(), 2);
        EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(g_alive.load(), before + 1);
    }
    EXPECT_EQ(g_alive.load(), before);
}

TEST(SharedPtrTest, WeakLockFailsOnceTheObjectIsGoneButTheBlockRemains)
{
    int before = g_alive.load();
    SharedPtr<Tracked> strong = MakeHeapShared<Tracked>(1);
    WeakPtr<Tracked> weak(strong);
    // One count for the strong side and one for the WeakPtr.
    EXPECT_EQ(strong.Block()->WeakCount(), 2);
    {
        SharedPtr<Tracked> locked = weak.Lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(strong.UseCount(), 2);
    }
    // The raw block pointer is taken first because Reset leaves strong without one. It is valid
    // only until the weak reference is released below.
    SharedControlBlock* block = strong.Block();
    strong.Reset();
    EXPECT_EQ(g_alive.load(), before);   // disposed at once
    EXPECT_EQ(block->UseCount(), 0);      // the block is still there for the weak reference
    EXPECT_EQ(block->WeakCount(), 1);
    SharedPtr<Tracked> none = weak.Lock();
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Block(), nullptr);
    weak.Release();  // frees the block (LeakSanitizer checks)
}

TEST(SharedPtrTest, WeakSelfReferenceIsFilledOnCreation)
{
    SharedPtr<SelfAware> object = MakeHeapShared<SelfAware>();
    EXPECT_EQ(object.Block()->UseCount(), 1);
    // The second weak count belongs to the self reference inside the object, not to a WeakPtr in
    // the test.
    EXPECT_EQ(object.Block()->WeakCount(), 2);
    SharedPtr<SelfAware> again = object->SharedFromThis();
    EXPECT_EQ(again.Get(), object.Get());
    EXPECT_EQ(object.UseCount(), 2);
}

TEST(SharedPtrTest, CountsStayRightUnderEightThreads)
{
    int before = g_alive.load();
    SharedPtr<Tracked> root = MakeHeapShared<Tracked>(7);
    WeakPtr<Tracked> weakRoot(root);
    std::atomic<int> badValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it; the rest is captured
        // by reference and outlives the threads, which are joined before the test goes on. No
        // thread assigns to root or weakRoot, they only copy or lock them.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                SharedPtr<Tracked> copy = root;
                WeakPtr<Tracked> weak(copy);
                SharedPtr<Tracked> locked = weakRoot.Lock();
                SharedPtr<Tracked> other;
                other.Assign(locked);
                if (!locked || locked->value != 7 || copy->value != 7)
                    badValues.fetch_add(1);
                // Adding t staggers the threads, so they do not all create their short-lived
                // object on the same iteration.
                if ((i + t) % 97 == 0) {
                    // A short-lived object shared and dropped across the loop.
                    SharedPtr<Tracked> temp = MakeHeapShared<Tracked>(t);
                    WeakPtr<Tracked> tempWeak(temp);
                    temp.Reset();
                    // The only strong reference has just been dropped, so a successful lock would
                    // mean an ended object was revived.
                    if (tempWeak.Lock())
                        badValues.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(badValues.load(), 0);
    EXPECT_EQ(root.UseCount(), 1);
    // The threads' own weak references are gone, leaving the strong side's count and weakRoot.
    EXPECT_EQ(root.Block()->WeakCount(), 2);
    root.Reset();
    EXPECT_EQ(g_alive.load(), before);
    EXPECT_FALSE(weakRoot.Lock());
}

TEST(SharedPtrTest, ConvertsToABaseReference)
{
    struct Base {
        virtual ~Base() = default;
        int base = 1;
    };
    struct Derived : Base {
        int derived = 2;
    };
    SharedPtr<Derived> derived = MakeHeapShared<Derived>();
    SharedPtr<Base> base = derived;
    EXPECT_EQ(base->base, 1);
    EXPECT_EQ(derived.UseCount(), 2);
}

// A reference handed over as a derived type keeps the one count it had: the object ends with the
// last reference after the hand-over, the source is empty, and an empty source gives an empty
// reference.
TEST(SharedPtrTest, AHandOverAsADerivedTypeKeepsTheCount)
{
    struct Base {
        virtual ~Base() = default;
    };
    struct Derived final : Base {
        explicit Derived(int v) : tracked(v) {}
        Tracked tracked;
    };
    const int before = g_alive.load();
    SharedPtr<Base> base = MakeHeapShared<Derived>(9);
    SharedPtr<Base> other = base;
    WeakPtr<Base> watch = base;
    ASSERT_EQ(base.UseCount(), 2);
    // The count stays at 2, for derived and other, because the source's reference is taken over
    // and not copied.
    SharedPtr<Derived> derived = SharedPtr<Derived>::StaticFrom(std::move(base));
    EXPECT_FALSE(base);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(base.Block(), nullptr);
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->tracked.value, 9);
    EXPECT_EQ(derived.UseCount(), 2);
    EXPECT_EQ(derived.Block()->WeakCount(), 2);
    other.Reset();
    EXPECT_EQ(derived.UseCount(), 1);
    EXPECT_EQ(g_alive.load(), before + 1);
    derived.Reset();
    EXPECT_EQ(g_alive.load(), before);
    EXPECT_FALSE(watch.Lock());

    SharedPtr<Base> empty;
    const SharedPtr<Derived> none = SharedPtr<Derived>::StaticFrom(std::move(empty));
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Block(), nullptr);
}

} // namespace
} // namespace hvn
