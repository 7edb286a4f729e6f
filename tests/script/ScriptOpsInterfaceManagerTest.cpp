// The operations on the interface manager as a whole, run against a real manager over adopted
// interfaces, and the sprite codes.

#include "login/LocalPlayerInfo.h"
#include "net/GameStandIn.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptTestSupport.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/ManagerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;

// One push line per value in the order given, so the last value is on top and is popped first.
std::string InterfaceManagerInts(const std::vector<int32_t>& values)
{
    std::string out;
    for (int32_t v : values)
        out += "PushInt " + std::to_string(v) + "\n";
    return out;
}

// A source line for an operation named by its number, with 0 as its operand. Values it needs must
// be pushed by earlier lines.
std::string Code(int32_t opcode) { return std::to_string(opcode) + " 0\n"; }

// An environment whose interface sprite atlas the test gives.
class ManagerEnvironment final : public ScriptEnvironment {
public:
    [[nodiscard]] SpriteAtlas* InterfaceSprites() const override { return sprites; }
    // Null until a test sets it, which stands for a client without an atlas. The pointer is not
    // owned, so the test keeps the atlas alive while scripts run.
    SpriteAtlas* sprites = nullptr;
};

// A character in a subject slot: its overhead text while it shows one.
class TalkingSubject final : public ScriptSubject {
public:
    // Leaves the text as it was when nothing is shown, so the caller must go by the return value.
    bool OverheadText(String& text) const override
    {
        if (!shows)
            return false;
        text = said;
        return true;
    }
    bool shows = true;
    String said;
};

constexpr int32_t kRoot = 548;
// Packs the interface id into the high 16 bits and the component index into the low 16: 548 and 3
// give 0x02240003.
constexpr int32_t InterfaceManagerUid(int32_t id, int32_t index) { return id << 16 | index; }

// Root interface 548 (a container 0 with children 1 to 3, index 4 empty), and interfaces 30, 31
// and 32 to open inside it.
struct ManagerOpsFixture {
    ManagerOpsFixture()
    {
        // In each row the first number is the component type and the second the index of its
        // parent, where -1 means none. Rows 1 to 3 name 0, which makes them children of the
        // container.
        BuildInterface(m.store, kRoot, { { 0, -1, 0, 0, 400, 300 }, { 0, 0, 0, 0, 100, 100 },
                                         { 0, 0, 0, 0, 100, 100 }, { 3, 0, 0, 0, 10, 10 } });
        for (int32_t id : { 30, 31, 32 })
            BuildInterface(m.store, id, { { 3, -1, 0, 0, 10, 10 } });
        harness.runner.SetInterfaceStore(&m.store);
        harness.runner.SetInterfaceManager(&m.manager);
        harness.runner.SetEnvironment(&environment);
    }
    // The runner was given plain pointers to members of this fixture, so they are taken back
    // before those members are destroyed.
    ~ManagerOpsFixture()
    {
        harness.runner.SetInterfaceStore(nullptr);
        harness.runner.SetInterfaceManager(nullptr);
        harness.runner.SetEnvironment(nullptr);
    }

    // Runs the source; the int stack it leaves, or {-999} when it did not finish.
    std::vector<int32_t> Run(const std::string& source, bool* scriptError = nullptr)
    {
        // Each call registers its source under a new id, so one test can run many scripts without
        // a clash with an earlier one. The closing Return is added here, so callers pass only the
        // body.
        EXPECT_TRUE(harness.Add(++scriptId, source + "Return\n"));
        const ScriptStatus* status = harness.Run(scriptId);
        // Set on every call that passes the pointer, so a test can tell a script error from
        // another reason for not finishing; both give {-999} as the result.
        if (scriptError != nullptr)
            *scriptError = harness.Failed(status, ScriptStatusCode::ScriptError);
        if (!harness.Finished(status))
            return { -999 };
        // Copies just the live part of the stack, in push order, so the first value in an expected
        // list is the first one pushed.
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    // Reads the object stack of the last run, so it must be called after the run it is about and
    // before the next one.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < harness.state->objectCount; ++i)
            out.emplace_back(harness.state->objectStack[i].value.AsString().CStr());
        return out;
    }

    // Opens the interface at a component of the root interface and answers the link, failing the
    // test if the manager refuses. The type decides later which closing operation applies to the
    // link.
    InterfaceManager::LinkPtr Open(int32_t id, int32_t parentIndex, int32_t type)
    {
        InterfaceManager::LinkPtr link = m.Link(id, kRoot, parentIndex, type);
        EXPECT_TRUE(m.manager.OpenSubInterface(link, type == InterfaceLink::kByScript));
        return link;
    }

    // Runs the source with the subject (may be null) in subject slot 1; the texts it leaves.
    std::vector<std::string> RunWithSubject(const std::string& source, ScriptSubject* subject)
    {
        // Does by hand what Run leaves to the harness, because the subject has to be set after the
        // state is acquired and before it is interpreted.
        EXPECT_TRUE(harness.Add(++scriptId, source + "Return\n"));
        ScriptRef script;
        EXPECT_EQ(harness.cache.Get(scriptId, script), ArchiveStatus::Ready);
        harness.state = harness.runner.AcquireState(script);
        if (harness.state == nullptr)
            return { "no state" };
        if (subject != nullptr)
            harness.state->Subject(1).Point(subject);
        // Null means the script ran to its end; any status given back is treated as not finished.
        if (harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit) != nullptr)
            return { "did not finish" };
        return Texts();
    }

    // Members are destroyed in reverse order, so the harness with its runner goes before the
    // environment and the manager it was pointed at.
    ManagerFixture m;
    ManagerEnvironment environment;
    ScriptHarness harness;
    // Incremented before use, so the first script gets id 1.
    uint32_t scriptId = 0;
};

TEST(ScriptOpsInterfaceManager, RootAndLinksAreCountedAndWalkedInTableOrder)
{
    ManagerOpsFixture f;
    // With no root set, the root reads as -1, the count is 0 and position 0 of the walk is already
    // past the end.
    EXPECT_EQ(f.Run(Code(1775) + Code(695) + InterfaceManagerInts({ 0 }) + Code(236)), std::vector<int32_t>({ -1, 0, -1 }));
    f.m.manager.SetRootInterface(kRoot);
    f.Open(30, 1, InterfaceLink::kByScript);
    f.Open(31, 2, 1);
    // The expected order is taken from the table itself, so the test does not assume that links
    // are kept in the order they were opened.
    std::vector<int32_t> walked;
    for (const auto& [uid, link] : f.m.manager.Links())
        walked.push_back(link->interfaceId);
    ASSERT_EQ(walked.size(), 2u);
    // Position 0 is the root and the links follow from position 1. Two links and the root count as
    // 3, so position 3 is the first one past the end and gives -1.
    EXPECT_EQ(f.Run(Code(1775) + Code(695) + InterfaceManagerInts({ 0 }) + Code(236) + InterfaceManagerInts({ 1 }) + Code(236) + InterfaceManagerInts({ 2 }) + Code(236)
                    + InterfaceManagerInts({ 3 }) + Code(236)),
              std::vector<int32_t>({ kRoot, 3, kRoot, walked[0], walked[1], -1 }));
    // Open at a parent: the interface must match and the link must not be closed.
    const std::string isOpen = InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1), 30 }) + Code(1306) + InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1), 31 }) + Code(120);
    // Interface 30 hangs at component 1, so the first query matches. Interface 31 is open too, but
    // at component 2, so asking for it at component 1 gives 0.
    EXPECT_EQ(f.Run(isOpen), std::vector<int32_t>({ 1, 0 }));
    // Changes the state alone and leaves the link in the table. That is why the open query turns
    // to 0 while the count below stays at 3.
    f.m.manager.FindLink(uint32_t(InterfaceManagerUid(kRoot, 1)))->state = InterfaceLink::Closed;
    EXPECT_EQ(f.Run(isOpen), std::vector<int32_t>({ 0, 0 }));
    EXPECT_EQ(f.Run(Code(695)), std::vector<int32_t>({ 3 })) << "closed links still count";
}

TEST(ScriptOpsInterfaceManager, ParentsAndComponentCounts)
{
    ManagerOpsFixture f;
    // Component 3 answers its container as a full component id. The container has no parent and
    // index 9 has no component; both give -1 without an error, because interface 548 itself is
    // ready.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 3) }) + Code(450) + InterfaceManagerInts({ InterfaceManagerUid(kRoot, 0) }) + Code(450) + InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9) })
                    + Code(450) + InterfaceManagerInts({ kRoot }) + Code(1632)),
              std::vector<int32_t>({ InterfaceManagerUid(kRoot, 0), -1, -1, 4 }));
    // Interface 77 was not built in the store. Here that is an error, unlike a missing index in a
    // ready interface.
    bool error = false;
    (void)f.Run(InterfaceManagerInts({ InterfaceManagerUid(77, 1) }) + Code(450), &error);
    EXPECT_TRUE(error) << "450 on an interface that is not ready";
    error = false;
    (void)f.Run(InterfaceManagerInts({ 77 }) + Code(1632), &error);
    EXPECT_TRUE(error) << "1632 on an interface that is not ready";
}

TEST(ScriptOpsInterfaceManager, SwitchesRectangleAndPairsAreStored)
{
    ManagerOpsFixture f;
    // 1049 is run with 1 and then with 0, so the switch must end at 0 while its latch keeps the 1.
    // The whole script must leave the stack empty, which shows that each operation pops all its
    // operands.
    ASSERT_EQ(f.Run(InterfaceManagerInts({ 1 }) + Code(1049) + InterfaceManagerInts({ 0 }) + Code(1049) + InterfaceManagerInts({ 1 }) + Code(1635) + Code(1598)
                    + InterfaceManagerInts({ 1, 2, 3, 4 }) + Code(1179) + InterfaceManagerInts({ 5, 6 }) + Code(1294) + InterfaceManagerInts({ 7, 8 }) + Code(1679)),
              std::vector<int32_t>());
    // A reference, so the checks after the second script see the new values without fetching the
    // settings again.
    InterfaceManager::ScriptSettings& s = f.m.manager.ScriptState();
    EXPECT_EQ(s.switchS, 0);
    EXPECT_EQ(s.switchSLatch, 1);
    EXPECT_EQ(s.switchT, 1);
    EXPECT_EQ(s.switchU, 1);
    EXPECT_EQ(s.screenRectangle, (std::array<int32_t, 4> { 1, 2, 3, 4 }));
    EXPECT_EQ(s.firstPair, (std::array<int32_t, 2> { 5, 6 }));
    EXPECT_EQ(s.secondPair, (std::array<int32_t, 2> { 7, 8 }));
    // Undoes the rectangle and both switches. The 2 given to 1635 must read as off, so the value
    // is not simply tested for being non-zero.
    ASSERT_EQ(f.Run(Code(1729) + Code(817) + InterfaceManagerInts({ 2 }) + Code(1635)), std::vector<int32_t>());
    EXPECT_EQ(s.screenRectangle, (std::array<int32_t, 4> {}));
    EXPECT_EQ(s.switchU, 0);
    EXPECT_EQ(s.switchT, 0);
    f.m.manager.OnAppModeChange(30, 20);
    EXPECT_EQ(s.switchSLatch, 0) << "the lobby clears the latch";
}

TEST(ScriptOpsInterfaceManager, TargetModeBeginsAndReports)
{
    ManagerOpsFixture f;
    f.m.manager.SetRootInterface(kRoot);
    // Outside target mode the two operations still push their results, zeros and empty texts, so a
    // script can ask at any time.
    EXPECT_EQ(f.Run(Code(39) + Code(1155)), std::vector<int32_t>({ 0, 0 }));
    EXPECT_EQ(f.Texts(), std::vector<std::string>({ "", "" }));
    // The pair is the component id and a child index, where -1 means the component itself. Once
    // the mode has begun, both operations report 1.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 3), -1 }) + Code(1080) + Code(39) + Code(1155)), std::vector<int32_t>({ 1, 1 }));
    EXPECT_EQ(f.Texts(), std::vector<std::string>({ "", "null" }));
    // A missing component of a ready interface still cancels the old target mode.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9), -1 }) + Code(1080) + Code(39)), std::vector<int32_t>({ 0 }));
    // An interface that is not loaded leaves target mode alone.
    ASSERT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 3), -1 }) + Code(1080) + InterfaceManagerInts({ InterfaceManagerUid(77, 0), -1 }) + Code(1080) + Code(39)),
              std::vector<int32_t>({ 1 }));
}

TEST(ScriptOpsInterfaceManager, OptionsReachTheComponentsOperation)
{
    ManagerOpsFixture f;
    // The options are observed through the hook: each time it runs, the fixture's runner records
    // the option number that reached it.
    GiveHook(f.m.At(kRoot, 3), 38);
    const int32_t target = InterfaceManagerUid(kRoot, 3);
    ASSERT_EQ(f.Run(InterfaceManagerInts({ target, -1 }) + Code(232) + InterfaceManagerInts({ target, -1 }) + Code(1432) + InterfaceManagerInts({ target, -1, 7 })
                    + Code(321)),
              std::vector<int32_t>());
    // 232 and 1432 stand for the fixed options 1 and 10, while 321 takes its option from the
    // stack, here 7.
    std::vector<int32_t> options;
    for (const RunRecord& run : f.m.runner.runs)
        options.push_back(run.opIndex);
    EXPECT_EQ(options, std::vector<int32_t>({ 1, 10, 7 }));
    // A child index may run from -1 to 64255; one step outside either end is an error. Inside that
    // range a child that does not exist is quietly ignored by 8, as are a missing component and an
    // unloaded interface. 321 is stricter: it refuses a missing component and options 0 and 11.
    const struct {
        const char* name;
        std::string source;
        bool error;
    } cases[] = {
        { "child index -2", InterfaceManagerInts({ target, -2 }) + Code(8), true },
        { "child index 64256", InterfaceManagerInts({ target, 64256 }) + Code(8), true },
        { "child index 64255 names no child", InterfaceManagerInts({ target, 64255 }) + Code(8), false },
        { "fixed option on a missing component", InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9), -1 }) + Code(8), false },
        { "interface not loaded", InterfaceManagerInts({ InterfaceManagerUid(77, 0), -1 }) + Code(8), false },
        { "321 option 11", InterfaceManagerInts({ target, -1, 11 }) + Code(321), true },
        { "321 option 0", InterfaceManagerInts({ target, -1, 0 }) + Code(321), true },
        { "321 on a missing component", InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9), -1, 1 }) + Code(321), true },
        { "790 without an active component", InterfaceManagerInts({ 1 }) + Code(790), true },
    };
    for (const auto& c : cases) {
        bool error = false;
        const std::vector<int32_t> ints = f.Run(c.source, &error);
        EXPECT_EQ(error, c.error) << c.name;
        // A run that failed gives {-999}, so the empty stack is checked just for the cases that
        // finish.
        if (!c.error) {
            EXPECT_TRUE(ints.empty()) << c.name;
        }
    }
    // The three runs are those of the first script, so even the cases that end without an error
    // must have done nothing.
    EXPECT_EQ(f.m.runner.runs.size(), 3u) << "none of the refused or missing cases ran an operation";
}

TEST(ScriptOpsInterfaceManager, ClosingKeepsLinksOfOtherTypes)
{
    ManagerOpsFixture f;
    f.m.manager.SetRootInterface(kRoot);
    // One link of each kind: opened by a script, opened with type 1, and modal. Each closing
    // operation below has to pick out its own kind.
    f.Open(30, 1, InterfaceLink::kByScript);
    f.Open(31, 2, 1);
    f.Open(32, 3, InterfaceLink::kModal);
    // 93 finishes without an error on a link it does not close, so the script cannot tell from the
    // status that the link is still there.
    ASSERT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 2) }) + Code(93)), std::vector<int32_t>());
    EXPECT_TRUE(f.m.manager.FindLink(uint32_t(InterfaceManagerUid(kRoot, 2)))) << "a server link stays open";
    ASSERT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1) }) + Code(93)), std::vector<int32_t>());
    EXPECT_FALSE(f.m.manager.FindLink(uint32_t(InterfaceManagerUid(kRoot, 1))));
    // 270 takes no component id. It must find the modal link at component 3 by its type and pass
    // over the type 1 link at component 2.
    ASSERT_EQ(f.Run(Code(270)), std::vector<int32_t>());
    EXPECT_FALSE(f.m.manager.FindLink(uint32_t(InterfaceManagerUid(kRoot, 3))));
    EXPECT_TRUE(f.m.manager.FindLink(uint32_t(InterfaceManagerUid(kRoot, 2))));
}

TEST(ScriptOpsInterfaceManager, ResumeIsSentOnceUntilTheManagerForgetsTheWaitingComponent)
{
    ManagerOpsFixture f;
    // This connection is not attached to a server, so sent messages stay queued and the counts
    // below add up over the whole test.
    f.m.host.connection = MakeHeapShared<ServerConnection>();
    const int32_t target = InterfaceManagerUid(kRoot, 3);
    // Both requests are in one script: the first is sent and sets the marker, and the second finds
    // the marker set and sends nothing.
    ASSERT_EQ(f.Run(InterfaceManagerInts({ target }) + Code(1131) + InterfaceManagerInts({ target }) + Code(1131)), std::vector<int32_t>());
    EXPECT_EQ(f.m.host.connection->QueuedMessages(), 1u);
    EXPECT_TRUE(f.m.manager.HasContinueMarker());
    // Closing the modal interfaces sends 77 and forgets the waiting component.
    ASSERT_EQ(f.Run(Code(270) + InterfaceManagerInts({ target }) + Code(1131)), std::vector<int32_t>());
    // One earlier resume, the message for the close and a second resume make 3. The second resume
    // can go out because the close cleared the marker first.
    EXPECT_EQ(f.m.host.connection->QueuedMessages(), 3u);
    // No component: nothing.
    f.m.manager.SetContinueMarker(ComponentPtr());
    ASSERT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9) }) + Code(1131)), std::vector<int32_t>());
    // A request for a component that does not exist must not set the marker, or it would hold back
    // the next real request.
    EXPECT_FALSE(f.m.manager.HasContinueMarker());
}

TEST(ScriptOpsInterfaceManager, DragTargetFocusAndTargetBits)
{
    ManagerOpsFixture f;
    const int32_t source = InterfaceManagerUid(kRoot, 3);
    // The id and the child index are checked as a pair. Both being -1 clears the target, but -1
    // with a real child index is an error. Unlike the option operations, 1442 treats a child that
    // is in range but missing as an error.
    const struct {
        const char* name;
        int32_t uid;
        int32_t child;
        bool error;
        bool set;
    } cases[] = {
        { "a component", InterfaceManagerUid(kRoot, 1), -1, false, true },
        { "-1, -1 clears", -1, -1, false, false },
        { "-1 with a child", -1, 3, true, false },
        { "child 64256", InterfaceManagerUid(kRoot, 1), 64256, true, false },
        { "child 64255 is looked up and missing", InterfaceManagerUid(kRoot, 1), 64255, true, false },
        { "no component there", InterfaceManagerUid(kRoot, 9), -1, true, false },
    };
    for (const auto& c : cases) {
        // Starts each case from component 2, a value no case expects. An operation that did
        // nothing would leave it there and fail both the setting and the clearing case.
        f.m.At(kRoot, 3)->dragContainer = f.m.At(kRoot, 2);
        bool error = false;
        (void)f.Run(InterfaceManagerInts({ c.uid, c.child, source }) + Code(1442), &error);
        EXPECT_EQ(error, c.error) << c.name;
        if (!c.error) {
            // The drag container is a weak reference, so it has to be locked before it can be
            // compared.
            EXPECT_EQ(f.m.At(kRoot, 3)->dragContainer.Lock().Get(), c.set ? f.m.At(kRoot, 1).Get() : nullptr) << c.name;
        }
    }
    // Fills the seven bits from bit 11 up and also sets bit 0. The answer 0x7f shows that the
    // field is shifted down and that the low bit does not leak into it.
    f.m.At(kRoot, 3)->settings = 0x7fu << 11 | 1u;
    EXPECT_EQ(f.Run(InterfaceManagerInts({ source }) + Code(241)), std::vector<int32_t>({ 0x7f }));
    bool error = false;
    (void)f.Run(InterfaceManagerInts({ source }) + Code(1782), &error);
    EXPECT_TRUE(error) << "focus on a rectangle";
    // Type 13 can take the focus, while the type 3 rectangle above is refused.
    BuildInterface(f.m.store, 33, { { 13, -1, 0, 0, 100, 20 } });
    ASSERT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(33, 0) }) + Code(1782)), std::vector<int32_t>());
    EXPECT_EQ(f.m.manager.FocusedComponent().Get(), f.m.At(33, 0).Get());
    // Takes no component: it drops whatever focus the manager holds.
    ASSERT_EQ(f.Run(Code(1783)), std::vector<int32_t>());
    EXPECT_FALSE(f.m.manager.FocusedComponent());
}

// Runs 1114 or 1006 directly on a state whose object stack holds `code`, which may hold NUL bytes.
bool RunCodeOp(ScriptHarness& harness, uint16_t opcode, const std::string& code, int32_t sprite = 0, int32_t frame = 0)
{
    // The state is built by hand without a script, so the runner set here is its one way to the
    // environment that holds the sprite codes.
    ScriptVMState state;
    state.runner = &harness.runner;
    // 1114 also pops a sprite and a frame, pushed in that order. 1006 takes the code alone, so for
    // it the int stack starts empty.
    if (opcode == 1114) {
        (void)state.PushInt(sprite);
        (void)state.PushInt(frame);
    }
    // Built from a pointer range, because a C string would end at the first NUL and the cases with
    // a NUL would not reach the operation whole.
    String text(code.data(), code.data() + code.size());
    *state.PushObjectSlot() = TypedValue::InitString(text);
    const ScriptStatus* status = ScriptOpTable::Entries()[opcode].handler(nullptr, state);
    // Checked for refused codes as well: the operands are popped whether or not the code is
    // accepted.
    EXPECT_EQ(state.objectCount, 0u);
    EXPECT_EQ(state.intCount, 0u);
    return status == ScriptStatuses::Ok();
}

TEST(ScriptOpsInterfaceManager, SpriteCodesAreCheckedBeforeAndAfterTheNulCut)
{
    ManagerOpsFixture f;
    // A reference to the environment's own table, so it shows the effect of each operation as it
    // happens.
    const SpriteSubstitution& codes = f.environment.SpriteCodes();
    // Ten bytes is the longest code taken, counted with any NUL and what follows it. So the
    // 13-byte case is refused although the cut would leave just "!". The code must also have
    // something left after the cut, and starts with a letter, a digit, "<" or a backquote are
    // refused.
    const struct {
        std::string code;
        bool accepted;
    } cases[] = {
        { ":)", true },
        { "~~", true },
        { std::string(10, '!'), true },
        { std::string(11, '!'), false },
        { "<3", false },
        { "a:", false },
        { "3:", false },
        { "`x", false },
        { "", false },
        { std::string(":\0", 2), true },                     // cut to ":"
        { std::string("!\0abcdefghijk", 13), false },        // 13 bytes before the cut
        { std::string("\0:", 2), false },                    // nothing left after the cut
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunCodeOp(f.harness, 1114, c.code, 5, 1), c.accepted) << c.code.size();
    // The five leading accepted inputs boil down to the distinct words ":)", "~~", ten exclamation
    // marks and ":".
    ASSERT_EQ(codes.Entries().Size(), 4u);
    // Entries are kept in byte order, not in the order they were added: "!" sorts before ":", ":"
    // before ":)", and "~~" comes last.
    EXPECT_STREQ(codes.Entries()[0].word.CStr(), std::string(10, '!').c_str());
    EXPECT_STREQ(codes.Entries()[1].word.CStr(), ":");
    // An existing code keeps its sprite.
    EXPECT_TRUE(RunCodeOp(f.harness, 1114, ":)", 99, 7));
    // Entry 2 is ":)". Adding it again with sprite 99 and frame 7 was accepted, yet the first
    // values must still be there.
    EXPECT_EQ(codes.Entries()[2].spriteId, 5);
    EXPECT_EQ(codes.Entries()[2].frame, 1);
    // Removal never fails; a NUL ends the code there too.
    EXPECT_TRUE(RunCodeOp(f.harness, 1006, "?"));
    EXPECT_TRUE(RunCodeOp(f.harness, 1006, std::string(":)\0x", 4)));
    // "?" was not in the table and removes nothing; the four bytes given after it are cut to ":)",
    // so 4 entries become 3.
    EXPECT_EQ(codes.Entries().Size(), 3u);
    for (const char* code : { ":", "~~", "!!!!!!!!!!" })
        EXPECT_TRUE(RunCodeOp(f.harness, 1006, code));
    EXPECT_EQ(codes.Entries().Size(), 0u);
    // The set of first bytes has to shrink along with the entries, so an empty table leaves no
    // byte behind in it.
    EXPECT_EQ(codes.FirstBytes().Length(), 0u);
}

TEST(ScriptOpsInterfaceManager, SpritesArePinnedOncePerComponentAndKey)
{
    ManagerOpsFixture f;
    SpriteAtlas atlas(SpriteAtlasLimits {});
    f.environment.sprites = &atlas;
    // The same sprite id with and without this bit makes two separate keys: 120 and 262264.
    const int64_t flagged = 120 | 0x40000;
    // Collects the pin and user counts of each waiting entry with the key, since one key can have
    // several entries at once.
    auto countsOf = [&atlas](int64_t key) {
        std::vector<std::pair<int32_t, int32_t>> counts;
        for (const SpriteRefPtr& entry : atlas.Pending())
            if (entry->key == key)
                counts.emplace_back(entry->pinCount, entry->userCount);
        return counts;
    };
    using Counts = std::vector<std::pair<int32_t, int32_t>>;

    // Pops the flag, the sprite id and the component id; only flag 1 selects the flagged key.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1), 120, 1 }) + Code(507) + InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1), 120, 1 }) + Code(507)
                    + InterfaceManagerInts({ InterfaceManagerUid(kRoot, 1), 120, 2 }) + Code(507)),
              std::vector<int32_t>());
    // The repeated pin adds no second entry to the component's list. The keys stand in the order
    // they were first pinned, and the flag value 2 gave the plain key 120.
    const std::vector<int64_t>* pins = atlas.ComponentPins(InterfaceManagerUid(kRoot, 1));
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(*pins, (std::vector<int64_t> { flagged, 120 }));
    EXPECT_EQ(countsOf(flagged), (Counts { { 1, 1 } })) << "the second pin of the same key counts nothing";
    EXPECT_EQ(countsOf(120), (Counts { { 1, 1 } }));

    // Another component pins the same key: the waiting entry counts both pins, and so does the
    // entry the new request makes.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 2), 120, 1 }) + Code(507)), std::vector<int32_t>());
    // Two requests wait under one key, and each must carry the full count of 2 so that neither
    // falls short when it is handled.
    EXPECT_EQ(countsOf(flagged), (Counts { { 2, 2 }, { 2, 2 } }));

    // Ids that name no component pin nothing.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ InterfaceManagerUid(kRoot, 9), 5, 0 }) + Code(507) + InterfaceManagerInts({ InterfaceManagerUid(77, 1), 5, 0 }) + Code(507)
                    + InterfaceManagerInts({ -1, 5, 0 }) + Code(507)),
              std::vector<int32_t>());
    // Null rather than an empty list: a refused id must not leave a record for its component.
    EXPECT_EQ(atlas.ComponentPins(InterfaceManagerUid(kRoot, 9)), nullptr);
    EXPECT_EQ(atlas.ComponentPins(InterfaceManagerUid(77, 1)), nullptr);
    EXPECT_TRUE(countsOf(5).empty());

    // Without an atlas the values are still taken.
    f.environment.sprites = nullptr;
    // The 7 lies under the three operands and must be all that remains, which shows that they are
    // popped even though there is nothing to pin.
    EXPECT_EQ(f.Run(InterfaceManagerInts({ 7, InterfaceManagerUid(kRoot, 3), 6, 1 }) + Code(507)), std::vector<int32_t>({ 7 }));
}

TEST(ScriptOpsInterfaceManager, ChannelMemberIsTheLocalPlayerByExactName)
{
    ManagerOpsFixture f;
    JoinedChannel channel;
    bool hasChannel = true;
    LocalPlayerInfo player;
    player.displayName = String("Mira");
    bool hasPlayer = true;
    // The functions look at the flags on each call, so the test can take the channel or the player
    // away between runs without setting them again.
    f.environment.Social().channel = [&]() { return hasChannel ? &channel : nullptr; };
    f.environment.Client().localPlayer = [&]() -> const LocalPlayerInfo* { return hasPlayer ? &player : nullptr; };
    // Index 2 differs from the player's name only in case, so it must not be taken for the local
    // player.
    for (const char* name : { "Aldo", "Mira", "mira" }) {
        JoinedChannelMember member;
        member.name = String(name);
        channel.members.push_back(member);
    }
    // Asks for members 0 to 3 and then -1. The list has three members, so the last two queries are
    // out of range and must give 0 without an error.
    const std::string all = InterfaceManagerInts({ 0 }) + Code(339) + InterfaceManagerInts({ 1 }) + Code(339) + InterfaceManagerInts({ 2 }) + Code(339)
                            + InterfaceManagerInts({ 3 }) + Code(339) + InterfaceManagerInts({ -1 }) + Code(339);
    EXPECT_EQ(f.Run(all), std::vector<int32_t>({ 0, 0, 0, 0, 0 })) << "no channel joined: the name is empty";
    // The joined channel is recognised by its name, so the same member list starts to count once
    // the name is filled in.
    channel.channelName = String("Guild");
    EXPECT_EQ(f.Run(all), std::vector<int32_t>({ 0, 1, 0, 0, 0 }));
    // With the player gone there is no name to compare with, so member 1 changes from 1 to 0.
    hasPlayer = false;
    EXPECT_EQ(f.Run(all), std::vector<int32_t>({ 0, 0, 0, 0, 0 }));
    hasChannel = false;
    EXPECT_EQ(f.Run(all), std::vector<int32_t>({ 0, 0, 0, 0, 0 }));
    bool error = false;
    (void)f.Run(Code(339), &error);
    EXPECT_TRUE(error) << "339 without an index";
}

TEST(ScriptOpsInterfaceManager, HeldComponentIsReadUntilTheRootChanges)
{
    ManagerOpsFixture f;
    // With nothing held the answer is -1, not an error.
    EXPECT_EQ(f.Run(Code(912)), std::vector<int32_t>({ -1 }));
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr held = f.m.store.GetComponent(status, InterfaceManagerUid(kRoot, 2));
    ASSERT_TRUE(held);
    f.m.manager.SetHeldComponent(held);
    EXPECT_EQ(f.Run(Code(912)), std::vector<int32_t>({ InterfaceManagerUid(kRoot, 2) }));
    f.m.manager.SetRootInterface(kRoot);
    EXPECT_EQ(f.Run(Code(912)), std::vector<int32_t>({ -1 })) << "a new root drops the held component";
    // Held again, because the root change has already dropped it and CloseAll would otherwise have
    // nothing to prove.
    f.m.manager.SetHeldComponent(held);
    f.m.manager.CloseAll();
    EXPECT_EQ(f.Run(Code(912)), std::vector<int32_t>({ -1 })) << "closing the root drops it too";
}

TEST(ScriptOpsInterfaceManager, OverheadTextOfTheSubjectWithSpriteCodes)
{
    ManagerOpsFixture f;
    TalkingSubject subject;
    subject.said = String("hi :) <col=ff0000>:)</col>");
    // Without a subject the operation pushes an empty text and still finishes, so scripts need no
    // check beforehand.
    EXPECT_EQ(f.RunWithSubject(Code(724), nullptr), std::vector<std::string>({ "" })) << "no subject";
    EXPECT_EQ(f.RunWithSubject(Code(724), &subject), std::vector<std::string>({ "hi :) <col=ff0000>:)</col>" }));
    SpriteSubstitution& codes = f.environment.SpriteCodes();
    // Sprite 5 and frame 1 are the numbers that later appear in the sprite tag. Adding the word
    // alone changes nothing, as the table also has to be enabled.
    ASSERT_TRUE(codes.AddWord(":)", 2, 5, 1));
    EXPECT_EQ(f.RunWithSubject(Code(724), &subject), std::vector<std::string>({ "hi :) <col=ff0000>:)</col>" }))
        << "the table is not enabled";
    codes.SetEnabled(true);
    // Both codes are replaced, also the one inside the colour tags, and the tags themselves stay
    // as they were.
    EXPECT_EQ(f.RunWithSubject(Code(724), &subject),
              std::vector<std::string>({ "hi <sprite=5,1> <col=ff0000><sprite=5,1></col>" }));
    // Here the subject is present but shows nothing, which must read the same as having no
    // subject.
    subject.shows = false;
    EXPECT_EQ(f.RunWithSubject(Code(724), &subject), std::vector<std::string>({ "" }));
}

// What reaches the stand-in game server, byte for byte: fixed options 1, 10 and 2 as their
// operation messages (component id bytes 2, 3, 0, 1; child high, child low + 128; sprite low + 128,
// sprite high), one continue for two resume requests (child as high byte, low byte - 128, then
// the component id big-endian) and the bodiless close of modal interfaces.
TEST(ScriptOpsInterfaceManager, MessagesReachTheGameServerByteExact)
{
    ManagerOpsFixture f;
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    ASSERT_TRUE(server.Serve(R"({"expect": 5, "timeout": 8000})"));
    f.m.host.connection = server.Manager().Game();
    f.m.host.mode = 30;
    const int32_t target = InterfaceManagerUid(kRoot, 3); // 0x02240003, a component without a sprite
    // Bits 1, 2 and 10 are set to match the numbers of the three options the script uses. No hook
    // is given to the component here, so what is checked is the message each option sends.
    f.m.manager.SetSettingsOverride(target, -1, 1u << 1 | 1u << 2 | 1u << 10);
    ASSERT_EQ(f.Run(InterfaceManagerInts({ target, -1 }) + Code(232) + InterfaceManagerInts({ target, -1 }) + Code(1432) + InterfaceManagerInts({ target, -1 })
                    + Code(8) + InterfaceManagerInts({ target }) + Code(1131) + InterfaceManagerInts({ target }) + Code(1131) + Code(270)),
              std::vector<int32_t>());
    // Sending goes through a real connection, so the test has to wait for all five messages before
    // it reads the record.
    ASSERT_TRUE(server.AwaitRecorded(-1, 5));
    // The id 0x02240003 goes out as 24 02 03 00. A child of -1 is ff ff, whose low byte plus 128
    // wraps to 7f, giving ff 7f; the absent sprite has the same bytes in the other order, 7f ff.
    // In the resume message 128 is subtracted instead, which gives 7f as well.
    EXPECT_EQ(server.Recorded(), (std::vector<kiln_test::RecordedMessage> {
                                     { 14, "24020300ff7f7fff" },
                                     { 54, "24020300ff7f7fff" },
                                     { 43, "24020300ff7f7fff" },
                                     { 21, "ff7f02240003" },
                                     { 77, "" },
                                 }));
    // The server is destroyed before the fixture, so the fixture's share of the connection is
    // released first.
    f.m.host.connection = SharedPtr<ServerConnection>();
}

} // namespace
} // namespace hvn
