#pragma once

#include <cstdint>
#include <vector>

namespace hvn {

// A place in the completion order of one server cycle, embedded in the entity that waits. The
// owner sets the stage (0 for effects, 3 for a character's queued action) and leaves index -1
// and group 0 before acquiring.
struct CompletionTicket {
    int32_t stage { 0 };
    // -1: no place (the ticket counts as complete).
    int32_t index { -1 };
    // 0: no group.
    int32_t group { 0 };
    // The cached answer of IsComplete; only true is final.
    bool complete { false };
    // Set once MarkDone has run.
    bool marked { false };
};

// Orders the visual events the server announces per cycle: per cycle (group) an ordered set of
// tickets. An entity takes a ticket for its event's cycle, marks it done once its own part is
// over, and asks each frame whether every ticket it waits for is done: the others of its cycle
// and those of earlier cycles, each with an equal or higher stage.
//
// Groups are kept in ascending id; the first 32 group records and the first 16 entries of each
// group come from storage inside the registry, the rest from the heap.
//
// Main thread only.
class CompletionTicketRegistry {
public:
    static constexpr int32_t kPooledGroups = 32;
    static constexpr int32_t kPooledEntries = 16;
    // Tickets for cycles older than this many before the current one are complete at once.
    static constexpr uint32_t kAcquireWindow = 4;
    static constexpr int32_t kInitialLastStage = 99;

    CompletionTicketRegistry();
    ~CompletionTicketRegistry();
    CompletionTicketRegistry(const CompletionTicketRegistry&) = delete;
    CompletionTicketRegistry& operator=(const CompletionTicketRegistry&) = delete;

    // Clears complete and marked; for a group id other than 0 within the acquire window, takes
    // the group's next index and enters it with the ticket's stage, not done. Older groups
    // leave the index as it was. Answers the stage.
    int32_t Acquire(CompletionTicket& ticket, int32_t groupId);
    // Marks the ticket's entry done (once).
    void MarkDone(CompletionTicket& ticket);
    // Whether every ticket the ticket waits for is done, for this frame; a group with several
    // entries lets a ticket pass at the earliest one frame after it was found clear. A true
    // answer is cached in the ticket.
    [[nodiscard]] bool IsComplete(CompletionTicket& ticket, int32_t frame);
    // Takes the ticket out of its group (the group goes once empty); the ticket holds no place.
    void Release(CompletionTicket& ticket);
    // The same, and the ticket is left unassigned whatever it held.
    void ReleaseAndClear(CompletionTicket& ticket);

    // Whether the ticket's group holds an entry with a higher index than the ticket's: a later
    // event of its cycle already waits behind it. False for a ticket without a group; never
    // creates the group.
    [[nodiscard]] bool HasLaterEntry(const CompletionTicket& ticket) const;

    // The server cycle moves on by one, and at most one stale group is dropped.
    void AdvanceCycle();
    // Removes one group that can no longer complete: an empty earlier group, or one whose
    // undone tickets are more than 16 cycles behind while tickets have completed since.
    void DropStaleGroups();
    // Back to a cycle (0 or 1) with nothing latched.
    void ResetCycle(uint32_t cycle);

    [[nodiscard]] uint32_t CurrentCycle() const { return m_currentCycle; }
    [[nodiscard]] uint32_t LatchedCycle() const { return m_latchedCycle; }

    // What a group holds, for inspection.
    struct GroupState {
        int32_t id;
        int32_t nextTicket;
        int32_t lastStage;
        int64_t lastFrame;
        int32_t entries;
        int32_t doneEntries;
        bool pooled;
    };
    [[nodiscard]] std::vector<GroupState> Groups() const;

private:
    struct Entry {
        int32_t index;
        int32_t stage;
        bool done;
    };
    struct Group {
        Group* previous;
        Group* next;
        int32_t id;
        int32_t nextTicket;
        int32_t lastStage;
        int64_t lastFrame;
        bool pooled;
        int32_t inlineCount;
        Entry inlineEntries[kPooledEntries];
        std::vector<Entry> spilled;

        [[nodiscard]] int32_t Count() const { return inlineCount + int32_t(spilled.size()); }
        Entry* Find(int32_t index);
        void Insert(int32_t index, int32_t stage);
        bool Erase(int32_t index);
        template <typename F>
        void ForEach(F&& f) const
        {
            for (int32_t i = 0; i < inlineCount; ++i)
                f(inlineEntries[i]);
            for (const Entry& e : spilled)
                f(e);
        }
        [[nodiscard]] bool AllDone() const;
    };

    Group* FindGroup(int32_t id) const;
    Group* FindOrCreateGroup(int32_t id);
    void RemoveGroup(Group* group);
    Group* NewGroup(int32_t id);

    Group m_head {};
    Group m_pool[kPooledGroups];
    Group* m_freePooled { nullptr };
    uint32_t m_currentCycle { 0 };
    uint32_t m_latchedCycle { 0 };
};

} // namespace hvn
