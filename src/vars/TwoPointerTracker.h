#pragma once
// Follows two pressed pointers at once (two fingers, or two held buttons) and tells its listeners
// where each was pressed and how far each has moved since. Listeners decide what the gesture
// means (zoom, rotation and the like).

#include "core/ListenerSet.h"
#include "core/TouchListener.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace hvn {

inline constexpr uint64_t kNoPointer = 0xFFFFFFFFu;

// One pointer entry of an input event, and a pressed pointer of a gesture.
struct PointerEntry {
    uint64_t id = kNoPointer;
    float x = 0.0f;
    float y = 0.0f;
    // Copied from the press event; the touch feed stores the press time in milliseconds.
    uint64_t eventWord = 0;

    bool operator==(const PointerEntry&) const = default;
};

struct PointerMove {
    uint64_t id = kNoPointer;
    float dx = 0.0f;
    float dy = 0.0f;
    uint64_t timeMs = 0;

    bool operator==(const PointerMove&) const = default;
};

// What the listeners receive. Default-constructed it is the empty record: no pointers, no moves.
struct PointerGestureRecord {
    PointerEntry pointerA;
    PointerEntry pointerB;
    PointerMove moveA;
    PointerMove moveB;

    bool operator==(const PointerGestureRecord&) const = default;
};

// An input event: its kind (1 first pointer pressed, 2 second pointer pressed or a two-pointer
// move, at most 1 on a release that leaves at most one pointer down) and its pointer entries.
struct PointerEvent {
    int32_t kind = 0;
    const PointerEntry* entries = nullptr;
    size_t entryCount = 0;
};

// A listener answers whether it handled the record; the first that does ends the notification.
using GestureListener = std::function<bool(const PointerGestureRecord&)>;

// The record is changed by the thread that delivers input (the main thread) without a lock;
// listeners may be added and removed from any thread, which the listener set's mutex orders with
// the notifications.
class TwoPointerTracker {
public:
    virtual ~TwoPointerTracker() = default;

    // Kind 1 takes the entry as pointer A; kind 2 takes it as pointer B, clears both moves and
    // notifies. Any other kind ends a gesture in progress (notifying the empty record). Answers
    // true only for kind 2.
    virtual bool OnPointerDown(const PointerEvent& event, size_t index);
    // Kinds above 1 are ignored. Otherwise the matching pointer is cleared and the listeners get
    // an empty record, whichever pointer matched.
    virtual bool OnPointerUp(const PointerEvent& event, uint64_t id);
    // Only with both pointers down and kind 2: records the offset from the press position of
    // pointer A, or of pointer B for any other id, with the time, and notifies.
    virtual bool OnPointerMove(const PointerEvent& event, uint64_t id, float x, float y);

    // Listeners are borrowed: the owner keeps each alive until it is removed.
    void AddListener(const GestureListener* listener) { m_listeners.Add(listener); }
    void RemoveListener(const GestureListener* listener) { m_listeners.Remove(listener); }

    [[nodiscard]] const PointerGestureRecord& Record() const { return m_record; }

private:
    void Notify(const PointerGestureRecord& record);

    ListenerSet m_listeners;
    PointerGestureRecord m_record;
};

// Feeds the tracker from the raw touch handlers: the number of fingers down gives the event kind.
// Main thread only, like every touch handler.
class TwoPointerTouchFeed final : public TouchListener {
public:
    explicit TwoPointerTouchFeed(TwoPointerTracker& tracker) : m_tracker(tracker) {}

    // Each answers false, so that other touch handlers still see the event.
    bool TouchDown(int64_t fingerId, float x, float y) override;
    bool TouchUp(int64_t fingerId, float x, float y) override;
    bool TouchMove(int64_t fingerId, float x, float y) override;

    [[nodiscard]] int32_t FingersDown() const { return m_fingersDown; }

private:
    TwoPointerTracker& m_tracker;
    int32_t m_fingersDown = 0;
};

} // namespace hvn
