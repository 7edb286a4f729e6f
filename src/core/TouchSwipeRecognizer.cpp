/*
 * Turns the touches of one or more fingers into a single swipe in one of four directions. Down and
 * move events build a timed track per finger, and an up moves that track from the active map to
 * the finished one. Classification waits until no finger is active, then compares the first and
 * last point of each finished track and sends listeners at most one event.
 */
#include "core/TouchSwipeRecognizer.h"

#include "core/Clock.h"

#include <cmath>
#include <utility>

namespace hvn {

namespace {

int64_t NowMilliseconds()
{
    return int64_t(MonotonicMilliseconds());
}

} // namespace

// An empty clock is replaced by the monotonic one, so the handlers can call it unchecked.
TouchSwipeRecognizer::TouchSwipeRecognizer(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(NowMilliseconds))
{
}

bool TouchSwipeRecognizer::TouchDown(int64_t fingerId, float x, float y)
{
    // Assigning one point discards whatever an earlier touch with the same id left behind.
    FingerTrack& track = m_active.FindOrInsert(fingerId).iterator->value;
    track.points.assign(1, TouchPoint { fingerId, x, y, m_clock() });
    track.moveCount = 0;
    return true;
}

bool TouchSwipeRecognizer::TouchMove(int64_t fingerId, float x, float y)
{
    // A move without a down starts a track here, and its position becomes the start.
    FingerTrack& track = m_active.FindOrInsert(fingerId).iterator->value;
    track.points.push_back({ fingerId, x, y, m_clock() });
    ++track.moveCount;
    return true;
}

// The up position is not recorded, so a track ends at its last move.
bool TouchSwipeRecognizer::TouchUp(int64_t fingerId, float, float)
{
    // An up for a finger that never went down still counts as a finished (empty) track.
    FingerTrack track = std::move(m_active.FindOrInsert(fingerId).iterator->value);
    m_active.EraseKey(fingerId);
    // A finger that touches again while another stays down replaces its earlier finished track and
    // counts once.
    m_finished.FindOrInsert(fingerId).iterator->value = std::move(track);
    if (m_active.IsEmpty()) {
        Evaluate();
        // The bucket array stays for the next gesture.
        m_finished.Clear();
    }
    return false;
}

void TouchSwipeRecognizer::Evaluate()
{
    int32_t horizontal = 0, horizontalSum = 0;
    int32_t vertical = 0, verticalSum = 0;
    int64_t count = 0;
    float firstX = 0.0f, firstY = 0.0f, lastX = 0.0f, lastY = 0.0f;
    int64_t firstTime = 0, lastTime = 0;
    for (const TouchTrackMap::Node& node : m_finished) {
        const FingerTrack& track = node.value;
        // A track without points (an up without a down) carries no movement to classify.
        if (track.points.empty())
            continue;
        const TouchPoint& first = track.points.front();
        const TouchPoint& last = track.points.back();
        const float dx = std::fabs(last.x - first.x);
        // Moving 10 across and 5 down is horizontal (10 >= 2 * 5); 10 and 6 is neither.
        const float dy = std::fabs(last.y - first.y);
        // A finger that did not move is both; that spoils either kind of swipe.
        if (dx >= 2.0f * dy) {
            ++horizontal;
            horizontalSum += last.x > first.x ? 1 : -1;
        }
        if (dy >= 2.0f * dx) {
            ++vertical;
            verticalSum += last.y > first.y ? 1 : -1;
        }
        firstX += first.x, firstY += first.y, firstTime += first.time;
        lastX += last.x, lastY += last.y, lastTime += last.time;
        ++count;
    }

    SwipeEvent event;
    // The sum's magnitude matches the count only when directions agree: two down and one up give
    // 1, not 3.
    if (horizontal == 0 && vertical >= 1 && std::abs(verticalSum) == vertical) {
        event.kind = verticalSum > 0 ? SwipeKind::Down : SwipeKind::Up;
        event.fingerCount = vertical;
    } else if (vertical == 0 && horizontal >= 1 && std::abs(horizontalSum) == horizontal) {
        event.kind = horizontalSum > 0 ? SwipeKind::Right : SwipeKind::Left;
        event.fingerCount = horizontal;
    } else {
        return;
    }
    // Diagonal fingers enter this mean but not fingerCount; count is nonzero because a classified
    // finger was counted.
    const float scale = 1.0f / static_cast<float>(count);
    event.start = { 0xFFFFFFFF, firstX * scale, firstY * scale, firstTime / count };
    event.end = { 0xFFFFFFFF, lastX * scale, lastY * scale, lastTime / count };

    m_listeners.DispatchUntilTrue(
        [&event](const void* listener) { return (*static_cast<const SwipeListener*>(listener))(event); });
}

} // namespace hvn
