/*
 * Keeps the timed marks and bars over a character in slot arrays sized once, at construction.
 * AddMark looks for a free slot with a cursor that moves round the array; when none is free, the
 * mark's type decides which mark gives way. AddBarUpdate finds or opens a bar's slot and files the
 * update in that slot's BarUpdateList. It relies on used slots being packed from slot 0, so
 * RemoveBar closes the gap it makes. Bars change slots by copying, so node pointers must not be
 * kept across either call.
 */
#include "scene/OverheadStatus.h"

#include "core/ReportHook.h"

#include <atomic>

namespace hvn {
namespace {

// A mark type without a definition lasts this long.
constexpr int32_t kUndefinedMarkDuration = 70;

// The display limits come from archive data; a status never holds more slots than this, however
// large a damaged record says they are (the records of the game use a handful).
constexpr int32_t kMostSlots = 256;

std::atomic<bool> g_reportedLimits { false };

// Clamps one display limit so that the casts to size_t never see a negative number: -5 gives 0
// slots and 300 gives 256.
int32_t SlotCount(int32_t limit, const char* what)
{
    if (limit >= 0 && limit <= kMostSlots)
        return limit;
    const int32_t count = limit < 0 ? 0 : kMostSlots;
    if (!g_reportedLimits.exchange(true, std::memory_order_relaxed))
        Report("overhead status", __FILE__, __LINE__, "display limit for %s out of range (%d): %d slots", what, limit,
               count);
    return count;
}

} // namespace

// BarUpdateList.

BarUpdateList::BarUpdateList()
{
    // Chains the inline nodes into the free list, ending in null; Take uses these up before it
    // turns to the heap.
    for (size_t i = 0; i < kInlineNodes; ++i)
        m_inline[i].next = i + 1 < kInlineNodes ? &m_inline[i + 1] : nullptr;
    m_free = &m_inline[0];
}

BarUpdateList::~BarUpdateList()
{
    Clear();
}

// Starts as an empty list and copies values in. Copying the members instead would leave m_head and
// m_free pointing into the other object's inline storage.
BarUpdateList::BarUpdateList(const BarUpdateList& other)
    : BarUpdateList()
{
    AppendCopies(other, other.First(), nullptr);
}

BarUpdateList& BarUpdateList::operator=(const BarUpdateList& other)
{
    if (this != &other) {
        Clear();
        AppendCopies(other, other.First(), nullptr);
    }
    return *this;
}

bool BarUpdateList::IsInline(const BarUpdate* node) const
{
    return node >= m_inline.data() && node < m_inline.data() + kInlineNodes;
}

BarUpdate* BarUpdateList::Take(const BarUpdate& values)
{
    BarUpdate* node;
    if (m_free != nullptr) {
        node = m_free;
        m_free = node->next;
    } else {
        node = new BarUpdate;
        ++m_heapNodes;
    }
    node->definition = values.definition;
    node->time = values.time;
    node->firstValue = values.firstValue;
    node->secondValue = values.secondValue;
    node->span = values.span;
    return node;
}

void BarUpdateList::Release(BarUpdate* node)
{
    // An inline node lives on in the free chain, so its reference to the definition has to be
    // dropped here.
    node->definition = nullptr;
    if (IsInline(node)) {
        node->previous = nullptr;
        node->next = m_free;
        m_free = node;
    } else {
        delete node;
        --m_heapNodes;
    }
}

void BarUpdateList::Link(BarUpdate* node, bool atFront)
{
    if (m_head == nullptr) {
        node->next = node;
        node->previous = node;
        m_head = node;
    } else {
        // In a ring the place after the tail is also the place before the head, so both cases link
        // the node there and differ only in m_head. Adding C to A, B gives A, B, C, or C, A, B
        // when C becomes the head.
        BarUpdate* tail = m_head->previous;
        node->next = m_head;
        node->previous = tail;
        tail->next = node;
        m_head->previous = node;
        if (atFront)
            m_head = node;
    }
    ++m_size;
}

void BarUpdateList::PushBack(const BarUpdate& values)
{
    Link(Take(values), false);
}

void BarUpdateList::PushFront(const BarUpdate& values)
{
    Link(Take(values), true);
}

void BarUpdateList::PopBack()
{
    if (m_head == nullptr)
        return;
    BarUpdate* node = m_head->previous;
    if (node == m_head) {
        m_head = nullptr;
    } else {
        node->previous->next = m_head;
        m_head->previous = node->previous;
    }
    --m_size;
    Release(node);
}

void BarUpdateList::PopFront()
{
    if (m_head == nullptr)
        return;
    BarUpdate* node = m_head;
    if (node->next == node) {
        m_head = nullptr;
    } else {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        m_head = node->next;
    }
    --m_size;
    Release(node);
}

void BarUpdateList::Clear()
{
    while (m_head != nullptr)
        PopFront();
}

// With a null last, other must not be this list: each PushBack would add a node ahead of the walk,
// which would never reach the end.
void BarUpdateList::AppendCopies(const BarUpdateList& other, const BarUpdate* first, const BarUpdate* last)
{
    for (const BarUpdate* node = first; node != nullptr && node != last; node = other.Next(node))
        PushBack(*node);
}

void BarUpdateList::Swap(BarUpdateList& a, BarUpdateList& b)
{
    if (&a == &b)
        return;
    // Values are copied because the ring and free chain can point into a list's own inline nodes,
    // which cannot change owner.
    BarUpdateList temporary;
    temporary.AppendCopies(a, a.First(), nullptr);
    a.Clear();
    a.AppendCopies(b, b.First(), nullptr);
    b.Clear();
    b.AppendCopies(temporary, temporary.First(), nullptr);
}

// OverheadStatus.

OverheadStatus::OverheadStatus(const OverheadDefinitions& definitions)
{
    const OverheadLimits limits = definitions.Limits();
    m_marks.resize(static_cast<size_t>(SlotCount(limits.markSlots, "mark slots")));
    m_updateLimit = SlotCount(limits.barSlots, "bar slots");
    m_bars.resize(static_cast<size_t>(m_updateLimit));
    // Stored unclamped; zero or a negative number makes AddBarUpdate turn away every new bar.
    m_barLimit = limits.barsInUse;
}

void OverheadStatus::ForgetReportedLimits()
{
    g_reportedLimits.store(false, std::memory_order_relaxed);
}

// Tries each slot once from the cursor and leaves the cursor just after the slot it returns. With
// four slots, cursor 3 and slot 3 in use, a free slot 0 is returned and the cursor becomes 1.
// Returns -1 when no slot is free.
int32_t OverheadStatus::RoundRobinSlot(bool idle, uint32_t now)
{
    const auto count = static_cast<int32_t>(m_marks.size());
    if (idle)
        m_nextMarkSlot = 0;
    for (int32_t tried = 0; tried < count; ++tried) {
        const int32_t slot = m_nextMarkSlot;
        m_nextMarkSlot = (slot + 1) % count;
        if (m_marks[static_cast<size_t>(slot)].IsFree(now))
            return slot;
    }
    return -1;
}

void OverheadStatus::AddMark(const OverheadDefinitions& definitions, int32_t type, int32_t value, int32_t secondType,
                             int32_t secondValue, uint32_t now, uint32_t delay)
{
    // Without slots the busy test would hold (0 == 0), and a replacing type would index a slot 0
    // that does not exist.
    if (m_marks.empty())
        return;
    size_t running = 0;
    for (const OverheadMark& mark : m_marks)
        running += mark.IsFree(now) ? 0 : 1;
    const bool busy = running == m_marks.size();
    const bool idle = running == 0;

    int32_t duration = 0;
    int32_t slot = -1;
    const OverheadMarkType* markType = type == -1 ? nullptr : definitions.FindMarkType(type);
    if (markType == nullptr) {
        if (busy)
            return;
        duration = type == -1 ? 0 : kUndefinedMarkDuration;
        slot = RoundRobinSlot(idle, now);
    } else {
        duration = markType->duration;
        if (!busy) {
            slot = RoundRobinSlot(idle, now);
        } else if (markType->replaceMode == -1) {
            return;
        } else if (markType->replaceMode == 0) {
            slot = 0;
            for (size_t i = 1; i < m_marks.size(); ++i)
                if (m_marks[i].endTime < m_marks[static_cast<size_t>(slot)].endTime)
                    slot = static_cast<int32_t>(i);
        } else if (markType->replaceMode == 1) {
            slot = 0;
            for (size_t i = 1; i < m_marks.size(); ++i)
                if (m_marks[i].value < m_marks[static_cast<size_t>(slot)].value)
                    slot = static_cast<int32_t>(i);
            // An equal value does not replace: against 5, 3 and 9, a new 4 takes the slot of the
            // 3, while a new 3 is dropped.
            if (value <= m_marks[static_cast<size_t>(slot)].value)
                return;
        } else {
            slot = 0;
        }
    }
    if (slot < 0)
        return;
    // With now 1000, delay 30 and duration 70 the mark ends at 1100, and its slot counts as free
    // from 1100 on.
    const uint32_t end = now + delay + static_cast<uint32_t>(duration);
    m_marks[static_cast<size_t>(slot)] = { type, value, static_cast<int32_t>(end), secondType, secondValue, duration };
}

void OverheadStatus::AddBarUpdate(const OverheadDefinitions& definitions, int32_t barId, uint32_t time,
                                  int32_t firstValue, int32_t secondValue, int32_t span)
{
    SharedPtr<OverheadBarType> definition = definitions.FindBarType(barId);
    if (!definition)
        return;
    const BarUpdate update { nullptr, nullptr, definition, time, firstValue, secondValue, span };

    // lastLower ends as the highest used slot whose bar has a lower priority. The walk stops at
    // the first empty slot, so a bar behind a gap would not be found.
    int32_t lastLower = -1;
    size_t inUse = 0;
    for (; inUse < m_bars.size(); ++inUse) {
        BarUpdateList& list = m_bars[inUse];
        const OverheadBarType* bar = list.Bar();
        if (bar == nullptr)
            break;
        if (bar->id == barId) {
            bool anyNotLater = false;
            for (BarUpdate* node = list.First(); node != nullptr; node = list.Next(node)) {
                // A list keeps one update per time, so a repeat overwrites the values in place and
                // takes no further room.
                if (node->time == time) {
                    node->definition = definition;
                    node->firstValue = firstValue;
                    node->secondValue = secondValue;
                    node->span = span;
                    return;
                }
                anyNotLater = anyNotLater || node->time <= time;
            }
            const auto limit = static_cast<size_t>(m_updateLimit);
            // An update earlier than every kept one goes to the back: with 30 and 10 kept, 5 goes
            // behind the 10, while 40 goes ahead of the 30.
            if (!anyNotLater) {
                list.PushBack(update);
                if (list.Size() > limit)
                    list.PopFront();
            } else if (list.Size() < limit) {
                list.PushFront(update);
            }
            return;
        }
        if (bar->priority < definition->priority)
            lastLower = static_cast<int32_t>(inUse);
    }

    if (static_cast<int64_t>(inUse) >= m_barLimit)
        return;
    // With priorities 1, 3 and 5 in use, a new 3 gets slot 1, ahead of the existing 3; without a
    // lower bar, -1 + 1 gives slot 0.
    const auto slot = static_cast<size_t>(lastLower + 1);
    if (slot == m_bars.size())
        return;
    // The lists from the slot up move one slot on; the last slot's list (normally empty) comes
    // round to the slot and is emptied.
    for (size_t i = m_bars.size() - 1; i > slot; --i)
        BarUpdateList::Swap(m_bars[i], m_bars[i - 1]);
    m_bars[slot].Clear();
    m_bars[slot].PushBack(update);
}

void OverheadStatus::RemoveBar(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_bars.size())
        return;
    // Copying each later list one slot down keeps the bars in order; the last slot is then
    // cleared, as its bar would otherwise appear twice.
    for (auto i = static_cast<size_t>(index); i + 1 < m_bars.size(); ++i) {
        m_bars[i].Clear();
        m_bars[i].AppendCopies(m_bars[i + 1], m_bars[i + 1].First(), nullptr);
    }
    m_bars.back().Clear();
}

int32_t OverheadStatus::FindBar(int32_t barId) const
{
    for (size_t i = 0; i < m_bars.size(); ++i) {
        const OverheadBarType* bar = m_bars[i].Bar();
        if (bar != nullptr && bar->id == barId)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace hvn
