#pragma once
// The marks and bars shown above a character's head: a fixed set of mark slots, each holding one
// timed mark (or a pair), and a fixed set of bar slots, each holding the timed updates of one bar.
// The character-update messages place marks and bar updates here; drawing them is done elsewhere.

#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// The display limits of the client's records that size a status: mark slots per character, bar
// slots (which is also the most updates one bar keeps) and bars in use at once.
struct OverheadLimits {
    int32_t markSlots { 0 };
    int32_t barSlots { 0 };
    int32_t barsInUse { 0 };
};

struct OverheadMarkType {
    // Time units a mark of this type lasts after its delay.
    int32_t duration { 0 };
    // Which mark a new one replaces when every slot is in use: -1 none, 0 the one ending first,
    // 1 the one with the smallest value (only by a larger one); any other mode slot 0.
    int32_t replaceMode { -1 };
};

struct OverheadBarType {
    int32_t id { -1 };
    // A new bar goes after every bar of lower priority.
    int32_t priority { 0 };
    // How the bar is drawn: the tick after its last transition from which it fades (-1 never),
    // the tick step its width moves in (0 smooth), the ticks it stays after its last transition,
    // and per size class (0, 1, 2) the fill sprite id and the background sprite id.
    int32_t fadeStart { -1 };
    uint32_t step { 0 };
    int32_t stay { 0 };
    std::array<int32_t, 6> spriteIds { -1, -1, -1, -1, -1, -1 };
};

// The definitions a status reads: the limits and the mark and bar types. Lookups answer nothing
// until the definitions are ready.
class OverheadDefinitions {
public:
    virtual ~OverheadDefinitions() = default;
    [[nodiscard]] virtual OverheadLimits Limits() const = 0;
    // Null when the type has no definition.
    [[nodiscard]] virtual const OverheadMarkType* FindMarkType(int32_t type) const = 0;
    // Empty when the bar has no definition.
    [[nodiscard]] virtual SharedPtr<OverheadBarType> FindBarType(int32_t id) const = 0;
};

struct OverheadMark {
    int32_t type { -1 }; // -1: empty
    int32_t value { -1 };
    int32_t endTime { 0 };
    int32_t secondType { -1 }; // -1: none
    int32_t secondValue { -1 };
    int32_t duration { 0 };

    // Empty, or ended at `now` (times compare unsigned).
    [[nodiscard]] bool IsFree(uint32_t now) const { return type == -1 || static_cast<uint32_t>(endTime) <= now; }
};

struct BarUpdate {
    BarUpdate* next { nullptr };
    BarUpdate* previous { nullptr };
    SharedPtr<OverheadBarType> definition;
    uint32_t time { 0 };
    int32_t firstValue { 0 };
    int32_t secondValue { 0 };
    int32_t span { 0 };
};

// The updates of one bar, oldest placement first, as a circular doubly linked list. The first
// four nodes come from storage inside the list; more come from the heap. The bar of a list is
// the bar type of its first node; an empty list is an empty bar slot. Main thread only.
class BarUpdateList {
public:
    static constexpr size_t kInlineNodes = 4;

    BarUpdateList();
    ~BarUpdateList();
    BarUpdateList(const BarUpdateList& other);
    BarUpdateList& operator=(const BarUpdateList& other);

    [[nodiscard]] size_t Size() const { return m_size; }
    [[nodiscard]] bool IsEmpty() const { return m_size == 0; }
    [[nodiscard]] BarUpdate* First() const { return m_head; }
    // The node after `node`, null after the last.
    [[nodiscard]] BarUpdate* Next(const BarUpdate* node) const { return node->next == m_head ? nullptr : node->next; }
    // The bar's definition (its first node's), or null for an empty slot.
    [[nodiscard]] const OverheadBarType* Bar() const { return m_head != nullptr ? m_head->definition.Get() : nullptr; }

    void PushBack(const BarUpdate& values);
    void PushFront(const BarUpdate& values);
    void PopFront();
    // Removes the last node (the update with the earliest time).
    void PopBack();
    void Clear();
    // Appends copies of `other`'s nodes from `first` up to, not including, `last` (null: to the
    // end); each copy takes a new reference to the definition.
    void AppendCopies(const BarUpdateList& other, const BarUpdate* first, const BarUpdate* last);
    // Exchanges the contents of two lists; each keeps its own node storage.
    static void Swap(BarUpdateList& a, BarUpdateList& b);

    // How many nodes sit in the heap; for tests.
    [[nodiscard]] size_t HeapNodes() const { return m_heapNodes; }

private:
    [[nodiscard]] BarUpdate* Take(const BarUpdate& values);
    void Release(BarUpdate* node);
    void Link(BarUpdate* node, bool atFront);
    [[nodiscard]] bool IsInline(const BarUpdate* node) const;

    std::array<BarUpdate, kInlineNodes> m_inline;
    BarUpdate* m_free { nullptr };
    BarUpdate* m_head { nullptr };
    size_t m_size { 0 };
    size_t m_heapNodes { 0 };
};

// Main thread only.
class OverheadStatus {
public:
    // Sized from the limits: a count that is not positive gives no slots, and no count gives more
    // than 256 (a count out of 0..256 is reported, once per process). Every mark slot empty,
    // every bar slot empty.
    explicit OverheadStatus(const OverheadDefinitions& definitions);

    // Places a mark of `type` (-1: an empty mark) ending `delay` plus its type's duration after
    // `now`; dropped when no slot may take it.
    void AddMark(const OverheadDefinitions& definitions, int32_t type, int32_t value, int32_t secondType,
                 int32_t secondValue, uint32_t now, uint32_t delay);
    // Records an update of bar `barId`; dropped without a definition, when the bar's list is full
    // or when no slot is left for a new bar.
    void AddBarUpdate(const OverheadDefinitions& definitions, int32_t barId, uint32_t time, int32_t firstValue,
                      int32_t secondValue, int32_t span);
    // Empties the bar at slot `index` and closes the gap; the number of slots stays.
    void RemoveBar(int32_t index);
    // The slot of the bar with this id, or -1.
    [[nodiscard]] int32_t FindBar(int32_t barId) const;

    [[nodiscard]] int32_t NextMarkSlot() const { return m_nextMarkSlot; }
    [[nodiscard]] int32_t UpdateLimit() const { return m_updateLimit; }
    [[nodiscard]] int32_t BarLimit() const { return m_barLimit; }
    [[nodiscard]] const std::vector<OverheadMark>& Marks() const { return m_marks; }
    [[nodiscard]] const std::vector<BarUpdateList>& Bars() const { return m_bars; }
    // The bar slots for the overlay's expiry, which drops their oldest updates as they run out.
    [[nodiscard]] std::vector<BarUpdateList>& MutableBars() { return m_bars; }

    // Lets the next limit out of range be reported again; for tests.
    static void ForgetReportedLimits();

private:
    [[nodiscard]] int32_t RoundRobinSlot(bool idle, uint32_t now);

    int32_t m_nextMarkSlot { 0 };
    int32_t m_updateLimit { 0 };
    int32_t m_barLimit { 0 };
    std::vector<OverheadMark> m_marks;
    std::vector<BarUpdateList> m_bars;
};

} // namespace hvn
