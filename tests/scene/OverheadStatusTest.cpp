/*
 * Exercises the marks and bars kept for display over an entity: which slot a new mark takes, how
 * timed bar updates are ordered and limited, and how the node list beneath them stores its nodes.
 * The hand-written cases set up limits and type tables, make a few calls and look at the slots.
 * The last test sends random calls both to the class and, as a text script, to a Python model, and
 * compares a printed line of the whole state after each call. Definitions are passed to the
 * constructor for the limits and again to the adding calls for the types, so a test uses the same
 * definitions object throughout.
 */
#include "scene/OverheadStatus.h"

#include "core/HeapShared.h"

#include "support/CountingReportHook.h"
#include "support/PythonModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Lookups read plain tables that a test fills before its calls. The mark type pointer points into
// a std::map, whose nodes do not move, so adding further types leaves it valid.
class OverheadStatusDefinitions final : public OverheadDefinitions {
public:
    OverheadLimits Limits() const override { return limits; }
    const OverheadMarkType* FindMarkType(int32_t type) const override
    {
        auto it = markTypes.find(type);
        return it == markTypes.end() ? nullptr : &it->second;
    }
    SharedPtr<OverheadBarType> FindBarType(int32_t id) const override
    {
        auto it = barTypes.find(id);
        return it == barTypes.end() ? SharedPtr<OverheadBarType>() : it->second;
    }
    void AddBar(int32_t id, int32_t priority) { barTypes[id] = MakeHeapShared<OverheadBarType>(OverheadBarType { id, priority }); }

    OverheadLimits limits;
    std::map<int32_t, OverheadMarkType> markTypes;
    std::map<int32_t, SharedPtr<OverheadBarType>> barTypes;
};

// Prints the complete state in the form the Python model prints it, so spacing and order must
// change on both sides together. One mark and two bar slots, the second empty, give for example
// "next 1 | 1,5,300,-1,-1,100 | 7:10,0,0,0 / -".
std::string OverheadStatusLine(const OverheadStatus& status)
{
    std::string out = "next " + std::to_string(status.NextMarkSlot()) + " |";
    for (const OverheadMark& m : status.Marks()) {
        // Six ints of at most 11 characters, six separators and the terminator make 73, so the
        // buffer cannot cut a mark short.
        char text[96];
        std::snprintf(text, sizeof text, " %d,%d,%d,%d,%d,%d", m.type, m.value, m.endTime, m.secondType, m.secondValue,
                      m.duration);
        out += text;
    }
    out += " |";
    bool firstBar = true;
    for (const BarUpdateList& list : status.Bars()) {
        out += firstBar ? " " : " / ";
        firstBar = false;
        if (list.IsEmpty()) {
            out += "-";
            continue;
        }
        bool firstNode = true;
        // The nodes are linked in a circle, so the walk has to use list.Next, which gives null
        // after the last node; following node->next would go round without end.
        for (const BarUpdate* node = list.First(); node != nullptr; node = list.Next(node)) {
            char text[96];
            std::snprintf(text, sizeof text, "%s%d:%u,%d,%d,%d", firstNode ? "" : " ", node->definition->id, node->time,
                          node->firstValue, node->secondValue, node->span);
            out += text;
            firstNode = false;
        }
    }
    return out;
}

// The times of the bar at a slot, first node first.
std::vector<uint32_t> Times(const OverheadStatus& status, size_t slot)
{
    std::vector<uint32_t> times;
    const BarUpdateList& list = status.Bars()[slot];
    for (const BarUpdate* node = list.First(); node != nullptr; node = list.Next(node))
        times.push_back(node->time);
    return times;
}

TEST(OverheadStatus, MarksReplaceByTheirTypesModeWhenEverySlotRuns)
{
    struct Case {
        int32_t mode;
        int32_t newValue;
        int32_t replaced; // slot, -1: dropped
    };
    const Case cases[] = {
        { -1, 50, -1 },
        {  0, 50,  1 }, // the slot ending first
        {  1,  3, -1 }, // not above the smallest value
        {  1,  4,  1 }, // the slot holding 3
        {  7,  1,  0 }, // any other mode: slot 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.newValue);
        OverheadStatusDefinitions definitions;
        definitions.limits = { 3, 0, 0 };
        definitions.markTypes[1] = { 100, 0 };
        definitions.markTypes[2] = { 40, c.mode };
        OverheadStatus status(definitions);
        // Values 5, 3, 9 ending at 300, 150, 200.
        status.AddMark(definitions, 1, 5, -1, -1, 200, 0);
        // The end time is now plus delay plus the type's duration: 50 + 0 + 100 = 150. The mark in
        // slot 0 runs until 300, so this one goes to slot 1.
        status.AddMark(definitions, 1, 3, -1, -1, 50, 0);
        status.AddMark(definitions, 1, 9, -1, -1, 100, 0);
        const std::vector<OverheadMark> before = status.Marks();
        ASSERT_EQ(before[1].endTime, 150);

        // At 120 all three marks are still running, the earliest ending at 150, so the replace
        // mode has to decide. A mark that is taken ends at 120 + 10 + 40 = 170; the delay moves
        // the end but is not part of the stored duration.
        status.AddMark(definitions, 2, c.newValue, 4, 6, 120, 10);
        for (int32_t slot = 0; slot < 3; ++slot) {
            const OverheadMark& mark = status.Marks()[slot];
            if (slot == c.replaced) {
                EXPECT_EQ(mark.type, 2);
                EXPECT_EQ(mark.value, c.newValue);
                EXPECT_EQ(mark.endTime, 120 + 10 + 40);
                EXPECT_EQ(mark.secondType, 4);
                EXPECT_EQ(mark.secondValue, 6);
                EXPECT_EQ(mark.duration, 40);
            } else {
                EXPECT_EQ(mark.value, before[slot].value);
                EXPECT_EQ(mark.endTime, before[slot].endTime);
            }
        }
    }
}

TEST(OverheadStatus, BusyReplacementTakesTheFirstSlotOnTies)
{
    // Slots 1 and 2 end together and hold the same value: the earlier slot is the one replaced,
    // by end time (mode 0) and by value (mode 1).
    for (int32_t mode : { 0, 1 }) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        OverheadStatusDefinitions definitions;
        definitions.limits = { 3, 0, 0 };
        definitions.markTypes[1] = { 100, 0 };
        definitions.markTypes[2] = { 40, mode };
        OverheadStatus status(definitions);
        status.AddMark(definitions, 1, 8, -1, -1, 200, 0); // ends 300
        status.AddMark(definitions, 1, 2, -1, -1, 100, 0); // ends 200
        status.AddMark(definitions, 1, 2, -1, -1, 100, 0); // ends 200
        // At 150 all three marks still run, so a slot must be given up. The value 9 is above the
        // smallest value 2, so mode 1 replaces as well and does not drop the mark.
        status.AddMark(definitions, 2, 9, -1, -1, 150, 0);
        EXPECT_EQ(status.Marks()[0].type, 1);
        EXPECT_EQ(status.Marks()[1].type, 2);
        EXPECT_EQ(status.Marks()[2].type, 1);
    }
}

TEST(OverheadStatus, RoundRobinRestartsWhenEveryMarkHasEndedAndUndefinedTypesLastSeventy)
{
    OverheadStatusDefinitions definitions;
    definitions.limits = { 3, 0, 0 };
    OverheadStatus status(definitions);
    status.AddMark(definitions, 44, 1, -1, -1, 1000, 5); // no definition: 70 after the delay
    status.AddMark(definitions, 44, 2, -1, -1, 1000, 0);
    EXPECT_EQ(status.Marks()[0].endTime, 1075);
    EXPECT_EQ(status.Marks()[1].endTime, 1070);
    EXPECT_EQ(status.NextMarkSlot(), 2);
    // The next slot would have been 2. Both marks ended before 2000, so the count begins again at
    // slot 0 rather than using the slot that is still unused.
    status.AddMark(definitions, 44, 3, -1, -1, 2000, 0); // all ended: back to slot 0
    EXPECT_EQ(status.Marks()[0].value, 3);
    EXPECT_EQ(status.NextMarkSlot(), 1);
}

TEST(OverheadStatus, BarUpdatesKeepTheUpdateLimit)
{
    OverheadStatusDefinitions definitions;
    definitions.limits = { 0, 2, 2 };
    definitions.AddBar(7, 0);
    OverheadStatus status(definitions);
    status.AddBarUpdate(definitions, 7, 20, 1, 1, 0);
    status.AddBarUpdate(definitions, 7, 10, 2, 2, 0); // every node later: appended
    EXPECT_EQ(Times(status, 0), (std::vector<uint32_t> { 20, 10 }));
    // Updates are kept latest first and a time occurs once in a bar. The second 10 therefore
    // overwrites the values of the existing node, and the bar stays at two updates.
    status.AddBarUpdate(definitions, 7, 10, 9, 8, 3); // same time: replaced in place
    EXPECT_EQ(status.Bars()[0].First()->next->firstValue, 9);
    EXPECT_EQ(Times(status, 0), (std::vector<uint32_t> { 20, 10 }));

    OverheadStatusDefinitions fresh;
    fresh.limits = { 0, 2, 2 };
    fresh.AddBar(7, 0);
    OverheadStatus limited(fresh);
    limited.AddBarUpdate(fresh, 7, 10, 0, 0, 0);
    limited.AddBarUpdate(fresh, 7, 20, 0, 0, 0);
    EXPECT_EQ(Times(limited, 0), (std::vector<uint32_t> { 20, 10 }));
    // A full bar treats the two ends differently. An update earlier than all others is appended
    // and pushes out the latest, so 20, 10 becomes 10, 5; one that would go in front of a node,
    // like 30 below, is dropped.
    limited.AddBarUpdate(fresh, 7, 5, 0, 0, 0); // appended, the first node goes
    EXPECT_EQ(Times(limited, 0), (std::vector<uint32_t> { 10, 5 }));
    limited.AddBarUpdate(fresh, 7, 30, 0, 0, 0); // full: dropped
    EXPECT_EQ(Times(limited, 0), (std::vector<uint32_t> { 10, 5 }));
    limited.AddBarUpdate(fresh, 8, 30, 0, 0, 0); // no definition: dropped
    EXPECT_TRUE(limited.Bars()[1].IsEmpty());
}

TEST(OverheadStatus, NewBarsFollowLowerPrioritiesAndRemovalClosesTheGap)
{
    OverheadStatusDefinitions definitions;
    definitions.limits = { 0, 4, 3 };
    definitions.AddBar(1, 5);
    definitions.AddBar(2, 1);
    definitions.AddBar(3, 5);
    definitions.AddBar(4, 0);
    OverheadStatus status(definitions);
    status.AddBarUpdate(definitions, 1, 10, 0, 0, 0);
    status.AddBarUpdate(definitions, 2, 10, 0, 0, 0); // before the higher priority
    // The priorities are 5 for bar 1, 1 for bar 2 and 5 for bar 3. Bar 3 goes after the 1 and in
    // front of the equal 5, which gives the order 2, 3, 1.
    status.AddBarUpdate(definitions, 3, 10, 0, 0, 0); // after every lower priority, before its equal
    EXPECT_EQ(status.FindBar(2), 0);
    EXPECT_EQ(status.FindBar(3), 1);
    EXPECT_EQ(status.FindBar(1), 2);
    // Priority 0 would put this bar first, and one of the four slots is empty, but the limit on
    // bars in use is 3 and is checked separately from the slot count.
    status.AddBarUpdate(definitions, 4, 10, 0, 0, 0); // three bars in use: the limit
    EXPECT_EQ(status.FindBar(4), -1);

    // Removing the first bar moves the others down one slot and empties the last used one. The
    // number of slots stays 4.
    status.RemoveBar(0);
    EXPECT_EQ(status.FindBar(3), 0);
    EXPECT_EQ(status.FindBar(1), 1);
    EXPECT_TRUE(status.Bars()[2].IsEmpty());
    EXPECT_EQ(status.Bars().size(), 4u);
    status.RemoveBar(9); // no such slot
    status.RemoveBar(-1);
    EXPECT_EQ(status.FindBar(1), 1);
}

TEST(OverheadStatus, FourUpdatesPerBarNeedNoHeap)
{
    OverheadStatusDefinitions definitions;
    definitions.limits = { 0, 6, 1 };
    definitions.AddBar(1, 0);
    OverheadStatus status(definitions);
    // The times run 10, 9, 8, 7, so each update is appended. These four nodes fit in the list's
    // own storage, and the fifth update below needs the first heap node.
    for (uint32_t t = 10; t > 6; --t)
        status.AddBarUpdate(definitions, 1, t, 0, 0, 0);
    EXPECT_EQ(status.Bars()[0].Size(), 4u);
    EXPECT_EQ(status.Bars()[0].HeapNodes(), 0u);
    status.AddBarUpdate(definitions, 1, 6, 0, 0, 0);
    EXPECT_EQ(status.Bars()[0].HeapNodes(), 1u);

    // Copies and swaps keep each list on its own storage.
    BarUpdateList copy(status.Bars()[0]);
    BarUpdateList other;
    // Five updates mean four nodes inside the list object and one on the heap. Nodes point at each
    // other, so exchanging the raw members would leave links into the other list; order and
    // definitions must survive the swap.
    BarUpdateList::Swap(copy, other);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(other.Size(), 5u);
    EXPECT_EQ(other.First()->time, 10u);
    EXPECT_EQ(other.First()->definition->id, 1);
}

TEST(OverheadStatus, PopBackRemovesTheEarliestUpdateAndReusesItsNode)
{
    BarUpdateList list;
    // The list does not sort: it stores nodes where they are pushed, and ordering by time is left
    // to AddBarUpdate. Pushing to the front gives 5 4 3 2 1, with one node beyond the four inside
    // the list.
    for (uint32_t t : { 1u, 2u, 3u, 4u, 5u })
        list.PushFront({ nullptr, nullptr, {}, t, 0, 0, 0 });
    ASSERT_EQ(list.HeapNodes(), 1u);
    // 5 4 3 2 1: the earliest goes first, and the list stays circular.
    for (uint32_t expectedFirst : { 5u, 5u, 5u, 5u }) {
        list.PopBack();
        EXPECT_EQ(list.First()->time, expectedFirst);
    }
    EXPECT_EQ(list.Size(), 1u);
    // A single remaining node must link to itself in both directions, or the next push or pop
    // would follow a stale neighbour.
    EXPECT_EQ(list.First()->next, list.First());
    EXPECT_EQ(list.First()->previous, list.First());
    list.PopBack();
    EXPECT_TRUE(list.IsEmpty());
    // Popping an empty list is allowed and changes nothing.
    list.PopBack();
    EXPECT_TRUE(list.IsEmpty());
    // Freed nodes are taken again without the heap.
    for (uint32_t t : { 7u, 8u, 9u })
        list.PushBack({ nullptr, nullptr, {}, t, 0, 0, 0 });
    std::vector<uint32_t> times;
    for (const BarUpdate* node = list.First(); node != nullptr; node = list.Next(node))
        times.push_back(node->time);
    EXPECT_EQ(times, (std::vector<uint32_t> { 7, 8, 9 }));
}

TEST(OverheadStatus, LimitsOutOfRangeGiveNoSlotsOrAtMostTheCapAndAreReportedOnce)
{
    // What has been reported is kept for the whole process and not per status, so it must be
    // forgotten first, or an earlier test could already have used up the one report.
    OverheadStatus::ForgetReportedLimits();
    kiln_test::CountingReportHook hook;
    for (int32_t limit : { -1, 0, INT32_MIN, -1 }) {
        SCOPED_TRACE(limit);
        OverheadStatusDefinitions definitions;
        definitions.limits = { limit, limit, limit };
        definitions.markTypes[1] = { 10, 0 };
        definitions.AddBar(1, 0);
        OverheadStatus status(definitions);
        EXPECT_TRUE(status.Marks().empty());
        EXPECT_TRUE(status.Bars().empty());
        // With no slots these calls must return without indexing into the empty vectors, also for
        // mark type -1.
        status.AddMark(definitions, 1, 1, -1, -1, 0, 0);
        status.AddMark(definitions, -1, 1, -1, -1, 0, 0);
        status.AddBarUpdate(definitions, 1, 0, 0, 0, 0);
        status.RemoveBar(0);
        EXPECT_TRUE(status.Marks().empty());
        EXPECT_TRUE(status.Bars().empty());
    }
    // Four statuses were built with bad limits of differing values, yet there is a single report.
    EXPECT_EQ(hook.reports, 1);

    // A damaged record with huge counts gives at most 256 slots and works as usual.
    OverheadStatus::ForgetReportedLimits();
    OverheadStatusDefinitions huge;
    // The cap has to apply before the slots are allocated, since INT32_MAX slots would ask for far
    // too much memory.
    huge.limits = { INT32_MAX, INT32_MAX, INT32_MAX };
    huge.AddBar(1, 0);
    OverheadStatus status(huge);
    EXPECT_EQ(status.Marks().size(), 256u);
    EXPECT_EQ(status.Bars().size(), 256u);
    status.AddBarUpdate(huge, 1, 0, 0, 0, 0);
    EXPECT_EQ(status.FindBar(1), 0);
    EXPECT_EQ(hook.reports, 2);
}

// --- random streams against the model in tools/overhead_reference.py ---

TEST(OverheadStatus, RandomMarkAndBarStreamsMatchTheModelAfterEveryCall)
{
    // The fixed seed makes a failing round repeatable with the same standard library. The results
    // of uniform_int_distribution are not fixed by the standard, so another library may produce
    // other streams.
    std::mt19937 random(171);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        OverheadStatusDefinitions definitions;
        // Braced initialisers are evaluated left to right, so the draws are taken in a fixed
        // order; as function arguments they would not be. Limits of 0 are included on purpose.
        definitions.limits = { pick(0, 5), pick(0, 6), pick(0, 6) };
        std::ostringstream script;
        script << "limits " << definitions.limits.markSlots << " " << definitions.limits.barSlots << " "
               << definitions.limits.barsInUse << "\n";
        const int32_t modes[] = { -1, 0, 1, 2 };
        for (int32_t type = 0; type < 6; ++type) {
            definitions.markTypes[type] = { pick(0, 200), modes[pick(0, 3)] };
            script << "marktype " << type << " " << definitions.markTypes[type].duration << " "
                   << definitions.markTypes[type].replaceMode << "\n";
        }
        for (int32_t id = 0; id < 5; ++id) {
            definitions.AddBar(id, pick(0, 3));
            script << "bartype " << id << " " << definitions.barTypes[id]->priority << "\n";
        }
        OverheadStatus status(definitions);
        std::vector<std::string> ours;
        uint32_t now = 1000;
        for (int step = 0; step < 300; ++step) {
            // Time may stand still but does not run backwards, so marks end naturally and several
            // calls can share a tick.
            now += static_cast<uint32_t>(pick(0, 40));
            const int what = pick(0, 9);
            // Of ten draws, 0 to 4 add a mark, 5 to 8 add a bar update and 9 removes a bar, so
            // bars can pile up to their limits between removals.
            if (what < 5) {
                const int32_t type = pick(-1, 7); // 6 and 7 have no definition
                const int32_t value = pick(-5, 20);
                const int32_t secondType = pick(-1, 3);
                const int32_t secondValue = pick(0, 9);
                const auto delay = static_cast<uint32_t>(pick(0, 30));
                status.AddMark(definitions, type, value, secondType, secondValue, now, delay);
                script << "mark " << type << " " << value << " " << secondType << " " << secondValue << " " << now
                       << " " << delay << "\n";
            } else if (what < 9) {
                const int32_t id = pick(0, 5); // 5 has no definition
                // Times 0 to 30 ahead in steps of 10 let updates arrive out of order or at a time
                // already stored, which reaches the insert, replace and drop branches.
                const uint32_t time = now + static_cast<uint32_t>(pick(0, 3) * 10);
                const int32_t first = pick(0, 255);
                const int32_t span = pick(0, 2) == 0 ? 0 : pick(1, 300);
                const int32_t second = span == 0 ? first : pick(0, 255);
                status.AddBarUpdate(definitions, id, time, first, second, span);
                script << "bar " << id << " " << time << " " << first << " " << second << " " << span << "\n";
            } else {
                // The range goes one past the slots at either end, so removals of slots that do
                // not exist are compared too.
                const int32_t index = pick(-1, definitions.limits.barSlots);
                status.RemoveBar(index);
                script << "remove " << index << "\n";
            }
            // A line is recorded even when the call was dropped, so the index of a line is the
            // number of its call.
            ours.push_back(OverheadStatusLine(status));
        }
        const std::vector<std::string> model = kiln_test::RunPythonModel("overhead_reference.py", script.str());
        // The sizes must agree before the loop indexes both vectors. Inside it the first
        // difference ends the test, because later lines carry the same wrong state forward.
        ASSERT_EQ(model.size(), ours.size()) << "the model failed";
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], model[i]) << "call " << i;
    }
}

} // namespace
} // namespace hvn
