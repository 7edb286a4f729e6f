/*
 * Feeds scripted touches to a swipe recognizer and checks which swipes reach its listeners. A
 * gesture is judged when its last finger lifts, from each finger's first and last recorded points,
 * and is reported only if all fingers moved the same way. One test plays a table of gestures
 * through a helper that drives the clock; the others cover the wait for the last finger, the reset
 * between gestures and the order in which listeners are asked.
 */
#include "core/TouchSwipeRecognizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace hvn {
namespace {

struct Step {
    char op; // 'D' down, 'M' move, 'U' up.
    int64_t finger;
    float x;
    float y;
    int64_t time;
};

// One reported swipe. Start and end are means over all fingers, for the times as well as the
// positions.
struct Expected {
    SwipeKind kind;
    int32_t fingers;
    float startX, startY;
    int64_t startTime;
    float endX, endY;
    int64_t endTime;
};

// Plays the steps with the clock at each step's time and collects the swipes reported.
std::vector<SwipeEvent> Play(const std::vector<Step>& steps)
{
    int64_t now = 0;
    // The touch calls carry no time, so the recognizer reads it from this callable. It sees now by
    // reference, which is why now is set before each call.
    TouchSwipeRecognizer recognizer([&now] { return now; });
    std::vector<SwipeEvent> events;
    // Registered by address, so it must stay alive as long as the recognizer may call it.
    const SwipeListener listener = [&events](const SwipeEvent& event) {
        events.push_back(event);
        return true;
    };
    recognizer.AddListener(&listener);
    for (const Step& step : steps) {
        now = step.time;
        switch (step.op) {
        case 'D':
            // Downs and moves are expected to return true and ups false, even for an up that
            // completes a swipe which the listener consumes.
            EXPECT_TRUE(recognizer.TouchDown(step.finger, step.x, step.y));
            break;
        case 'M':
            EXPECT_TRUE(recognizer.TouchMove(step.finger, step.x, step.y));
            break;
        case 'U':
            EXPECT_FALSE(recognizer.TouchUp(step.finger, step.x, step.y));
            break;
        }
    }
    return events;
}

TEST(TouchSwipeRecognizerTest, ClassifiesGestures)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Empty means that no swipe may be reported at all.
        std::optional<Expected> expected;
    };
    // The up's own position is ignored: the first case lifts at 999, 999 but ends at its last
    // move, 100, 20. The main axis needs at least twice the travel of the other, so 100 by 50
    // counts and 100 by 60 does not. For two fingers left, starts at 0 and 5 give the time 2, the
    // mean 2.5 cut to a whole number. The ends 100, 110 and 90, 205 give 95, 157.5, and the times
    // 30 and 40 give 35.
    const Case cases[] = {
        { "one finger 100 right, 20 down",
          { { 'D', 1, 0, 0, 0 }, { 'M', 1, 50, 10, 10 }, { 'M', 1, 100, 20, 20 }, { 'U', 1, 999, 999, 30 } },
          Expected { SwipeKind::Right, 1, 0, 0, 0, 100, 20, 20 } },
        { "one finger 100 right, 60 down: neither",
          { { 'D', 1, 0, 0, 0 }, { 'M', 1, 100, 60, 20 }, { 'U', 1, 0, 0, 30 } },
          std::nullopt },
        { "exactly two to one counts",
          { { 'D', 1, 0, 0, 0 }, { 'M', 1, 100, -50, 20 }, { 'U', 1, 0, 0, 30 } },
          Expected { SwipeKind::Right, 1, 0, 0, 0, 100, -50, 20 } },
        { "one finger up the screen",
          { { 'D', 1, 10, 300, 100 }, { 'M', 1, 20, 50, 150 }, { 'U', 1, 0, 0, 160 } },
          Expected { SwipeKind::Up, 1, 10, 300, 100, 20, 50, 150 } },
        { "two fingers left together, mean points",
          { { 'D', 1, 200, 100, 0 }, { 'D', 2, 200, 200, 5 }, { 'M', 1, 100, 110, 30 }, { 'M', 2, 90, 205, 40 },
            { 'U', 1, 0, 0, 50 }, { 'U', 2, 0, 0, 60 } },
          Expected { SwipeKind::Left, 2, 200, 150, 2, 95, 157.5f, 35 } },
        { "two fingers down together",
          { { 'D', 1, 0, 0, 0 }, { 'D', 2, 50, 0, 0 }, { 'M', 1, 5, 80, 20 }, { 'M', 2, 45, 90, 20 },
            { 'U', 2, 0, 0, 30 }, { 'U', 1, 0, 0, 30 } },
          Expected { SwipeKind::Down, 2, 25, 0, 0, 25, 85, 20 } },
        { "one finger left, one right: nothing",
          { { 'D', 1, 200, 100, 0 }, { 'D', 2, 200, 200, 0 }, { 'M', 1, 100, 100, 30 }, { 'M', 2, 300, 200, 30 },
            { 'U', 1, 0, 0, 50 }, { 'U', 2, 0, 0, 60 } },
          std::nullopt },
        { "a tap counts as both: nothing",
          { { 'D', 1, 5, 5, 0 }, { 'U', 1, 5, 5, 10 } },
          std::nullopt },
        { "a still finger spoils a swipe",
          { { 'D', 1, 0, 0, 0 }, { 'D', 2, 300, 300, 0 }, { 'M', 1, 100, 0, 20 }, { 'U', 1, 0, 0, 30 },
            { 'U', 2, 0, 0, 40 } },
          std::nullopt },
        { "a finger going down again starts a new track",
          { { 'D', 1, 0, 0, 0 }, { 'M', 1, -100, 0, 10 }, { 'D', 1, 500, 500, 20 }, { 'M', 1, 500, 600, 30 },
            { 'U', 1, 0, 0, 40 } },
          Expected { SwipeKind::Down, 1, 500, 500, 20, 500, 600, 30 } },
        { "moves of a finger never put down make a track",
          { { 'M', 3, 0, 0, 0 }, { 'M', 3, 0, 100, 10 }, { 'U', 3, 0, 0, 20 } },
          Expected { SwipeKind::Down, 1, 0, 0, 0, 0, 100, 10 } },
        { "an up without any touch: nothing",
          { { 'U', 7, 10, 10, 0 } },
          std::nullopt },
    };
    for (const Case& c : cases) {
        // Each case gets a new recognizer, so no track carries over from the case before.
        const std::vector<SwipeEvent> events = Play(c.steps);
        if (!c.expected) {
            EXPECT_TRUE(events.empty()) << c.name;
            continue;
        }
        // Fatal because the next line indexes the list; a failure here also skips the remaining
        // cases.
        ASSERT_EQ(events.size(), 1u) << c.name;
        const SwipeEvent& e = events[0];
        const Expected& x = *c.expected;
        EXPECT_EQ(e.kind, x.kind) << c.name;
        EXPECT_EQ(e.fingerCount, x.fingers) << c.name;
        EXPECT_FLOAT_EQ(e.start.x, x.startX) << c.name;
        EXPECT_FLOAT_EQ(e.start.y, x.startY) << c.name;
        EXPECT_EQ(e.start.time, x.startTime) << c.name;
        EXPECT_FLOAT_EQ(e.end.x, x.endX) << c.name;
        EXPECT_FLOAT_EQ(e.end.y, x.endY) << c.name;
        EXPECT_EQ(e.end.time, x.endTime) << c.name;
        // The points are averages and belong to no single finger, so this fixed id is expected
        // even for a one-finger swipe.
        EXPECT_EQ(e.start.fingerId, 0xFFFFFFFF) << c.name;
        EXPECT_EQ(e.end.fingerId, 0xFFFFFFFF) << c.name;
    }
}

TEST(TouchSwipeRecognizerTest, WaitsForTheLastFingerAndStartsAfreshAfterwards)
{
    // The clock stands still throughout, so these swipes must be recognized with no time passing.
    int64_t now = 0;
    TouchSwipeRecognizer recognizer([&now] { return now; });
    int reported = 0;
    const SwipeListener listener = [&reported](const SwipeEvent&) {
        ++reported;
        return false;
    };
    recognizer.AddListener(&listener);
    (void)recognizer.TouchDown(1, 0, 0);
    (void)recognizer.TouchDown(2, 0, 50);
    (void)recognizer.TouchMove(1, 100, 0);
    (void)recognizer.TouchMove(2, 100, 50);
    (void)recognizer.TouchUp(1, 0, 0);
    EXPECT_EQ(reported, 0) << "one finger is still down";
    // The lifted finger no longer counts as active, though its track is still needed for the
    // verdict.
    EXPECT_EQ(recognizer.ActiveFingerCount(), 1u);
    (void)recognizer.TouchUp(2, 0, 0);
    EXPECT_EQ(reported, 1);

    // The finished tracks are gone: a new one-finger swipe is judged on its own.
    (void)recognizer.TouchDown(3, 0, 0);
    (void)recognizer.TouchMove(3, 0, -100);
    (void)recognizer.TouchUp(3, 0, 0);
    // Had the two rightward tracks remained, they would disagree with this upward one and nothing
    // would be reported.
    EXPECT_EQ(reported, 2);
}

TEST(TouchSwipeRecognizerTest, ListenersAreAskedUntilOneConsumes)
{
    struct Case {
        bool consume;
        int expectedCalls; // Over both listeners.
    };
    // With true the first listener consumes the swipe and the second is never asked, giving 1
    // call; with false both are asked, giving 2.
    for (const Case c : { Case { true, 1 }, Case { false, 2 } }) {
        TouchSwipeRecognizer recognizer([] { return int64_t { 0 }; });
        int calls = 0;
        const SwipeListener first = [&](const SwipeEvent&) {
            ++calls;
            return c.consume;
        };
        // A copy has its own address, so it registers as a second listener while adding to the
        // same counter.
        const SwipeListener second = first;
        recognizer.AddListener(&first);
        recognizer.AddListener(&second);
        (void)recognizer.TouchDown(1, 0, 0);
        (void)recognizer.TouchMove(1, 100, 0);
        (void)recognizer.TouchUp(1, 0, 0);
        EXPECT_EQ(calls, c.expectedCalls) << "listeners consume: " << c.consume;

        // A removed listener is not called again.
        recognizer.RemoveListener(&first);
        // Removal takes the same address that was given to AddListener.
        recognizer.RemoveListener(&second);
        (void)recognizer.TouchDown(1, 0, 0);
        (void)recognizer.TouchMove(1, 100, 0);
        (void)recognizer.TouchUp(1, 0, 0);
        // The same swipe again must leave the total at 1 or 2, as it was before the removal.
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

} // namespace
} // namespace hvn
