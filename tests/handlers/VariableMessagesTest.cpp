// The variable messages: byte forms, the stores each one reaches, the holds that keep a local
// write visible, and bodies cut short.

#include "HandlerFixture.h"

#include "core/Allocator.h"
#include "handlers/VariableMessages.h"
#include "vars/ClientVarDomain.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// A component index host with a clock the test moves and the client variables as its domain.
class ClockedIndexHost : public kiln_test::NullIndexHost {
public:
    // Ties the index to the fixture's definitions and to the domain where applied values land.
    // Both are kept by reference, so the host must not outlive them.
    explicit ClockedIndexHost(kiln_test::FakeDefinitions& definitions, VarDomain& synced)
        : m_definitions(definitions)
        , m_synced(synced)
    {
    }
    // Domain 2 holds the client variables here, the same number the tests pass to AddVariable for
    // them.
    bool FindVariable(int32_t id, VarRef& out) override { return m_definitions.FindVariable(2, id, out); }
    VarDomain* SyncedVars() override { return &m_synced; }
    uint64_t NowMilliseconds() const override { return now; }

    // Public so that a test sets the time itself. This clock is separate from the fixture's own
    // now, and a test that uses both has to advance both.
    uint64_t now = 50000;

private:
    kiln_test::FakeDefinitions& m_definitions;
    VarDomain& m_synced;
};

// Reads the value last received from the server, whether or not a tick has made it visible yet.
// INT32_MIN stands for nothing received and matches none of the values these tests expect, so a
// missing value fails the comparison.
int32_t ReceivedInt(const HandlerFixture& f, int32_t id)
{
    const TypedValue* value = f.playerVars.ReceivedValue(id);
    return value != nullptr ? IntOf(*value) : INT32_MIN;
}

// Reads the value in effect, which a received value replaces once PopDueChange has returned its
// id. Before that the two readers can differ.
int32_t VisiblePlayerVar(HandlerFixture& f, int32_t id)
{
    VarRef ref;
    EXPECT_TRUE(f.definitions.FindVariable(0, id, ref));
    return IntOf(f.playerVars.GetValue(ref));
}

} // namespace

TEST(VariableMessagesTest, WholeClientVariablesQueueUnderTheirKind)
{
    struct Case {
        int opcode;
        std::vector<uint8_t> body;
        int32_t id;
        int32_t kind;
        int32_t intValue;
        const char* text;
    };
    // The byte forms differ per message. 26 sends the id low byte first and the value as B1 B0 B3
    // B2, so 12 34 56 78 is 0x56781234. 71 adds 128 to the id's low byte, so 01 80 is 256, and
    // sends 128 minus the value: 0x7F gives 1, 0x81 gives -1, and 0x00 gives 128, which wraps to
    // -128 in a signed byte. 57 puts the zero-terminated text before the id, 97 after it.
    const Case cases[] = {
        {26, {0x05, 0x00, 0x12, 0x34, 0x56, 0x78}, 5, 1, 0x56781234, nullptr},
        {71, {0x01, 0x80, 0x00}, 256, 1, -128, nullptr},
        {71, {0x01, 0x80, 0x7F}, 256, 1, 1, nullptr},
        {71, {0x01, 0x80, 0x81}, 256, 1, -1, nullptr},
        {57, {'h', 'i', 0, 0x00, 0x07}, 7, 2, 0, "hi"},
        {97, {0x00, 0x07, 'y', 'o', 0}, 7, 2, 0, "yo"},
    };
    for (const Case& c : cases) {
        // A new fixture per case, so that the counter and set size of 1 belong to this message
        // alone.
        HandlerFixture f;
        f.definitions.AddVariable(2, c.id, c.kind == 1 ? VarKind::Int : VarKind::String);
        ASSERT_EQ(f.Send(c.opcode, c.body), HandlerStatus::Handled) << c.opcode;
        EXPECT_EQ(f.componentIndex.Counter(), 1u);
        EXPECT_TRUE(f.componentIndex.CounterChanged());
        // Changes are keyed by kind and id: kind 1 for the numbers, kind 2 for the texts.
        const ComponentChange* change = f.componentIndex.Find(c.kind, c.id);
        ASSERT_NE(change, nullptr) << c.opcode;
        EXPECT_TRUE(change->hasServerValue);
        EXPECT_EQ(f.componentIndex.ApplySetSize(), 1u);
        if (c.text != nullptr)
            EXPECT_STREQ(change->value1.value.AsString().CStr(), c.text) << c.opcode;
        else
            EXPECT_EQ(IntOf(change->value1), c.intValue) << c.opcode;
    }
}

TEST(VariableMessagesTest, WithoutADefinitionOnlyTheMessageCountMoves)
{
    // The ids are all 5, in each message's own byte form. For 65 and 110 that is the id of a bit
    // field and not of a variable. A missing definition is not an error for these messages: the
    // body is read, counted and dropped.
    for (const auto& [opcode, body] : std::vector<std::pair<int, std::vector<uint8_t>>> {
             {26, {5, 0, 1, 2, 3, 4}}, {71, {0, 0x85, 1}}, {57, {0, 0, 5}}, {97, {0, 5, 0}}, {65, {5, 0, 1, 2, 3, 4}},
             {110, {0, 5, 1}}}) {
        HandlerFixture f;
        EXPECT_EQ(f.Send(opcode, body), HandlerStatus::Handled) << opcode;
        EXPECT_EQ(f.componentIndex.Counter(), 1u) << opcode;
        EXPECT_EQ(f.componentIndex.Size(), 0u) << opcode;
    }
}

TEST(VariableMessagesTest, BitFieldsOfClientVariablesReplaceTheirBits)
{
    HandlerFixture f;
    // Field 3 covers bits 8 to 15 of client variable 40, so it holds 0 to 255 and a stored value
    // appears shifted left by 8.
    f.definitions.AddBits(3, 2, 40, 8, 15);
    // 65: value bytes 12 34 56 78 carry 0x34127856, too wide for the field: the entry is still
    // queued, from the variable's current value (its default).
    ASSERT_EQ(f.Send(65, {0x03, 0x00, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Handled);
    // The same entry takes the later messages too, so the checks below keep reading it through
    // this pointer.
    const ComponentChange* change = f.componentIndex.Find(1, 40);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(IntOf(change->value1), 0);
    // In this byte order the third byte is the lowest, so the value is 0xAB. It fits the field and
    // lands as 0xAB << 8.
    ASSERT_EQ(f.Send(65, {0x03, 0x00, 0x00, 0x00, 0xAB, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(IntOf(change->value1), 0xAB00);
    // 110: a signed byte; -1 leaves the bits.
    ASSERT_EQ(f.Send(110, {0x00, 0x03, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(IntOf(change->value1), 0xAB00);
    ASSERT_EQ(f.Send(110, {0x00, 0x03, 0x11}), HandlerStatus::Handled);
    // The field is replaced, not merged: 0x11 leaves none of the bits of 0xAB behind.
    EXPECT_EQ(IntOf(change->value1), 0x1100);
    // Four messages, four counts: the one that was too wide and the one carrying -1 count as well.
    EXPECT_EQ(f.componentIndex.Counter(), 4u);
}

TEST(VariableMessagesTest, PlayerVariableBitsReachThePlayerVariables)
{
    HandlerFixture f;
    // Two fields share player variable 40: field 3 is the low byte and field 4 the 24 bits above
    // it. Writing one must leave the other as it was.
    f.definitions.AddBits(3, 0, 40, 0, 7);
    f.definitions.AddBits(4, 0, 40, 8, 31);
    // 50 with value byte 0x00 carries 128; 0x80 carries 0.
    ASSERT_EQ(f.Send(50, {0x00, 0x03, 0x00}), HandlerStatus::Handled);
    // The mask keeps field 3 alone. The value byte is 128 minus the value and is read unsigned
    // here, so 0x00 is 128 and not -128 as in message 71.
    EXPECT_EQ(ReceivedInt(f, 40) & 0xFF, 128);
    ASSERT_EQ(f.Send(50, {0x80, 0x03, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(ReceivedInt(f, 40) & 0xFF, 0);
    // 33: id low byte in add form; value bytes 12 34 56 78 carry 0x56781234, too wide for 24
    // bits; 01 02 00 00 carry 0x0102.
    ASSERT_EQ(f.Send(33, {0x84, 0x00, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Handled);
    // Still 0 as a whole: field 3 was last set to 0, and the value that is too wide left field 4
    // untouched.
    EXPECT_EQ(ReceivedInt(f, 40), 0);
    ASSERT_EQ(f.Send(33, {0x84, 0x00, 0x01, 0x02, 0x00, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(ReceivedInt(f, 40), 0x0102 << 8);
    // Player variables do not pass through the component index.
    EXPECT_EQ(f.componentIndex.Size(), 0u);
    // Unknown ids change nothing.
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(50, {0x00, 0x09, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}

TEST(VariableMessagesTest, ResetEmptiesThePlayerVariablesAndMarksTheirRing)
{
    HandlerFixture f;
    f.definitions.AddVariable(0, 5);
    ASSERT_EQ(f.Send(107, {0xFF, 0x85, 0x00}), HandlerStatus::Handled);
    // A known start makes the jump visible: the reset moves the counter on by 65, from 10 to 75,
    // and zeroes the ring's ids.
    f.changeLog.rings[kPlayerVarRing].counter = 10;
    ASSERT_EQ(f.Send(103, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.playerVars.QueueSize(), 0u);
    EXPECT_EQ(f.playerVars.ReceivedValue(5), nullptr);
    EXPECT_EQ(f.changeLog.rings[kPlayerVarRing].counter, 75u);
    EXPECT_EQ(f.changeLog.rings[kPlayerVarRing].ids, decltype(f.changeLog.rings[0].ids) {});
}

TEST(VariableMessagesTest, TemporaryDomainValuesAreReadByTheirType)
{
    HandlerFixture f;
    // Message 112 carries no type, so the definition's kind decides how the bytes after the id are
    // read: four for an int, text up to a zero, or eight for a long, high word first.
    f.definitions.AddVariable(6, 9, VarKind::Int);
    f.definitions.AddVariable(6, 10, VarKind::String);
    f.definitions.AddVariable(6, 11, VarKind::Long);
    ASSERT_EQ(f.vars.ServerTempDomain(), nullptr);
    ASSERT_EQ(f.Send(112, {0x00, 0x09, 0xFF, 0xFF, 0xFF, 0xFB}), HandlerStatus::Handled);
    ASSERT_NE(f.vars.ServerTempDomain(), nullptr) << "made on demand";
    ASSERT_EQ(f.Send(112, {0x00, 0x0A, 'a', 'b', 0}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(112, {0x00, 0x0B, 0, 0, 0, 1, 0, 0, 0, 2}), HandlerStatus::Handled);
    VarDomain& domain = *f.vars.ServerTempDomain();
    EXPECT_EQ(IntOf(domain.GetValue(f.definitions.variables[{6, 9}])), -5);
    EXPECT_STREQ(domain.GetValue(f.definitions.variables[{6, 10}]).value.AsString().CStr(), "ab");
    EXPECT_EQ(LongOf(domain.GetValue(f.definitions.variables[{6, 11}])), (int64_t(1) << 32) + 2);
    // The ring logs the ids in order of arrival, one slot per message.
    const auto& ring = f.changeLog.rings[kTempDomainRing];
    EXPECT_EQ(ring.counter, 3u);
    EXPECT_EQ(ring.ids[0], 9);
    EXPECT_EQ(ring.ids[2], 11);

    // 43 replaces the table with an empty one; 52 drops it and 112 makes a new one.
    ASSERT_EQ(f.Send(43, {}), HandlerStatus::Handled);
    // After 43 the domain still exists but is empty, whereas 52 takes the domain itself away.
    ASSERT_NE(f.vars.ServerTempDomain(), nullptr);
    EXPECT_EQ(f.vars.ServerTempDomain()->Size(), 0u);
    ASSERT_EQ(f.Send(52, {}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(112, {0x00, 0x09, 0, 0, 0, 3}), HandlerStatus::Handled);
    EXPECT_EQ(f.vars.ServerTempDomain()->Size(), 1u);

    // Without a definition the value cannot be read.
    const std::string before = f.Snapshot();
    // Id 12 has no kind, so the length of its value is unknown. That makes this an error, unlike
    // the client variable messages, which pass over an unknown id.
    EXPECT_EQ(f.Send(112, {0x00, 0x0C, 0, 0, 0, 3}), HandlerStatus::Error);
    EXPECT_EQ(f.Snapshot(), before);
}

TEST(VariableMessagesTest, PlayerVariablesFromTheServerAndTheirHolds)
{
    HandlerFixture f;
    f.definitions.AddVariable(0, 256);
    f.definitions.AddVariable(0, 5);
    // 83: id 01 80 is 256; value bytes 12 34 56 78 carry 0x34127856. Visible on the next tick.
    ASSERT_EQ(f.Send(83, {0x01, 0x80, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Handled);
    // Taking the due change is what commits it: the id is returned and the value becomes visible.
    // -1 means that nothing is due.
    EXPECT_EQ(f.playerVars.PopDueChange(), 256);
    EXPECT_EQ(VisiblePlayerVar(f, 256), 0x34127856);
    // 107: FF 85 00 sets variable 5 to -1.
    ASSERT_EQ(f.Send(107, {0xFF, 0x85, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(f.playerVars.PopDueChange(), 5);
    EXPECT_EQ(VisiblePlayerVar(f, 5), -1);

    // Two in one tick: one change, the later value.
    ASSERT_EQ(f.Send(107, {0x07, 0x85, 0x00}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(107, {0x08, 0x85, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(f.playerVars.PopDueChange(), 5);
    EXPECT_EQ(f.playerVars.PopDueChange(), -1);
    EXPECT_EQ(VisiblePlayerVar(f, 5), 8);

    // Within 500 ms of a local write the server's value waits 500 ms from its arrival.
    f.playerVars.SetValue(f.definitions.variables[{0, 5}], MakeIntValue(100));
    // The server's value arrives 200 ms after the local write, inside the hold, so it is due at
    // 700 ms after the write and not at 500.
    f.now += 200;
    ASSERT_EQ(f.Send(107, {0x09, 0x85, 0x00}), HandlerStatus::Handled);
    const uint64_t arrived = f.now;
    // This is 600 ms after the write. Were the hold counted from the write, the value would
    // already show.
    f.now = arrived + 400; // past the local hold, not past the server value's
    EXPECT_EQ(f.playerVars.PopDueChange(), -1);
    EXPECT_EQ(VisiblePlayerVar(f, 5), 100);
    f.now = arrived + 501;
    EXPECT_EQ(f.playerVars.PopDueChange(), 5);
    EXPECT_EQ(VisiblePlayerVar(f, 5), 9);

    // An id without a definition names nothing to key the value by.
    const std::string before = f.Snapshot();
    // Both bodies are complete and name variable 9, so the error comes from the missing definition
    // and not from the length.
    EXPECT_EQ(f.Send(83, {0x00, 0x89, 1, 2, 3, 4}), HandlerStatus::Error);
    EXPECT_EQ(f.Send(107, {0x01, 0x89, 0x00}), HandlerStatus::Error);
    EXPECT_EQ(f.Snapshot(), before);
}

TEST(VariableMessagesTest, AScriptWriteHoldsAClientVariableFromTheServerFor500Ms)
{
    HandlerFixture f;
    f.definitions.AddVariable(2, 5);
    ClockedIndexHost host(f.definitions, f.vars.clientVars);
    ComponentIndex index(host);
    // The handlers take the index from the context, so this swap puts the hold on the clock the
    // test moves.
    f.context.componentIndex = &index;
    // The script's write: the variable set locally and its change touched.
    f.vars.clientVars.SetValue(f.definitions.variables[{2, 5}], MakeIntValue(1));
    // The touch records the time of the write. Setting the value alone would tell the index
    // nothing about a local change to protect.
    index.Touch(index.FindById(1, 5));
    const uint64_t written = host.now;
    host.now += 100;
    ASSERT_EQ(f.Send(26, {0x05, 0x00, 0x00, 0x00, 0x00, 0x07}), HandlerStatus::Handled);
    auto visible = [&] { return IntOf(f.vars.clientVars.GetValue(f.definitions.variables[{2, 5}])); };
    index.ApplyDue();
    EXPECT_EQ(visible(), 1);
    // The hold runs from the write, not from the message that came 100 ms later, and ends at
    // exactly 500 ms: 499 still shows the script's value, 500 the server's. Player variables count
    // from the arrival instead.
    host.now = written + 499;
    index.ApplyDue();
    EXPECT_EQ(visible(), 1);
    host.now = written + 500;
    index.ApplyDue();
    // The last byte on the wire is B2, so 00 00 00 07 is 0x00070000.
    EXPECT_EQ(visible(), 0x00070000);
}

TEST(VariableMessagesTest, EveryCutBodyIsAnErrorThatChangesNothing)
{
    const std::vector<std::pair<int, std::vector<uint8_t>>> messages = {
        {26, {5, 0, 1, 2, 3, 4}}, {71, {0, 5, 1}}, {57, {'a', 0, 0, 5}}, {97, {0, 5, 'a', 0}},
        {65, {3, 0, 1, 2, 3, 4}}, {110, {0, 3, 1}}, {33, {0x83, 0, 1, 2, 3, 4}}, {50, {1, 3, 0}},
        {112, {0, 9, 1, 2, 3, 4}}, {83, {0, 0x85, 1, 2, 3, 4}}, {107, {1, 0x85, 0}},
    };
    for (const auto& [opcode, body] : messages) {
        // Stops one short of the full length, which would succeed. The cuts start at the empty
        // body and fall inside ids, values and texts without their terminator.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            HandlerFixture f;
            // The ids in the bodies are defined, since 83, 107 and 112 also report an error for an
            // unknown id and would pass here for the wrong reason.
            f.definitions.AddVariable(2, 5);
            f.definitions.AddVariable(0, 5);
            f.definitions.AddVariable(6, 9);
            f.definitions.AddBits(3, 0, 40, 0, 7);
            const std::string before = f.Snapshot();
            const std::vector<uint8_t> cutBody(body.begin(), body.begin() + ptrdiff_t(cut));
            EXPECT_EQ(f.Send(opcode, cutBody), HandlerStatus::Error) << opcode << " cut at " << cut;
            EXPECT_EQ(f.Snapshot(), before) << opcode << " cut at " << cut;
        }
    }
}

// Server values keep coming for the same variables, tick after tick: once the queues have held
// as many entries as one tick brings, handling the messages and draining the queues allocates
// nothing.
TEST(VariableMessagesTest, ASteadyStreamOfValuesAllocatesNothingOnceWarm)
{
    constexpr int32_t kVariables = 150;
    HandlerFixture f;
    ClockedIndexHost host(f.definitions, f.vars.clientVars);
    ComponentIndex index(host);
    f.context.componentIndex = &index;
    for (int32_t id = 0; id < kVariables; ++id) {
        f.definitions.AddVariable(0, id);
        f.definitions.AddVariable(2, id);
    }
    std::vector<std::vector<uint8_t>> playerBodies;
    std::vector<std::vector<uint8_t>> clientBodies;
    for (int32_t id = 0; id < kVariables; ++id) {
        // The cast wraps the added 128: id 130 gives 258, sent as 2, and the handler's subtraction
        // brings 130 back. The last byte differs per variable, so a mix-up between variables would
        // show.
        playerBodies.push_back({uint8_t(id >> 8), uint8_t((id & 0xFF) + 128), 1, 2, 3, uint8_t(id)});
        clientBodies.push_back({uint8_t(id), uint8_t(id >> 8), 1, 2, 3, uint8_t(id)});
    }
    int32_t committed = 0;
    auto tick = [&] {
        // Two rounds bring each variable twice before the queues are drained, so a repeat has to
        // reuse the waiting entry. One commit per variable is expected, not two.
        for (int round = 0; round < 2; ++round) {
            for (const auto& body : playerBodies)
                ASSERT_EQ(f.Send(83, body), HandlerStatus::Handled);
            for (const auto& body : clientBodies)
                ASSERT_EQ(f.Send(26, body), HandlerStatus::Handled);
        }
        ++f.now;
        ++host.now;
        while (f.playerVars.PopDueChange() != -1)
            ++committed;
        index.ApplyDue();
    };
    // The first tick lets the queues grow to their working size. Its allocations fall before the
    // count is taken.
    tick();
    ASSERT_EQ(committed, kVariables);
    ASSERT_EQ(index.Size(), 0u);
    const uint64_t before = SystemAllocator::AllocationCount();
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 0u);
    // The values still arrive: every variable committed once per tick, the last bytes win.
    EXPECT_EQ(committed, 4 * kVariables);
    EXPECT_EQ(index.Size(), 0u);
    // 4 ticks of 2 rounds with 150 messages each make 1200: repeats are counted although they
    // share an entry.
    EXPECT_EQ(index.Counter(), uint32_t(4 * 2 * kVariables));
    // Variable 7 was sent as 01 02 03 07, in the order B1 B0 B3 B2.
    EXPECT_EQ(IntOf(f.vars.clientVars.GetValue(f.definitions.variables[{2, 7}])), 0x03070102);
}
