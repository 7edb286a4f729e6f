#pragma once

#include "core/HashTable.h"
#include "core/ListenerSet.h"
#include "core/TouchListener.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

// One timestamped touch sample; times are milliseconds of the monotonic clock.
struct TouchPoint {
    int64_t fingerId { 0xFFFFFFFF };
    float x { 0.0f };
    float y { 0.0f };
    int64_t time { 0 };
};

enum class SwipeKind : int32_t {
    Up = 1,    // Vertical, y decreasing.
    Down = 2,  // Vertical, y increasing.
    Left = 3,  // Horizontal, x decreasing.
    Right = 4, // Horizontal, x increasing.
};

// A recognised swipe: the mean first and last points of the fingers' tracks (finger id
// 0xFFFFFFFF), its direction and the number of fingers that made it.
struct SwipeEvent {
    TouchPoint start;
    TouchPoint end;
    SwipeKind kind { SwipeKind::Up };
    int32_t fingerCount { 0 };
};

// The recorded path of one finger.
struct FingerTrack {
    int64_t fingerId { 0xFFFFFFFF };
    std::vector<TouchPoint> points;
    int32_t moveCount { 0 };
};

// Finger id to track; FindOrInsert gives a new finger an empty track.
using TouchTrackMap = HashTable<int64_t, FingerTrack>;

// A swipe listener answers whether it consumed the swipe.
using SwipeListener = std::function<bool(const SwipeEvent&)>;

// Recognises one- and multi-finger swipes. While fingers are down it records each finger's
// track; when the last finger lifts it classifies all tracks of the gesture together as a
// vertical or horizontal swipe, or as nothing, and tells its listeners.
//
// Touch events for one recogniser must come from one thread at a time (the tracks have no lock
// of their own). Listeners may be added and removed from any thread: that and calling them share
// the listener set's mutex.
class TouchSwipeRecognizer final : public TouchListener {
public:
    using Clock = std::function<int64_t()>;

    // The clock defaults to the monotonic clock in milliseconds; tests pass their own.
    explicit TouchSwipeRecognizer(Clock clock = {});

    // Listeners are borrowed: the owner keeps each alive until it is removed. They are called
    // in the set's bucket order until one answers true (consumed).
    void AddListener(const SwipeListener* listener) { m_listeners.Add(listener); }
    void RemoveListener(const SwipeListener* listener) { m_listeners.Remove(listener); }

    // The finger's track restarts as this one point. Answers true.
    bool TouchDown(int64_t fingerId, float x, float y) override;
    // Appends the point to the finger's track (starting a track for an unknown finger).
    // Answers true.
    bool TouchMove(int64_t fingerId, float x, float y) override;
    // Finishes the finger's track (the up position is not used); when no finger remains down,
    // evaluates the gesture and forgets its tracks. Answers false.
    bool TouchUp(int64_t fingerId, float x, float y) override;

    size_t ActiveFingerCount() const { return size_t(m_active.Size()); }

private:
    void Evaluate();

    Clock m_clock;
    ListenerSet m_listeners;
    TouchTrackMap m_active;
    TouchTrackMap m_finished;
};

} // namespace hvn
