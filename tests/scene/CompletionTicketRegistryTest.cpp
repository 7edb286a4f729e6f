#include "scene/CompletionTicketRegistry.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

std::string State(const CompletionTicketRegistry& registry)
{
    std::string out;
    for (const auto& g : registry.Groups()) {
        char text[96];
        std::snprintf(text, sizeof text, "%d:%d:%d:%lld:%d:%d ", g.id, g.nextTicket, g.lastStage,
                      static_cast<long long>(g.lastFrame), g.entries, g.doneEntries);
        out += text;
    }
    return out + "cycle " + std::to_string(registry.CurrentCycle()) + " " + std::to_string(registry.LatchedCycle());
}

std::vector<std::string> RunModel(const std::string& script)
{
    char path[] = "/tmp/kiln-tickets-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << script;
    std::vector<std::string> lines;
    const std::string command = std::string("/usr/bin/python3 ") + hvn::test::SourceDir() + "/tools/completion_ticket_reference.py " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines.push_back(line);
        }
        pclose(pipe);
    }
    unlink(path);
    return lines;
}

// Random scripts of acquire, mark, complete, release, advance and reset over a few tickets,
// against the Python model step by step: every answer and the whole group list after each step.
TEST(CompletionTicketRegistry, RandomScriptsMatchAModelStepByStep)
{
    std::mt19937 random(2024);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const int ticketCount = pick(2, 40);
        std::ostringstream script;
        std::vector<std::string> ops;
        int cycle = 0;
        int frame = 0;
        for (int step = 0; step < 600; ++step) {
            const int t = pick(0, ticketCount - 1);
            const int choice = pick(0, 99);
            std::ostringstream op;
            if (choice < 25) {
                op << "acquire " << t << ' ' << (pick(0, 1) * 3) << ' ' << (cycle + pick(-7, 3));
            } else if (choice < 45) {
                op << "mark " << t;
            } else if (choice < 75) {
                frame += pick(0, 2);
                op << "complete " << t << ' ' << frame;
            } else if (choice < 85) {
                op << (pick(0, 1) ? "release " : "clear ") << t;
            } else if (choice < 99) {
                op << "advance";
                ++cycle;
            } else {
                cycle = pick(0, 1);
                op << "reset " << cycle;
            }
            ops.push_back(op.str());
            script << op.str() << '\n';
        }
        const std::vector<std::string> expected = RunModel(script.str());
        ASSERT_EQ(expected.size(), ops.size()) << "python3 is needed for the model";

        CompletionTicketRegistry registry;
        std::vector<CompletionTicket> tickets(static_cast<size_t>(ticketCount));
        for (size_t i = 0; i < ops.size(); ++i) {
            std::istringstream in(ops[i]);
            std::string name;
            int t = 0;
            in >> name;
            std::string answer = "-";
            if (name == "acquire") {
                int stage = 0, group = 0;
                in >> t >> stage >> group;
                tickets[size_t(t)].stage = stage;
                answer = std::to_string(registry.Acquire(tickets[size_t(t)], group));
            } else if (name == "mark") {
                in >> t;
                registry.MarkDone(tickets[size_t(t)]);
            } else if (name == "complete") {
                int at = 0;
                in >> t >> at;
                answer = registry.IsComplete(tickets[size_t(t)], at) ? "1" : "0";
            } else if (name == "release") {
                in >> t;
                registry.Release(tickets[size_t(t)]);
            } else if (name == "clear") {
                in >> t;
                registry.ReleaseAndClear(tickets[size_t(t)]);
            } else if (name == "advance") {
                registry.AdvanceCycle();
            } else {
                uint32_t to = 0;
                in >> to;
                registry.ResetCycle(to);
            }
            ASSERT_EQ(answer + " | " + State(registry), expected[i]) << "step " << i << ": " << ops[i];
        }
    }
}

TEST(CompletionTicketRegistry, TheOrderOfCyclesAndStages)
{
    CompletionTicketRegistry registry;
    for (int i = 0; i < 5; ++i)
        registry.AdvanceCycle();
    // A ticket of the current cycle waits until the cycle moves on.
    CompletionTicket now;
    registry.Acquire(now, 5);
    registry.MarkDone(now);
    EXPECT_FALSE(registry.IsComplete(now, 1));

    // Two undone stage-3 tickets of cycle 5 hold a done stage-0 ticket of cycle 6.
    CompletionTicket a, b, later;
    a.stage = b.stage = 3;
    registry.Acquire(a, 5);
    registry.Acquire(b, 5);
    registry.Acquire(later, 6);
    registry.MarkDone(later);
    registry.AdvanceCycle();
    registry.AdvanceCycle();
    EXPECT_FALSE(registry.IsComplete(later, 10));
    registry.MarkDone(a);
    EXPECT_FALSE(registry.IsComplete(later, 11));
    registry.MarkDone(b);
    EXPECT_FALSE(registry.IsComplete(later, 12)) << "the first clear look only records the frame";
    EXPECT_FALSE(registry.IsComplete(later, 12));
    EXPECT_TRUE(registry.IsComplete(later, 13));
    EXPECT_TRUE(later.complete);
    EXPECT_EQ(registry.LatchedCycle(), 7u);

    // Group 0, and cycles more than four behind, give an unassigned ticket that is complete.
    CompletionTicket none, old;
    registry.Acquire(none, 0);
    EXPECT_EQ(none.index, -1);
    EXPECT_TRUE(registry.IsComplete(none, 13));
    registry.Acquire(old, 2);
    EXPECT_EQ(old.index, -1);
    EXPECT_EQ(old.group, 0);
}

TEST(CompletionTicketRegistry, AGroupWithOneDoneEntryLetsALaterTicketPassAtOnce)
{
    CompletionTicketRegistry registry;
    registry.AdvanceCycle();
    CompletionTicket first, second;
    registry.Acquire(first, 1);
    registry.Acquire(second, 2);
    registry.MarkDone(first);
    registry.MarkDone(second);
    registry.AdvanceCycle();
    registry.AdvanceCycle();
    EXPECT_TRUE(registry.IsComplete(second, 1));
}

TEST(CompletionTicketRegistry, GroupsComeAndGoInAscendingOrderFromThePoolThenTheHeap)
{
    CompletionTicketRegistry registry;
    std::vector<CompletionTicket> tickets(40);
    // Ids descending: each new group must end first.
    for (int i = 0; i < 40; ++i) {
        registry.Acquire(tickets[size_t(i)], 100 - i);
        ASSERT_EQ(registry.Groups().front().id, 100 - i);
    }
    const auto groups = registry.Groups();
    ASSERT_EQ(groups.size(), 40u);
    int pooled = 0;
    for (size_t i = 1; i < groups.size(); ++i)
        EXPECT_LT(groups[i - 1].id, groups[i].id);
    for (const auto& g : groups)
        pooled += g.pooled ? 1 : 0;
    EXPECT_EQ(pooled, CompletionTicketRegistry::kPooledGroups);

    // Releasing a group's last ticket removes it; acquiring again starts at ticket 1.
    registry.Release(tickets[0]);
    EXPECT_EQ(registry.Groups().back().id, 99);
    CompletionTicket again;
    registry.Acquire(again, 100);
    EXPECT_EQ(again.index, 1);
    EXPECT_EQ(registry.Groups().back().id, 100);

    // Twenty tickets in one group: sixteen in the group's own storage, the rest beyond it.
    std::vector<CompletionTicket> many(20);
    for (CompletionTicket& t : many)
        registry.Acquire(t, 500);
    EXPECT_EQ(registry.Groups().back().entries, 20);
    EXPECT_EQ(many.back().index, 20);
    for (size_t i = 0; i < many.size(); i += 2)
        registry.MarkDone(many[i]);
    for (size_t i = 0; i < 15; ++i)
        registry.Release(many[i]);
    EXPECT_EQ(registry.Groups().back().entries, 5);
    EXPECT_EQ(registry.Groups().back().doneEntries, 2);
}

TEST(CompletionTicketRegistry, MarkingOrReleasingAfterTheGroupIsGoneMakesNoEmptyGroup)
{
    CompletionTicketRegistry registry;
    CompletionTicket a, b;
    registry.Acquire(a, 3);
    b = a;
    registry.Release(a);
    ASSERT_TRUE(registry.Groups().empty());
    registry.MarkDone(b);
    EXPECT_TRUE(registry.Groups().empty());
    registry.Release(b);
    EXPECT_TRUE(registry.Groups().empty());
    EXPECT_EQ(b.index, -1);
}

// Tickets beyond a group's own sixteen places are released like the others: each release takes
// exactly its own entry, wherever it is kept, and a second release of a copied ticket takes
// nothing more.
TEST(CompletionTicketRegistry, EachReleaseTakesItsOwnEntryWhereverItIsKept)
{
    CompletionTicketRegistry registry;
    std::vector<CompletionTicket> tickets(20);
    for (CompletionTicket& t : tickets)
        registry.Acquire(t, 500);
    ASSERT_EQ(registry.Groups().back().entries, 20);
    registry.MarkDone(tickets[16]);
    registry.MarkDone(tickets[5]);
    registry.Release(tickets[19]);
    EXPECT_EQ(registry.Groups().back().entries, 19);
    EXPECT_EQ(registry.Groups().back().doneEntries, 2) << "the seventeenth ticket's entry stays";
    registry.Release(tickets[16]);
    EXPECT_EQ(registry.Groups().back().entries, 18);
    EXPECT_EQ(registry.Groups().back().doneEntries, 1);

    // A copy of a ticket whose entry is already gone: its release must not take another one.
    std::vector<CompletionTicket> few(3);
    for (CompletionTicket& t : few)
        registry.Acquire(t, 600);
    CompletionTicket copy = few[2];
    registry.Release(few[2]);
    EXPECT_EQ(registry.Groups().back().entries, 2);
    registry.Release(copy);
    EXPECT_EQ(registry.Groups().back().id, 600);
    EXPECT_EQ(registry.Groups().back().entries, 2);
}

// A group whose undone tickets lie more than 16 cycles behind is dropped once tickets have
// completed since an earlier cycle than its own (the latched cycle), and only then: at cycle
// id + 17 with a done group after it, and never while nothing has completed or the latched cycle
// is not below its id.
TEST(CompletionTicketRegistry, AStaleGroupIsDroppedOnlyPastSixteenCyclesAndAfterALatchBeforeIt)
{
    struct Case {
        const char* what;
        bool latch; // complete a ticket of group 1 at cycle 3
        int32_t staleGroup; // holds one undone ticket
        uint32_t droppedAt; // 0: never
    };
    const Case cases[] = {
        {"latched before the group", true, 5, 22},
        {"nothing latched", false, 5, 0},
        {"latched at the group's own cycle", true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompletionTicketRegistry registry;
        CompletionTicket first, stale, done;
        registry.Acquire(first, 1);
        registry.MarkDone(first);
        for (int i = 0; i < 3; ++i)
            registry.AdvanceCycle();
        if (c.latch) {
            ASSERT_TRUE(registry.IsComplete(first, 1));
            ASSERT_EQ(registry.LatchedCycle(), 3u);
        }
        registry.Release(first);
        registry.Acquire(stale, c.staleGroup);
        registry.Acquire(done, 10);
        registry.MarkDone(done);
        ASSERT_EQ(stale.group, c.staleGroup);
        const auto holds = [&](int32_t id) {
            for (const auto& g : registry.Groups()) {
                if (g.id == id)
                    return true;
            }
            return false;
        };
        while (registry.CurrentCycle() < 30) {
            registry.AdvanceCycle();
            const bool dropped = c.droppedAt != 0 && registry.CurrentCycle() >= c.droppedAt;
            ASSERT_EQ(holds(c.staleGroup), !dropped) << "cycle " << registry.CurrentCycle();
            ASSERT_TRUE(holds(10)) << "the done group stays";
        }
    }
}

// A ticket without an index or without a group waits for nothing, even where its group (or the
// current cycle's) holds tickets that are not done.
TEST(CompletionTicketRegistry, ATicketWithoutAnIndexOrAGroupIsCompleteAtOnce)
{
    CompletionTicketRegistry registry;
    CompletionTicket waiting;
    registry.Acquire(waiting, 5);
    struct Case {
        int32_t index;
        int32_t group;
    };
    for (const Case c : {Case {-1, 5}, Case {2, 0}}) {
        CompletionTicket ticket;
        ticket.index = c.index;
        ticket.group = c.group;
        EXPECT_TRUE(registry.IsComplete(ticket, 1)) << c.index << " in " << c.group;
        EXPECT_TRUE(ticket.complete);
    }
    EXPECT_FALSE(registry.IsComplete(waiting, 1));
}

// A ticket whose group is gone (here released through a copy) is answered by the same walk:
// complete once a group with a larger id is reached, the earlier ones letting it pass, and not
// complete when only earlier groups remain.
TEST(CompletionTicketRegistry, ATicketWhoseGroupIsGoneCompletesOnlyAtALaterGroup)
{
    for (const bool later : { true, false }) {
        SCOPED_TRACE(later ? "a later group" : "only earlier groups");
        CompletionTicketRegistry registry;
        CompletionTicket earlier, gone, after;
        registry.Acquire(earlier, 3);
        registry.MarkDone(earlier);
        registry.Acquire(gone, 8);
        if (later)
            registry.Acquire(after, 12);
        for (int i = 0; i < 20; ++i)
            registry.AdvanceCycle();
        CompletionTicket copy = gone;
        registry.Release(gone);
        ASSERT_EQ(registry.Groups().size(), later ? 2u : 1u);
        EXPECT_EQ(registry.IsComplete(copy, 5), later);
    }
}

}
}
