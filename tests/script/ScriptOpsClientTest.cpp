// The client-state and environment operations, as tables of cases over an environment whose
// client state each case sets up.

#include "core/InputDispatcher.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOps.h"
#include "script/ScriptTestSupport.h"
#include "storage/InstanceLock.h"
#include "vars/VarStore.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ScriptHarness;

// Checks operations that read or change client state by running small scripts and comparing the
// int stack, the callbacks' effects or the error reports. Most checks are rows of this type: a
// setup fills the client state of a new ClientOps, whose Ints adds the body as a new script, runs
// it and returns the stack. Where a run must fail, or a subject must be placed first, the tests
// drive the harness directly. Some values belong to the whole process, so those tests depend on
// what earlier code left there. The disk cache test also starts this program again as a second
// instance.
struct ClientCase {
    const char* name;
    std::string body;
    // May be empty where a row needs nothing beyond what the test itself prepares, provided that
    // the loop checks it before calling.
    std::function<void(ScriptClientState&)> setup;
    std::vector<int32_t> ints;
};

// Holds everything one case needs; the table tests build a new one for each row, so nothing set up
// by one row reaches the next.
class ClientOps {
public:
    ClientOps() { h.runner.SetEnvironment(&environment); }

    // Runs body (ending in Return) and answers the int stack, deepest first; fails the test when
    // the run did not finish.
    std::vector<int32_t> Ints(const std::string& body)
    {
        // Each body is its own script: the cache keeps the scripts it has decoded.
        const uint32_t id = m_nextId++;
        EXPECT_TRUE(h.Add(id, body + "\nReturn\n")) << body;
        EXPECT_TRUE(h.Finished(h.Run(id))) << body;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    }

    ScriptHarness h;
    ScriptEnvironment environment;
    LocalPlayerInfo player;

private:
    // Starts at 100 to stay clear of id 1, which tests use when they add a script themselves.
    uint32_t m_nextId = 100;
};

TEST(ScriptOpsClientTest, ClientStateOperationsAnswerFromTheClientState)
{
    // A body with several operations lists its results in the order they run: "1713\n868" with
    // kind 6 gives 0 for the first and 1 for the second.
    const ClientCase cases[] = {
        { "in game", "264", [](ScriptClientState& c) { c.mode = [] { return 30; }; }, { 1 } },
        { "lobby is not in game", "264", [](ScriptClientState& c) { c.mode = [] { return 20; }; }, { 0 } },
        { "client id", "248", [](ScriptClientState& c) { c.clientId = 7; }, { 7 } },
        { "platform of client 7", "1568", [](ScriptClientState& c) { c.clientId = 7; }, { 2 } },
        { "platform of client 8", "1568", [](ScriptClientState& c) { c.clientId = 8; }, { 3 } },
        { "platform of client 5", "1568", [](ScriptClientState& c) { c.clientId = 5; }, { 0 } },
        { "affiliate", "706", [](ScriptClientState& c) { c.affiliate = 1234; }, { 1234 } },
        { "memory", "514", [](ScriptClientState& c) { c.system.memoryMiB = 16384; }, { 16384 } },
        { "os kinds on this client", "1713\n542\n422\n357\n868",
          [](ScriptClientState& c) { c.system.osKind = 3; }, { 1, 0, 0, 0, 0 } },
        { "os kind 6", "1713\n868", [](ScriptClientState& c) { c.system.osKind = 6; }, { 0, 1 } },
        { "display value D", "502", [](ScriptClientState& c) { c.system.displayD = 0; }, { 0 } },
        { "before any login", "308\n1675\n953\n1070\n1749", [](ScriptClientState&) {}, { 0, -2, -2, -2, 0 } },
        { "saved reply without a login", "594", [](ScriptClientState&) {}, { -2, -1, -1 } },
        { "mouse position truncates", "549\n1039", nullptr, { 12, -3 } },
        { "mouse buttons", "1504", nullptr, { 1, 0, 1 } },
        { "held input flags", "919\n1612\n202", nullptr, { 1, 0, 1 } },
        { "local player before the first login", "102", [](ScriptClientState& c) { c.localPlayer = nullptr; }, { -1 } },
    };
    InputSignals signals;
    VarStore input(signals);
    // The fractions show truncation toward zero: 12.7 gives 12, and -3.5 gives -3 where rounding
    // down would give -4.
    input.mouse.rawX = 12.7f;
    input.mouse.rawY = -3.5f;
    input.mouse.buttonHeld = { 1, 0, 1 };
    // The outer two of the three low bits are set, so 919 and 202 push 1 and 1612 pushes 0.
    input.keyboard.modifiers = 0b101;
    for (const ClientCase& c : cases) {
        ClientOps ops;
        // Connected before the row's own setup, which can therefore still replace it.
        ops.environment.Client().input = &input;
        if (c.setup)
            c.setup(ops.environment.Client());
        EXPECT_EQ(ops.Ints(c.body), c.ints) << c.name;
    }
}

TEST(ScriptOpsClientTest, LocalPlayerIndexComesFromTheRecord)
{
    ClientOps ops;
    ops.player.playerIndex = 77;
    ops.environment.Client().localPlayer = [&] { return &ops.player; };
    EXPECT_EQ(ops.Ints("102"), std::vector<int32_t> { 77 });
}

// A character whose entity index a case chooses (-1: a subject that is no character).
class Character final : public ScriptSubject {
public:
    explicit Character(int32_t index)
        : m_index(index)
    {
    }
    // The kind stays that of a player even with an index of -1, so in that case only the index
    // tells that the subject is no character.
    [[nodiscard]] int32_t Kind() const override { return kKindPlayer; }
    [[nodiscard]] int32_t EntityIndex() const override { return m_index; }

private:
    int32_t m_index;
};

TEST(ScriptOpsClientTest, TheSubjectIsTheLocalPlayerWhenTheLowKeyBitsMatch)
{
    struct SubjectCase {
        const char* name;
        bool loggedIn;
        int32_t storedKey;
        int32_t subjectIndex; // -2: slot 1 empty
        int32_t expected;
    };
    // A key carries the kind in bits 16 to 23 and the index below: 0x10005 is kind 1, index 5.
    // 0x7F010005 has the same low 24 bits and still matches. In the last row an index of -1 cut to
    // 16 bits is 0xFFFF, like the key's low half, yet the answer must be 0.
    const SubjectCase cases[] = {
        { "before the first login", false, 0x10005, 5, 0 },
        { "the same character", true, 0x10005, 5, 1 },
        { "another index", true, 0x10006, 5, 0 },
        { "bits above the low 24 are not compared", true, 0x7F010005, 5, 1 },
        { "a stored key of kind 255 names nobody", true, 0xFF0005, 5, 0 },
        { "nobody in slot 1", true, 0x10005, -2, 0 },
        { "a subject that is no character", true, 0xFFFFFF, -1, 0 },
    };
    for (const SubjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOps ops;
        ops.player.packedId = c.storedKey;
        if (c.loggedIn)
            ops.environment.Client().localPlayer = [&] { return &ops.player; };
        // The script is run step by step because slot 1 has to be filled between acquiring the
        // state and interpreting it. Id 1 can be reused since each case has its own harness and
        // cache.
        ASSERT_TRUE(ops.h.Add(1, "1774\nReturn\n"));
        ScriptRef script;
        ASSERT_EQ(ops.h.cache.Get(1, script), ArchiveStatus::Ready);
        ScriptVMState* state = ops.h.runner.AcquireState(script);
        ASSERT_NE(state, nullptr);
        // Slot 1 is given only this object's address, so it must live until Interpret returns.
        Character character(c.subjectIndex);
        if (c.subjectIndex != -2)
            state->Subject(1).Point(&character);
        ASSERT_EQ(ops.h.runner.Interpret(*state, ScriptRunner::kDefaultLimit), nullptr);
        ASSERT_EQ(state->intCount, 1u);
        EXPECT_EQ(state->intStack[0], c.expected);
    }
}

TEST(ScriptOpsClientTest, ProcessWideValuesAreSetAndCheckedByScripts)
{
    ClientOps ops;
    // A start value other than 0 and -1 makes it visible whether the failed write or the later one
    // changed it.
    SetMiniMenuCollectValue(5);
    // A negative value is a script error and leaves the value as it was.
    ASSERT_TRUE(ops.h.Add(1, "PushInt -1\n1578\nReturn\n"));
    EXPECT_TRUE(ops.h.Failed(ops.h.Run(1), ScriptStatusCode::ScriptError));
    EXPECT_EQ(MiniMenuCollectValue(), 5);
    // Zero is the lowest value accepted, and 956 reads back what 1578 stored.
    EXPECT_EQ(ops.Ints("PushInt 0\n1578\n956"), std::vector<int32_t> { 0 });
    EXPECT_EQ(MiniMenuCollectValue(), 0);

    // Relies on the delay still having its start value, so a test that changes it has to put it
    // back.
    EXPECT_EQ(LongPressDelayMs(), 600);
    EXPECT_TRUE(ops.Ints("PushInt 250\n923").empty());
    EXPECT_EQ(LongPressDelayMs(), 250);
    // The delay is shared by the whole process; restoring it keeps later tests, and a repeat of
    // this one, working.
    SetLongPressDelayMs(600);
}

TEST(ScriptOpsClientTest, TheTokenStateIsSetOnlyOutsideTheLoginScreen)
{
    ClientOps ops;
    // Captured by reference, so the same client moves from mode 10 to 20 without a new callback.
    int32_t mode = 10;
    ops.environment.Client().mode = [&] { return mode; };
    ASSERT_TRUE(ops.h.Add(1, "1475\nReturn\n"));
    EXPECT_TRUE(ops.h.Failed(ops.h.Run(1), ScriptStatusCode::ScriptError));
    // Reading is allowed in mode 10 as well, and the 0 shows that the refused 1475 changed
    // nothing.
    EXPECT_EQ(ops.Ints("1638"), std::vector<int32_t> { 0 });
    mode = 20;
    EXPECT_EQ(ops.Ints("1475\n1638"), std::vector<int32_t> { 2 });
}

TEST(ScriptOpsClientTest, StopIsRequestedOnlyOutsideAGameSession)
{
    ClientOps ops;
    bool session = true;
    int stops = 0;
    ops.environment.Client().gameSessionActive = [&] { return session; };
    ops.environment.Client().stopRunning = [&] { ++stops; };
    // 1058 pushes nothing whether or not it acts, so the counter is the only sign of a stop
    // request.
    EXPECT_TRUE(ops.Ints("1058").empty());
    EXPECT_EQ(stops, 0);
    session = false;
    EXPECT_TRUE(ops.Ints("1058").empty());
    EXPECT_EQ(stops, 1);
}

TEST(ScriptOpsClientTest, EnvironmentOperationsAnswerFromTheClientState)
{
    // This test process is the only instance that asks for a number.
    InstanceLock::Disable();
    // 440 gives the used share in percent: 50 of 200 is 25. A limit of 0 gives 0 instead of
    // dividing by it, and the row without a cache keeps 200 and 50 to show that its flag alone
    // decides.
    const ClientCase cases[] = {
        { "focus without a window", "142", [](ScriptClientState& c) { c.window = [] { return nullptr; }; }, { 0 } },
        { "display floats 1.5, 2", "228",
          [](ScriptClientState& c) {
              // The first two results are the floats times 100. The third is no copy of the
              // second: it is 200 for 2.0 here but 0 for 0.4 in the next row.
              c.system.displayF1 = 1.5f;
              c.system.displayF2 = 2.0f;
          },
          { 150, 200, 200 } },
        { "display floats 0.3, 0.4", "228",
          [](ScriptClientState& c) {
              c.system.displayF1 = 0.3f;
              c.system.displayF2 = 0.4f;
          },
          { 30, 40, 0 } },
        { "archive progress truncates", "43", [](ScriptClientState& c) { c.archiveProgress = [] { return 57.9f; }; },
          { 57 } },
        { "disk cache use", "440",
          [](ScriptClientState& c) {
              c.diskCache = [] { return ScriptDiskCache { true, 200, 50 }; };
          },
          { 25 } },
        { "disk cache with limit 0", "440",
          [](ScriptClientState& c) {
              c.diskCache = [] { return ScriptDiskCache { true, 0, 50 }; };
          },
          { 0 } },
        { "no disk cache", "440", [](ScriptClientState& c) { c.diskCache = [] { return ScriptDiskCache { false, 200, 50 }; }; },
          { 0 } },
    };
    for (const ClientCase& c : cases) {
        ClientOps ops;
        // Called without a check, so each row of this table must bring a setup; calling an empty
        // std::function throws.
        c.setup(ops.environment.Client());
        EXPECT_EQ(ops.Ints(c.body), c.ints) << c.name;
    }
}

// Run only as a child of the test below, with a HOME whose instance 0 another process holds:
// prints what 440 pushes.
TEST(ScriptOpsClientTest, ChildPrintsDiskCacheUse)
{
    // An ordinary run of the suite lacks this variable and skips the test; only the parent test
    // sets it.
    if (std::getenv("KILN_SECOND_INSTANCE_CHILD") == nullptr)
        GTEST_SKIP() << "helper of ASecondInstanceReportsAFullDiskCache";
    ClientOps ops;
    // Nothing is used, so by the numbers alone the answer would be 0. The 100 the parent expects
    // can then only come from being a second instance.
    ops.environment.Client().diskCache = [] { return ScriptDiskCache { true, 200, 0 }; };
    std::printf("use %d\n", ops.Ints("440").at(0));
}

TEST(ScriptOpsClientTest, ASecondInstanceReportsAFullDiskCache)
{
    // A writable array is needed because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/kiln-script-home-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string home = folder;
    const std::string lockPath = home + "/Halvern/launcher/instance.lock";
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/Halvern/launcher'").c_str()), 0);
    // The holder keeps instance 0 until its standard input closes; it says so in a file.
    const std::string said = home + "/held.txt";
    // Opened for writing, so the pipe is the holder's standard input and stays open, and the lock
    // held, until pclose.
    FILE* holder = popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/lock_holder.py hold '"
                          + lockPath + "' 0 1 > '" + said + "'").c_str(),
                         "w");
    ASSERT_NE(holder, nullptr);
    bool held = false;
    // Waits at most 500 times 10 ms, about five seconds, for the holder to report. Starting the
    // child earlier could let it take instance 0 itself.
    for (int i = 0; i < 500 && !held; ++i) {
        // The line break is part of the comparison, so a half-written line does not count as held.
        held = kiln_test::ReadText(said) == "held 1\n";
        if (!held)
            usleep(10000);
    }
    EXPECT_TRUE(held);
    int code = 0;
    // Starts this same program through its own process id; "self" would name the shell or whatever
    // it starts. The filter picks the child test alone, and grep drops the test framework's
    // output, leaving the one line to compare.
    const std::string out = kiln_test::RunCommand("HOME='" + home + "' KILN_SECOND_INSTANCE_CHILD=1 /proc/"
                                                      + std::to_string(getpid())
                                                      + "/exe --gtest_filter=ScriptOpsClientTest.ChildPrintsDiskCacheUse"
                                                        " 2>/dev/null | grep '^use '",
                                                  code);
    // Closes the holder's input and waits for it to end, so the lock file is no longer in use when
    // the folder is removed.
    pclose(holder);
    EXPECT_EQ(out, "use 100\n");
    std::system(("rm -rf '" + home + "'").c_str());
}

TEST(ScriptOpsClientTest, FixedEmptyResultsKeepTheStacksAsScriptsExpect)
{
    ClientOps ops;
    // 1429 drops two ints and a text; 670, 763 and 1519 turn an int into ""; 1763 turns two ints
    // into seven texts and a 0.
    EXPECT_EQ(ops.Ints("PushInt 9\nPushInt 1\nPushInt 2\nPushString \"x\"\n1429\nPushInt 3\n670\nPushInt 3\n763\n"
                       "PushInt 3\n1519\nPushInt 1\nPushInt 2\n1763"),
              (std::vector<int32_t> { 9, 0 }));
    // Three texts come from 670, 763 and 1519 and seven from 1763; the "x" is gone, dropped by
    // 1429. The 9 at the bottom of the int stack shows that none of them popped too much.
    ASSERT_EQ(ops.h.state->objectCount, 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        const TypedValue& v = ops.h.state->objectStack[i];
        // The type is asserted first, so that a value of another type stops the test before it is
        // read as a string.
        ASSERT_EQ(v.value.TypeId(), AnyValue::TypeIdString()) << i;
        EXPECT_TRUE(v.value.AsString().IsEmpty()) << i;
    }
}

TEST(ScriptOpsClientTest, AnErrorReportLetsTheRunGoOn)
{
    ClientOps ops;
    ASSERT_TRUE(ops.h.Add(1, "PushString \"why\"\n128\nPushInt 4\nReturn\n"));
    // The run ends normally, with the instruction after the report done.
    EXPECT_EQ(ops.h.Run(1), nullptr);
    EXPECT_EQ(ops.h.TopInt(), 4);
    ASSERT_EQ(ops.h.reporter.texts.size(), 1u);
    // The report carries the script id 1 and the operation 128, not the text "why" that the script
    // pushed.
    EXPECT_EQ(ops.h.reporter.texts[0], "S 1 128");
    EXPECT_EQ(ops.h.reporter.lastFlags, 0u);
    // The text is popped although it does not appear in the report.
    EXPECT_EQ(ops.h.state->objectCount, 0u);
}

TEST(ScriptOpsClientTest, AClipboardTextIsCutAtACodePointBelowTheCap)
{
    const std::string ascii(kMaxScriptTextLength + 10, 'a');
    EXPECT_EQ(ScriptClipboardLength(ascii.data(), ascii.size()), kMaxScriptTextLength);
    // A text shorter than the cap keeps its full length.
    EXPECT_EQ(ScriptClipboardLength(ascii.data(), 10), 10u);
    // A two-byte code point that starts on the last byte inside the cap is left out whole.
    std::string crossing(kMaxScriptTextLength - 1, 'a');
    // C3 A9 is one code point in UTF-8. After cap minus 1 letters its first byte would still fit
    // and its second would not, so the length stops one byte short of the cap.
    crossing += "\xC3\xA9tail";
    EXPECT_EQ(ScriptClipboardLength(crossing.data(), crossing.size()), kMaxScriptTextLength - 1);
    // One that ends exactly at the cap stays.
    std::string fitting(kMaxScriptTextLength - 2, 'a');
    // With one letter fewer both bytes fit, and the cut falls exactly between the code point and
    // "tail".
    fitting += "\xC3\xA9tail";
    EXPECT_EQ(ScriptClipboardLength(fitting.data(), fitting.size()), kMaxScriptTextLength);
}

} // namespace
} // namespace hvn
