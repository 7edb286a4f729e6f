/*
 * Keeps groups of tickets in a circular doubly linked list around the sentinel m_head and decides
 * when a ticket may pass. Tickets name their group and entry by number, not by pointer, so a call
 * on a group that has been removed finds nothing and does no harm. The usual path is Acquire,
 * MarkDone, IsComplete polled per frame, then Release. AdvanceCycle must run in between, because a
 * ticket of the running cycle does not pass while its group still has the current id.
 */
#include "scene/CompletionTicketRegistry.h"

#include <algorithm>

namespace hvn {

CompletionTicketRegistry::Entry* CompletionTicketRegistry::Group::Find(int32_t index)
{
    for (int32_t i = 0; i < inlineCount; ++i) {
        if (inlineEntries[i].index == index)
            return &inlineEntries[i];
    }
    for (Entry& e : spilled) {
        if (e.index == index)
            return &e;
    }
    return nullptr;
}

// Inserting an index that already exists resets its stage and done flag instead of adding a second
// entry.
void CompletionTicketRegistry::Group::Insert(int32_t index, int32_t stage)
{
    if (Entry* existing = Find(index)) {
        existing->stage = stage;
        existing->done = false;
        return;
    }
    if (inlineCount < kPooledEntries)
        inlineEntries[inlineCount++] = { index, stage, false };
    else
        spilled.push_back({ index, stage, false });
}

bool CompletionTicketRegistry::Group::Erase(int32_t index)
{
    for (int32_t i = 0; i < inlineCount; ++i) {
        if (inlineEntries[i].index != index)
            continue;
        // The last inline entry fills the gap, so entries do not stay sorted by index. With 16
        // inline and 2 spilled, erasing slot 3 moves slot 15 there, then a spilled entry into slot
        // 15, leaving 16 and 1.
        inlineEntries[i] = inlineEntries[--inlineCount];
        // The freed inline slot takes a heap entry, so the group's own storage is used first.
        if (!spilled.empty()) {
            inlineEntries[inlineCount++] = spilled.back();
            spilled.pop_back();
        }
        return true;
    }
    for (size_t i = 0; i < spilled.size(); ++i) {
        if (spilled[i].index == index) {
            spilled[i] = spilled.back();
            spilled.pop_back();
            return true;
        }
    }
    return false;
}

// An empty group counts as all done, which DropStaleGroups relies on when it looks for its first
// finished group.
bool CompletionTicketRegistry::Group::AllDone() const
{
    bool all = true;
    ForEach([&](const Entry& e) { all = all && e.done; });
    return all;
}

CompletionTicketRegistry::CompletionTicketRegistry()
{
    m_head.previous = &m_head;
    m_head.next = &m_head;
    // Filling the free list from the top down leaves m_pool[0] as the first record handed out.
    for (int32_t i = kPooledGroups - 1; i >= 0; --i) {
        m_pool[i].next = m_freePooled;
        m_freePooled = &m_pool[i];
    }
}

CompletionTicketRegistry::~CompletionTicketRegistry()
{
    while (m_head.next != &m_head)
        RemoveGroup(m_head.next);
}

// A pooled record still holds the values of its last use, so each field is set again here; the
// caller links the group into the list. The pooled flag tells RemoveGroup whether to return the
// record or delete it.
CompletionTicketRegistry::Group* CompletionTicketRegistry::NewGroup(int32_t id)
{
    Group* group = m_freePooled;
    if (group != nullptr) {
        m_freePooled = group->next;
        group->pooled = true;
    } else {
        group = new Group {};
        group->pooled = false;
    }
    group->id = id;
    group->nextTicket = 1;
    group->lastStage = kInitialLastStage;
    group->lastFrame = 0;
    group->inlineCount = 0;
    group->spilled.clear();
    return group;
}

CompletionTicketRegistry::Group* CompletionTicketRegistry::FindGroup(int32_t id) const
{
    for (Group* g = m_head.next; g != &m_head; g = g->next) {
        if (g->id == id)
            return g;
    }
    return nullptr;
}

CompletionTicketRegistry::Group* CompletionTicketRegistry::FindOrCreateGroup(int32_t id)
{
    // The current cycle's group is usually the last one.
    Group* last = m_head.previous;
    if (last != &m_head && last->id == id)
        return last;
    if (Group* found = FindGroup(id))
        return found;
    // A new group goes where the ascending order wants it: a duplicate id or an unsorted list
    // would let tickets pass groups they should wait for.
    Group* before = &m_head;
    // Walks back from the end to the first group whose id is not higher. With 5, 7 and 9 present,
    // id 8 lands between 7 and 9.
    while (before->previous != &m_head && before->previous->id > id)
        before = before->previous;
    Group* group = NewGroup(id);
    group->next = before;
    group->previous = before->previous;
    before->previous->next = group;
    before->previous = group;
    return group;
}

void CompletionTicketRegistry::RemoveGroup(Group* group)
{
    group->previous->next = group->next;
    group->next->previous = group->previous;
    group->spilled.clear();
    group->spilled.shrink_to_fit();
    group->inlineCount = 0;
    if (group->pooled) {
        group->previous = nullptr;
        group->next = m_freePooled;
        m_freePooled = group;
    } else {
        delete group;
    }
}

// Group 10 still takes tickets while the current cycle is 14 or less. At 15 the ticket keeps index
// -1, if its owner left it so, and IsComplete answers true at once.
int32_t CompletionTicketRegistry::Acquire(CompletionTicket& ticket, int32_t groupId)
{
    ticket.complete = false;
    ticket.marked = false;
    // Unsigned, as the cycle counter is: the window wraps with it.
    if (groupId != 0 && m_currentCycle <= uint32_t(groupId) + kAcquireWindow) {
        Group* group = FindOrCreateGroup(groupId);
        ticket.group = groupId;
        ticket.index = group->nextTicket++;
        group->Insert(ticket.index, ticket.stage);
    }
    return ticket.stage;
}

void CompletionTicketRegistry::MarkDone(CompletionTicket& ticket)
{
    if (ticket.index == -1 || ticket.marked)
        return;
    ticket.marked = true;
    if (ticket.group == 0)
        return;
    // A group that is gone has nothing to mark; making it again would leave an empty group.
    if (Group* group = FindGroup(ticket.group)) {
        if (Entry* entry = group->Find(ticket.index))
            entry->done = true;
    }
}

// Walks the groups in ascending order, and each must let the ticket's stage through before the
// next is looked at. The ticket's own entry is tested too, so it holds itself back until MarkDone
// has run, unless its stage was already cleared.
bool CompletionTicketRegistry::IsComplete(CompletionTicket& ticket, int32_t frame)
{
    if (ticket.complete)
        return true;
    if (ticket.index == -1 || ticket.group == 0) {
        ticket.complete = true;
        return true;
    }
    if (uint32_t(ticket.group) == m_currentCycle)
        return false;
    for (Group* g = m_head.next; g != &m_head; g = g->next) {
        if (ticket.group < g->id) {
            ticket.complete = true;
            return true;
        }
        // lastStage is the lowest stage found clear so far, and lastFrame the frame that must have
        // gone by. Two done tickets of stage 3 asked at frame 100 lower lastStage from 99 to 3,
        // set lastFrame to 100 and get false; at 101 both pass here.
        if (ticket.stage >= g->lastStage) {
            if (!(int64_t(frame) > g->lastFrame))
                return false;
        } else {
            bool waiting = false;
            g->ForEach([&](const Entry& e) { waiting = waiting || (!e.done && e.stage >= ticket.stage); });
            if (waiting)
                return false;
            g->lastStage = ticket.stage;
            if (g->Count() > 1) {
                // Several tickets are released together one frame later, not one by one.
                g->lastFrame = frame;
                return false;
            }
            // A lone ticket needs no such delay: with lastFrame one behind, the same stage also
            // passes within this frame.
            g->lastFrame = int64_t(frame) - 1;
        }
        if (g->id == ticket.group) {
            if (m_latchedCycle == 0)
                m_latchedCycle = m_currentCycle;
            ticket.complete = true;
            return true;
        }
    }
    // Reached when the ticket's own group is gone and no group with a higher id exists; nothing is
    // cached, so a later call can still answer true.
    return false;
}

void CompletionTicketRegistry::Release(CompletionTicket& ticket)
{
    if (ticket.group == 0)
        return;
    // The group is looked up before the ticket's fields are cleared, since the emptiness check
    // below still needs it.
    Group* group = FindGroup(ticket.group);
    if (ticket.index != -1) {
        if (group != nullptr)
            group->Erase(ticket.index);
        ticket.index = -1;
        ticket.group = 0;
    }
    if (group != nullptr && group->Count() == 0)
        RemoveGroup(group);
}

// Release returns early for group 0 and keeps the group of a ticket with index -1; clearing both
// fields here covers those cases.
void CompletionTicketRegistry::ReleaseAndClear(CompletionTicket& ticket)
{
    Release(ticket);
    ticket.index = -1;
    ticket.group = 0;
}

void CompletionTicketRegistry::AdvanceCycle()
{
    ++m_currentCycle;
    DropStaleGroups();
}

// Nothing is dropped unless some group is all done, and only groups ahead of that one are
// considered. With a latched cycle of 5 and a current cycle of 40, an undone group 20 goes because
// 40 > 36 and 5 < 20, while group 24 stays because 40 is not above 40.
void CompletionTicketRegistry::DropStaleGroups()
{
    Group* first = nullptr;
    for (Group* g = m_head.next; g != &m_head && first == nullptr; g = g->next) {
        if (g->AllDone())
            first = g;
    }
    if (first == nullptr || first->id <= 0)
        return;
    for (Group* h = m_head.next; h != &m_head && h->id != first->id; h = h->next) {
        if (h->Count() == 0 && uint32_t(h->id) != m_currentCycle) {
            RemoveGroup(h);
            return;
        }
        if (!h->AllDone()) {
            if (m_latchedCycle != 0 && int64_t(m_currentCycle) > int64_t(h->id) + 16
                && int64_t(m_latchedCycle) < int64_t(h->id)) {
                h->lastStage = 0;
                RemoveGroup(h);
                // The loop must stop here: RemoveGroup has deleted h or turned its next pointer
                // into a free-list link.
                return;
            }
        }
    }
}

// Groups already in the list stay. With the latch at 0, undone groups are not dropped for age
// until a ticket completes through its own group again.
void CompletionTicketRegistry::ResetCycle(uint32_t cycle)
{
    m_currentCycle = cycle;
    m_latchedCycle = 0;
}

std::vector<CompletionTicketRegistry::GroupState> CompletionTicketRegistry::Groups() const
{
    std::vector<GroupState> out;
    for (const Group* g = m_head.next; g != &m_head; g = g->next) {
        int32_t done = 0;
        g->ForEach([&](const Entry& e) { done += e.done ? 1 : 0; });
        out.push_back({ g->id, g->nextTicket, g->lastStage, g->lastFrame, g->Count(), done, g->pooled });
    }
    return out;
}

bool CompletionTicketRegistry::HasLaterEntry(const CompletionTicket& ticket) const
{
    if (ticket.group == 0)
        return false;
    const Group* group = FindGroup(ticket.group);
    if (group == nullptr)
        return false;
    // Every entry is looked at because Erase reorders them, so the last one need not have the
    // highest index.
    bool later = false;
    group->ForEach([&](const Entry& e) { later = later || e.index > ticket.index; });
    return later;
}

} // namespace hvn
