/*
 * Builds mouse input out of touch events. TouchDown records each finger and arms the long press
 * for the first; TouchMove, TouchUp and Update then settle the gesture as a drag, a tap or a right
 * click. Two flags carry the outcome between them: m_pressed says the press is decided, m_done
 * that no release is owed. Update has to be called regularly, since a long press is noticed only
 * there.
 */
#include "vars/TouchTranslator.h"

#include "core/Clock.h"
#include "core/InputDispatcher.h"
#include "core/InputSignals.h"

#include <atomic>
#include <chrono>

namespace hvn {

namespace {

std::atomic<int64_t> g_longPressMs {TouchTranslator::kDefaultLongPressMs};

// A finger has to move this far (squared, in pixels) from where it went down to drag.
constexpr float kDragDistanceSquared = 100.0f;

} // namespace

void TouchTranslator::SetLongPressMs(int64_t milliseconds)
{
    g_longPressMs.store(milliseconds, std::memory_order_relaxed);
}

int64_t TouchTranslator::LongPressMs()
{
    return g_longPressMs.load(std::memory_order_relaxed);
}

TouchTranslator::TouchTranslator(InputSignals& signals, Clock clock)
    : m_signals(signals)
    , m_clock(clock ? std::move(clock) : Clock([] { return int64_t(MonotonicMilliseconds()); }))
{
    // A few fingers at most; eleven buckets never need to grow.
    m_fingers.InitBuckets(11);
}

bool TouchTranslator::TouchDown(int64_t fingerId, float x, float y)
{
    // Another finger landing cancels a pending long press; an empty table arms it again below.
    m_armed = false;
    if (m_fingers.IsEmpty()) {
        m_armed = true;
        m_primary = fingerId;
        m_pressed = false;
        m_done = false;
        m_downTimeMs = m_clock();
        if (InputDispatcher* dispatcher = m_signals.Dispatcher()) {
            dispatcher->MouseMove(x, y);
            dispatcher->TouchDown(fingerId, x, y);
        }
    }
    Finger& finger = m_fingers.FindOrInsert(fingerId).iterator->value;
    finger = Finger {x, y, x, y};
    return true;
}

bool TouchTranslator::TouchMove(int64_t fingerId, float x, float y)
{
    Finger* finger = m_fingers.FindValue(fingerId);
    if (!finger)
        return false;
    finger->x = x;
    finger->y = y;
    if (fingerId != m_primary)
        return true;
    InputDispatcher* dispatcher = m_signals.Dispatcher();
    if (!dispatcher)
        return true;
    float dx = x - finger->startX;
    float dy = y - finger->startY;
    // Compared squared, without a root: a move of (6, 8) gives 100 and is still a tap, (6, 9)
    // gives 117 and drags.
    if (!m_pressed && dx * dx + dy * dy > kDragDistanceSquared) {
        m_armed = false;
        if (m_fingers.Size() == 1) {
            PressAt(finger->startX, finger->startY);
        } else {
            // Setting both flags without a press closes the gesture, so lifting the fingers sends
            // no click.
            m_pressed = true;
            m_done = true;
        }
    }
    dispatcher->MouseMove(x, y);
    return true;
}

bool TouchTranslator::TouchUp(int64_t fingerId, float x, float y)
{
    Finger* finger = m_fingers.FindValue(fingerId);
    if (!finger)
        return false;
    m_armed = false;
    if (!m_pressed && m_fingers.Size() > 1) {
        m_pressed = true;
        m_done = true;
    }
    // Copied out before EraseKey removes the entry that finger points to.
    float startX = finger->startX;
    float startY = finger->startY;
    (void)m_fingers.EraseKey(fingerId);
    InputDispatcher* dispatcher = m_signals.Dispatcher();
    if (!dispatcher)
        return true;
    // Still undecided here means a tap, so press and release both go out in this call.
    if (!m_pressed)
        PressAt(startX, startY);
    if (!m_done) {
        dispatcher->MouseMove(x, y);
        dispatcher->ButtonUp(MouseButton::Left, x, y);
        m_done = true;
        m_primary = kNoFinger;
    }
    return true;
}

bool TouchTranslator::Update()
{
    // With the default 600 ms the click comes at 601 or later. An armed gesture has exactly one
    // finger, so begin() below is the one that armed it.
    if (!m_armed || m_fingers.IsEmpty() || m_clock() - m_downTimeMs <= LongPressMs())
        return true;
    const Finger& first = m_fingers.begin()->value;
    if (InputDispatcher* dispatcher = m_signals.Dispatcher()) {
        dispatcher->ButtonDown(MouseButton::Right, first.startX, first.startY);
        dispatcher->ButtonUp(MouseButton::Right, first.startX, first.startY);
    }
    m_pressed = true;
    m_done = true;
    m_armed = false;
    return true;
}

void TouchTranslator::Release()
{
    m_fingers.Clear();
    m_armed = false;
    m_pressed = false;
    m_done = false;
    m_primary = kNoFinger;
}

void TouchTranslator::PressAt(float x, float y)
{
    // Needs a linked dispatcher; both callers return earlier when there is none.
    InputDispatcher* dispatcher = m_signals.Dispatcher();
    dispatcher->MouseMove(x, y);
    dispatcher->LeftButtonDown(x, y);
    m_pressed = true;
}

} // namespace hvn
