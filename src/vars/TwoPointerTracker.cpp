/*
 * Turns pointer presses, moves and releases into gesture records for listeners. The touch feed
 * counts fingers and passes the count as the event kind, so the first press fills pointer A, the
 * second fills B and starts the reports, and a third ends the gesture. Moves change only the
 * offsets in the shared record, measured from the stored presses.
 */
#include "vars/TwoPointerTracker.h"

#include "core/Assertions.h"
#include "core/Clock.h"

namespace hvn {

void TwoPointerTracker::Notify(const PointerGestureRecord& record)
{
    (void)m_listeners.DispatchUntilTrue([&record](const void* entry) {
        const GestureListener& listener = *static_cast<const GestureListener*>(entry);
        // Calling an empty std::function throws, hence the check that the listener has a target.
        KILN_VERIFY(listener);
        return listener(record);
    });
}

bool TwoPointerTracker::OnPointerDown(const PointerEvent& event, size_t index)
{
    if (event.kind == 1 || event.kind == 2) {
        if (index >= event.entryCount)
            return false;
        if (event.kind == 1) {
            m_record.pointerA = event.entries[index];
            return false;
        }
        m_record.pointerB = event.entries[index];
        m_record.moveA = PointerMove {};
        m_record.moveB = PointerMove {};
        // Listeners read a snapshot, which stays the same even if m_record changes during the
        // notification.
        PointerGestureRecord copy = m_record;
        Notify(copy);
        return true;
    }
    if (m_record.pointerA.id == kNoPointer && m_record.pointerB.id == kNoPointer)
        return false;
    m_record = PointerGestureRecord {};
    Notify(m_record);
    return false;
}

bool TwoPointerTracker::OnPointerUp(const PointerEvent& event, uint64_t id)
{
    if (event.kind > 1)
        return false;
    if (id == m_record.pointerA.id)
        m_record.pointerA = PointerEntry {};
    else if (id == m_record.pointerB.id)
        m_record.pointerB = PointerEntry {};
    Notify(PointerGestureRecord {});
    return true;
}

bool TwoPointerTracker::OnPointerMove(const PointerEvent& event, uint64_t id, float x, float y)
{
    if (m_record.pointerA.id == kNoPointer || m_record.pointerB.id == kNoPointer || event.kind != 2)
        return false;
    uint64_t now = MonotonicMilliseconds();
    // Offsets count from the press, not from the last move: pressed at (100, 50) and now at (130,
    // 45) gives (30, -5).
    if (id == m_record.pointerA.id)
        m_record.moveA = PointerMove {id, x - m_record.pointerA.x, y - m_record.pointerA.y, now};
    else
        m_record.moveB = PointerMove {id, x - m_record.pointerB.x, y - m_record.pointerB.y, now};
    PointerGestureRecord copy = m_record;
    Notify(copy);
    return true;
}

bool TwoPointerTouchFeed::TouchDown(int64_t fingerId, float x, float y)
{
    ++m_fingersDown;
    // The entry lives only for this call; OnPointerDown copies it into the record.
    PointerEntry entry {uint64_t(fingerId), x, y, MonotonicMilliseconds()};
    (void)m_tracker.OnPointerDown(PointerEvent {m_fingersDown, &entry, 1}, 0);
    return false;
}

bool TwoPointerTouchFeed::TouchUp(int64_t fingerId, float, float)
{
    // Counted down first, so the kind is the number of fingers left: lifting one of three gives 2,
    // which OnPointerUp ignores.
    if (m_fingersDown > 0)
        --m_fingersDown;
    (void)m_tracker.OnPointerUp(PointerEvent {m_fingersDown, nullptr, 0}, uint64_t(fingerId));
    return false;
}

bool TwoPointerTouchFeed::TouchMove(int64_t fingerId, float x, float y)
{
    (void)m_tracker.OnPointerMove(PointerEvent {m_fingersDown, nullptr, 0}, uint64_t(fingerId), x, y);
    return false;
}

} // namespace hvn
