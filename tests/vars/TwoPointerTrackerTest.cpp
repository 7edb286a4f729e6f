/*
 * Feeds presses, moves and releases to a tracker that follows two pointers, A and B, and compares
 * the gesture records its listeners receive. A press of kind 1 sets A and one of kind 2 sets B and
 * starts the gesture; moves then report offsets from the press positions, and a release sends an
 * empty record. Most rules are rows of one table, which RunSteps plays against a fresh tracker.
 * Separate tests cover the clock, listener order, bad indexes, the feed that turns finger counts
 * into event kinds, and listeners changing on another thread.
 */
#include "vars/TwoPointerTracker.h"

#include "core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace hvn {
namespace {

enum class Op { Down, Up, Move };

// One call to the tracker: kind goes into the event, id and position describe the pointer, and
// answer is the value the call must return. For a release the position plays no part in the call.
struct Step {
    Op op;
    int32_t kind;
    uint64_t id;
    float x;
    float y;
    bool answer;
};

PointerEntry Entry(uint64_t id, float x, float y, uint64_t word = 0)
{
    return PointerEntry {id, x, y, word};
}

PointerGestureRecord Record(PointerEntry a, PointerEntry b, PointerMove moveA = {}, PointerMove moveB = {})
{
    return PointerGestureRecord {a, b, moveA, moveB};
}

const PointerEntry kNone {};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::vector<PointerGestureRecord> expected;
};

// Plays the steps against a new tracker and returns the records its listener saw, in order. The
// listener answers false, so an answer of true comes from the tracker itself and not from a
// listener consuming the record.
std::vector<PointerGestureRecord> RunSteps(const std::vector<Step>& steps, const char* name)
{
    TwoPointerTracker tracker;
    std::vector<PointerGestureRecord> seen;
    GestureListener listener = [&](const PointerGestureRecord& record) {
        // The record arrives as a const reference, so the times are blanked in a copy.
        PointerGestureRecord copy = record;
        copy.moveA.timeMs = 0;
        copy.moveB.timeMs = 0;
        seen.push_back(copy);
        return false;
    };
    tracker.AddListener(&listener);
    // Listeners see move times blanked: they come from the clock.
    for (const Step& step : steps) {
        // The pressed pointer sits at index 1 behind a decoy with id 99, so a tracker that ignored
        // the index and took the first entry would give wrong records. The 7 must match the word
        // in the expected entries a and b.
        PointerEntry entries[2] = {Entry(99, -1, -1), Entry(step.id, step.x, step.y, 7)};
        PointerEvent event {step.kind, entries, 2};
        bool answer = false;
        switch (step.op) {
        case Op::Down: answer = tracker.OnPointerDown(event, 1); break;
        case Op::Up: answer = tracker.OnPointerUp(event, step.id); break;
        case Op::Move: answer = tracker.OnPointerMove(event, step.id, step.x, step.y); break;
        }
        EXPECT_EQ(answer, step.answer) << name;
    }
    tracker.RemoveListener(&listener);
    return seen;
}

TEST(TwoPointerTracker, EventSequencesGiveTheseRecords)
{
    const PointerEntry a = Entry(1, 10, 20, 7);
    const PointerEntry b = Entry(2, 100, 200, 7);
    // In the offsets row A is pressed at 10,20, so moves to 15,20 and 17,26 give 5,0 and then 7,6,
    // not 2,6. B goes from 100,200 to 90,180, giving -10,-20, and that record still carries A's
    // last offset. A row with an empty record list requires that the listener is not called.
    const Sequence sequences[] = {
        {"a first press alone tells nobody",
         {{Op::Down, 1, 1, 10, 20, false}},
         {}},
        {"the second press starts the gesture",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}},
         {Record(a, b)}},
        {"offsets are measured from the press positions, not the previous move",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true},
          {Op::Move, 2, 1, 15, 20, true}, {Op::Move, 2, 1, 17, 26, true}, {Op::Move, 2, 2, 90, 180, true}},
         {Record(a, b), Record(a, b, {1, 5, 0, 0}), Record(a, b, {1, 7, 6, 0}),
          Record(a, b, {1, 7, 6, 0}, {2, -10, -20, 0})}},
        {"a move of an unknown pointer counts as pointer B's",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Move, 2, 5, 101, 203, true}},
         {Record(a, b), Record(a, b, {}, {5, 1, 3, 0})}},
        {"moves with another kind are ignored",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Move, 1, 1, 50, 50, false}},
         {Record(a, b)}},
        {"a second press without a first leaves A none and moves ignored",
         {{Op::Down, 2, 2, 100, 200, true}, {Op::Move, 2, 2, 110, 200, false}},
         {Record(kNone, b)}},
        {"a release notifies an empty record even when nothing matched",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Up, 1, 8, 0, 0, true}},
         {Record(a, b), PointerGestureRecord {}}},
        {"a release with kind above 1 does nothing",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Up, 2, 1, 0, 0, false},
          {Op::Move, 2, 1, 11, 21, true}},
         {Record(a, b), Record(a, b, {1, 1, 1, 0})}},
        {"releasing A ends the moves",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Up, 1, 1, 0, 0, true},
          {Op::Move, 2, 2, 0, 0, false}},
         {Record(a, b), PointerGestureRecord {}}},
        {"a third kind of press ends a gesture in progress",
         {{Op::Down, 1, 1, 10, 20, false}, {Op::Down, 2, 2, 100, 200, true}, {Op::Down, 3, 3, 0, 0, false},
          {Op::Move, 2, 1, 0, 0, false}},
         {Record(a, b), PointerGestureRecord {}}},
        {"a third kind of press with no pointers tells nobody",
         {{Op::Down, 3, 3, 0, 0, false}},
         {}},
    };
    for (const Sequence& sequence : sequences) {
        std::vector<PointerGestureRecord> seen = RunSteps(sequence.steps, sequence.name);
        // Stops the test on a size mismatch, since the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(seen.size(), sequence.expected.size()) << sequence.name;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_TRUE(seen[i] == sequence.expected[i]) << sequence.name << ", record " << i;
    }
}

TEST(TwoPointerTracker, MovesCarryTheClockInMilliseconds)
{
    TwoPointerTracker tracker;
    PointerEntry first = Entry(1, 0, 0);
    PointerEntry second = Entry(2, 5, 5);
    (void)tracker.OnPointerDown(PointerEvent {1, &first, 1}, 0);
    (void)tracker.OnPointerDown(PointerEvent {2, &second, 1}, 0);
    // The two readings bracket the move, so its time can be checked without controlling the clock.
    // The event has no entries: a move takes its id and position from the arguments.
    uint64_t before = MonotonicMilliseconds();
    (void)tracker.OnPointerMove(PointerEvent {2, nullptr, 0}, 1, 3, 4);
    uint64_t after = MonotonicMilliseconds();
    EXPECT_GE(tracker.Record().moveA.timeMs, before);
    EXPECT_LE(tracker.Record().moveA.timeMs, after);
}

TEST(TwoPointerTracker, TheFirstListenerAnsweringTrueStopsTheRest)
{
    TwoPointerTracker tracker;
    int calls = 0;
    // Both listeners count and both answer true, so a total of 1 shows that the second was skipped
    // whichever of them ran first.
    GestureListener consume = [&](const PointerGestureRecord&) { ++calls; return true; };
    GestureListener other = [&](const PointerGestureRecord&) { ++calls; return true; };
    tracker.AddListener(&consume);
    tracker.AddListener(&other);
    PointerEntry entry = Entry(4, 1, 1);
    EXPECT_TRUE(tracker.OnPointerDown(PointerEvent {2, &entry, 1}, 0));
    EXPECT_EQ(calls, 1);
    tracker.RemoveListener(&consume);
    tracker.RemoveListener(&other);
}

TEST(TwoPointerTracker, PressIndexOutsideTheEntriesIsIgnored)
{
    TwoPointerTracker tracker;
    PointerEntry entry = Entry(4, 1, 1);
    // Index 3 lies outside an event with one entry. The press must be refused before any entry is
    // read, leaving B without a pointer.
    EXPECT_FALSE(tracker.OnPointerDown(PointerEvent {2, &entry, 1}, 3));
    EXPECT_EQ(tracker.Record().pointerB.id, kNoPointer);
}

TEST(TwoPointerTouchFeed, FingerCountsBecomeEventKinds)
{
    TwoPointerTracker tracker;
    TwoPointerTouchFeed feed(tracker);
    std::vector<PointerGestureRecord> seen;
    GestureListener listener = [&](const PointerGestureRecord& record) { seen.push_back(record); return false; };
    tracker.AddListener(&listener);
    // The feed answers false even for the second press, which the tracker itself answers with
    // true, so other touch handlers still get the event.
    EXPECT_FALSE(feed.TouchDown(11, 1, 2));
    EXPECT_FALSE(feed.TouchDown(12, 30, 40));
    EXPECT_FALSE(feed.TouchMove(12, 33, 44));
    // Each lift yields its own empty record, so two lifts after the start and the one move bring
    // the total to four.
    EXPECT_FALSE(feed.TouchUp(11, 0, 0));
    EXPECT_FALSE(feed.TouchUp(12, 0, 0));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].pointerA.id, 11u);
    EXPECT_EQ(seen[0].pointerB.id, 12u);
    EXPECT_EQ(seen[1].moveB.id, 12u);
    EXPECT_EQ(seen[1].moveB.dx, 3.0f);
    EXPECT_EQ(seen[1].moveB.dy, 4.0f);
    EXPECT_TRUE(seen[2] == PointerGestureRecord {});
    EXPECT_TRUE(seen[3] == PointerGestureRecord {});
    EXPECT_EQ(feed.FingersDown(), 0);
    tracker.RemoveListener(&listener);
}

TEST(TwoPointerTracker, ListenersAddedFromAnotherThreadWhileEventsArrive)
{
    TwoPointerTracker tracker;
    std::atomic<int> calls {0};
    // The tracker is given the addresses of these listeners, so the array is filled before the
    // thread starts and is not changed while events run.
    GestureListener listeners[32];
    for (auto& listener : listeners)
        listener = [&](const PointerGestureRecord&) { calls.fetch_add(1, std::memory_order_relaxed); return false; };
    std::atomic<bool> done {false};
    std::thread adder([&] {
        // The flag is read just at the start of a round, so a round that has begun also removes
        // what it added. After the join none of the 32 listeners is left registered.
        for (int round = 0; round < 50 && !done.load(std::memory_order_acquire); ++round) {
            for (auto& listener : listeners)
                tracker.AddListener(&listener);
            for (auto& listener : listeners)
                tracker.RemoveListener(&listener);
        }
    });
    PointerEntry first = Entry(1, 0, 0);
    PointerEntry second = Entry(2, 5, 5);
    (void)tracker.OnPointerDown(PointerEvent {1, &first, 1}, 0);
    (void)tracker.OnPointerDown(PointerEvent {2, &second, 1}, 0);
    for (int i = 0; i < 2000; ++i)
        (void)tracker.OnPointerMove(PointerEvent {2, nullptr, 0}, 1, float(i), 0);
    done.store(true, std::memory_order_release);
    adder.join();
    // A was pressed at x 0 and the last move went to x 1999, so listeners coming and going must
    // not lose a move.
    EXPECT_EQ(tracker.Record().moveA.dx, 1999.0f);
    for (auto& listener : listeners)
        tracker.AddListener(&listener);
    // How many calls the loop caused depends on thread timing, so just the difference over one
    // further move is checked. The listeners answer false, so all 32 must be reached.
    int before = calls.load(std::memory_order_relaxed);
    (void)tracker.OnPointerMove(PointerEvent {2, nullptr, 0}, 2, 0, 0);
    EXPECT_EQ(calls.load(std::memory_order_relaxed) - before, 32);
}

} // namespace
} // namespace hvn
