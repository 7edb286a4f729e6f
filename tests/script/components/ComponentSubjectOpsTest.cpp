// The component's subject, target texts, option texts and hook table, set by scripts on the
// fixture interface's components.

#include "script/components/ComponentOpTestSupport.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptSocialState.h"
#include "ui/Component.h"
#include "ui/ComponentHooks.h"
#include "ui/InterfaceMessages.h"
#include "ui/ManagerTestSupport.h"
#include "support/StandIn.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"
#include "vars/SocialLists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ComponentFixture;
using kiln_test::kButton;
using kiln_test::kText;
using kiln_test::MakeActive;
using kiln_test::Op;
using kiln_test::PushInts;
using kiln_test::Uid;

// The stores the subjects are taken from, wired into a harness's environment.
class SubjectOps {
public:
    // The environment's callbacks capture this and return pointers to members, so an object of
    // this class must stay where it was built. They look at the members when they are called,
    // which lets a case change groupPresent or the lists after construction.
    SubjectOps()
    {
        harness.runner.SetEnvironment(&environment);
        harness.runner.SetInterfaceStore(fixture.store.get());
        environment.Social().lists = [this] { return &lists; };
        environment.Social().channel = [this] { return &channel; };
        environment.PlayerState().group = [this]() -> GroupState* { return groupPresent ? &group : nullptr; };
        // Two friends make index 2 the first one past the end. The list's state is left alone
        // here, because one case needs it not yet loaded.
        lists.friends.resize(2);
        lists.friends[0].name = "Ann";
        lists.friends[1].name = "Bob";
        group.present = true;
        // Members and names are separate lists with different people in them, so the name that
        // comes back tells which list was read. A second operand of 1 reads members and 0 reads
        // names.
        for (const char* name : { "Gus", "Hal" }) {
            group.members.push_back(std::make_unique<GroupMember>());
            group.members.back()->name = name;
        }
        group.names = { String("Ida"), String("Jo") };
        // The channel has a member but no name yet. A case has to name the channel before that
        // member can become a subject.
        channel.members.push_back(JoinedChannelMember { "Kim", "kim", 1, 0, "" });
        memberList = MakeHeapShared<ChatChannel>();
        memberList->members.resize(1);
        memberList->members[0].name = "Lou";
    }

    // Runs the body on component `index` (made active first) and answers whether it finished.
    bool Run(int32_t index, const std::string& body, SharedPtr<ScriptSubject> slot4 = {})
    {
        // A fresh id for each call keeps a second script on the same object from meeting the first
        // one in the cache.
        const uint32_t id = m_nextId++;
        ScriptRef script;
        if (!harness.Add(id, MakeActive(index) + body + "Return\n") || harness.cache.Get(id, script) != ArchiveStatus::Ready)
            return false;
        // The state is acquired here, not through the harness's own Run, because slot 4 has to be
        // filled between getting the state and interpreting it.
        harness.state = harness.runner.AcquireState(script);
        if (harness.state == nullptr)
            return false;
        // The harness's bookkeeping is set by hand, as its own Run is bypassed. The report count
        // is taken before the script starts, so earlier reports are not laid to this one.
        harness.started = true;
        harness.reportsBefore = harness.reporter.texts.size();
        // An empty pointer leaves slot 4 as it is, which is how the case with no member list
        // selected is made.
        if (slot4)
            harness.state->Subject(4).Hold(std::move(slot4));
        return harness.Finished(harness.runner.Interpret(*harness.state, ScriptRunner::kDefaultLimit));
    }

    // Both values of first wrap the same list. The flag changes the kind of the subject, 3 when
    // true and 4 when false, and not the name that is found.
    SharedPtr<ScriptSubject> List(bool first) const
    {
        return SharedPtr<ScriptSubject>(MakeHeapShared<ScriptMemberList>(memberList, first));
    }

    ComponentFixture fixture;
    kiln_test::ScriptHarness harness;
    ScriptEnvironment environment;
    SocialLists lists;
    GroupState group;
    bool groupPresent = true;
    JoinedChannel channel;
    SharedPtr<ChatChannel> memberList;

private:
    uint32_t m_nextId = 10;
};

// slot4First matters just when slot4 is true; otherwise no list is put into the slot. An empty
// subject with kind 255 means that none was set.
struct SubjectCase {
    const char* name;
    std::function<void(SubjectOps&)> setup;
    std::string body;
    bool slot4First;
    bool slot4 = false;
    std::string subject;
    int32_t kind;
};

TEST(ComponentSubjectOpsTest, SubjectsComeFromTheirListsAndBadIndexesLeaveThem)
{
    // State 2 is what lets the friend operations read the list; without it even a valid index sets
    // nothing.
    auto loaded = [](SubjectOps& ops) { ops.lists.friendsState = 2; };
    auto notLoaded = [](SubjectOps&) {};
    auto named = [](SubjectOps& ops) { ops.channel.channelName = "Chan"; };
    // Operands are pushed with the index first and, for the forms that name a component, its id
    // last. Indexes -1 and the list's size are tried at the edges, and they are no script error:
    // the script finishes and the component keeps its empty subject.
    const SubjectCase cases[] = {
        { "friend before the lists are loaded", notLoaded, PushInts({ 1 }) + Op(1104), false, false, "", 255 },
        { "friend 1", loaded, PushInts({ 1 }) + Op(1104), false, false, "Bob", 0 },
        { "friend at the size", loaded, PushInts({ 2 }) + Op(1104), false, false, "", 255 },
        { "friend -1", loaded, PushInts({ -1 }) + Op(1104), false, false, "", 255 },
        { "friend by id", loaded, PushInts({ 0, Uid(kText) }) + Op(12), false, false, "Ann", 0 },
        { "group member", notLoaded, PushInts({ 1, 1 }) + Op(180), false, false, "Hal", 1 },
        { "group name", notLoaded, PushInts({ 0, 0 }) + Op(180), false, false, "Ida", 2 },
        { "group member past the end", notLoaded, PushInts({ 2, 1 }) + Op(180), false, false, "", 255 },
        { "group name -1", notLoaded, PushInts({ -1, 5 }) + Op(180), false, false, "", 255 },
        { "no group", [](SubjectOps& ops) { ops.groupPresent = false; }, PushInts({ 0, 1 }) + Op(180), false, false,
          "", 255 },
        { "first member list", notLoaded, PushInts({ 0 }) + Op(307), true, true, "Lou", 3 },
        { "other member list", notLoaded, PushInts({ 0 }) + Op(307), false, true, "Lou", 4 },
        { "member list past the end", notLoaded, PushInts({ 1 }) + Op(307), true, true, "", 255 },
        { "no member list selected", notLoaded, PushInts({ 0 }) + Op(307), false, false, "", 255 },
        { "channel without a name", notLoaded, PushInts({ 0 }) + Op(605), false, false, "", 255 },
        { "channel member", named, PushInts({ 0 }) + Op(605), false, false, "Kim", 5 },
        { "channel member -1", named, PushInts({ -1 }) + Op(605), false, false, "", 255 },
        { "channel member by id", named, PushInts({ 0, Uid(kText) }) + Op(465), false, false, "Kim", 5 },
    };
    for (const SubjectCase& c : cases) {
        // Each case gets new stores and components, so a subject set by one case cannot satisfy
        // the next.
        SubjectOps ops;
        c.setup(ops);
        ASSERT_TRUE(ops.Run(kText, c.body, c.slot4 ? ops.List(c.slot4First) : SharedPtr<ScriptSubject>())) << c.name;
        const Component* text = ops.fixture.At(kText);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text->opText.CStr(), c.subject.c_str()) << c.name;
        EXPECT_EQ(int32_t(text->opByte), c.kind) << c.name;
        // The operands must be taken off the stack even when the index is refused, or the rest of
        // a script would read shifted values.
        EXPECT_EQ(ops.harness.state->intCount, 0u) << c.name;
    }
}

TEST(ComponentSubjectOpsTest, ClearingGivesKind255AndTheOptionMessageCarriesIt)
{
    SubjectOps ops;
    ops.lists.friendsState = 2;
    ASSERT_TRUE(ops.Run(kText, PushInts({ 0 }) + Op(1104)));
    Component* text = ops.fixture.At(kText);
    PacketBuffer body(64);
    InterfaceMessages::WriteOpWithText(body, 1, text->opText, text->Uid(), -1, text->opByte);
    // Op, "Ann", the id and child bytes, then 128 - kind 0.
    ASSERT_EQ(body.Position(), 1u + 3u + 6u + 1u);
    EXPECT_EQ(body.Data()[body.Position() - 1], 0x80);
    // This clears the active component's subject; the script further down clears it through the
    // component's id instead.
    ASSERT_TRUE(ops.Run(kText, Op(98)));
    EXPECT_TRUE(text->opText.IsEmpty());
    EXPECT_EQ(text->opByte, 255);
    // A new subject is set first within the same script, so that the clearing by id has something
    // to remove.
    ASSERT_TRUE(ops.Run(kText, PushInts({ 1 }) + Op(1104) + PushInts({ Uid(kText) }) + Op(620)));
    EXPECT_TRUE(text->opText.IsEmpty());
    EXPECT_EQ(text->opByte, 255);
    PacketBuffer cleared(64);
    // A text is passed explicitly here, because the component's own is empty by now and just the
    // last byte is of interest.
    InterfaceMessages::WriteOpWithText(cleared, 1, String("x"), text->Uid(), -1, text->opByte);
    // 128 - 255 is -127, which is 0x81 when kept to one byte.
    EXPECT_EQ(cleared.Data()[cleared.Position() - 1], 0x81);
}

namespace {

// A manager over one interface whose button sends its option through a connection to the game
// stand-in, and a script runner that names subjects on that interface's components.
class SubjectStandInRun {
public:
    SubjectStandInRun()
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char folder[] = "/tmp/kiln-subject-standin-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_dir = folder;
        harness.runner.SetEnvironment(&environment);
        harness.runner.SetInterfaceStore(&f.store);
        environment.Social().lists = [this] { return &lists; };
        environment.Social().channel = [this] { return &channel; };
        environment.PlayerState().group = [this]() -> GroupState* { return &group; };
        // One entry in each store is enough, as the scripts below use index 0 throughout. Unlike
        // in SubjectOps, the friends are loaded and the channel is named from the start.
        lists.friendsState = 2;
        lists.friends.resize(1);
        lists.friends[0].name = "Ann";
        group.present = true;
        group.members.push_back(std::make_unique<GroupMember>());
        group.members.back()->name = "Gus";
        channel.channelName = "C";
        channel.members.push_back(JoinedChannelMember { "Kim", "kim", 1, 0, "" });
        kiln_test::BuildInterface(f.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 3, 0 } });
        f.host.mode = 30;
        button = f.At(5, 1);
        // The shift is the number of the option, the same 1 that SendOption passes.
        if (button)
            button->settings = 1u << 1;
    }
    ~SubjectStandInRun()
    {
        // The server is stopped before its files are removed, since it records into this folder.
        // rmdir removes an empty folder only, so both files have to go first.
        m_server.Stop();
        std::remove((m_dir + "/script.json").c_str());
        std::remove((m_dir + "/record.txt").c_str());
        rmdir(m_dir.c_str());
    }

    bool Serve(int expected)
    {
        // The stream is a temporary that closes at the end of the statement, so the whole script
        // is on disk before the server starts. The count must equal the number of options the test
        // sends.
        std::ofstream(m_dir + "/script.json")
            << "{\"seed\": null, \"steps\": [{\"expect\": " << expected << ", \"timeout\": 5000}]}";
        if (!m_server.Start("game_server.py", { "--script", m_dir + "/script.json", "--record", m_dir + "/record.txt" }))
            return false;
        f.host.connection = MakeHeapShared<ServerConnection>();
        ServerConnection& c = *f.host.connection;
        c.Connect("127.0.0.1", uint16_t(m_server.Port()), 0);
        // Connecting needs repeated polling. The loop ends early once the attempt is decided, and
        // the return value tells success from failure or from running out of rounds.
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        return c.IsConnected();
    }

    // Runs the body; true when it finished.
    bool Run(const std::string& body)
    {
        const uint32_t id = m_nextId++;
        return harness.Add(id, body + "Return\n") && harness.Finished(harness.Run(id));
    }

    // The button's option 1, as a click on it sends it.
    void SendOption() { f.manager.ExecuteComponentOp(button, button->Uid(), 0xffff, 1, String()); }

    // The recorded messages once n have arrived, at most about four seconds of waiting.
    std::vector<std::string> Received(size_t n)
    {
        // Each round flushes what is still queued and reads the record again from the start, so
        // the lines are cleared first; otherwise the same messages would be counted twice. After
        // 400 waits of 10 ms it returns whatever has arrived, so the caller has to check the size.
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            (void)f.host.connection->Flush();
            lines.clear();
            std::ifstream in(m_dir + "/record.txt");
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    kiln_test::ManagerFixture f;
    kiln_test::ScriptHarness harness;
    ScriptEnvironment environment;
    SocialLists lists;
    GroupState group;
    JoinedChannel channel;
    ComponentPtr button;

private:
    kiln_test::StandIn m_server;
    std::string m_dir;
    uint32_t m_nextId = 10;
};

} // namespace

// What the server receives when a component whose subject a script named is clicked: the
// subject's name and 128 - kind (friend 0, group member 1, channel member 5), after the id and
// slot; once the subject is cleared the option goes as it did before any subject was named.
TEST(ComponentSubjectOpsTest, TheOptionReachingTheGameStandInCarriesTheSubjectsNameAndKind)
{
    SubjectStandInRun run;
    ASSERT_TRUE(run.button);
    // Five matches the five SendOption calls below: one before any subject, three with subjects
    // and one after clearing.
    ASSERT_TRUE(run.Serve(5));
    // Sent while no subject is set, this message is the yardstick for the last one.
    run.SendOption();
    // The component's id is the last operand of each by-id operation, so this piece goes after the
    // index.
    const std::string uid = PushInts({ run.button->Uid() });
    ASSERT_TRUE(run.Run(PushInts({ 0 }) + uid + Op(12)));
    run.SendOption();
    ASSERT_TRUE(run.Run(PushInts({ 0, 1 }) + uid + Op(951)));
    run.SendOption();
    ASSERT_TRUE(run.Run(PushInts({ 0 }) + uid + Op(465)));
    run.SendOption();
    ASSERT_TRUE(run.Run(uid + Op(620)));
    EXPECT_EQ(run.button->opByte, 255);
    run.SendOption();
    const std::vector<std::string> lines = run.Received(5);
    ASSERT_EQ(lines.size(), 5u);
    // Take the first line: 41 6e 6e is "Ann", 00 01 00 05 is the id 0x00050001 with its low half
    // first, ff 7f is the slot 0xffff, and 80 is 128 - 0. The other two end in 7f and 7b, for the
    // kinds 1 and 5.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4), (std::vector<std::string> {
                                                                                "106 81416e6e00010005ff7f80",
                                                                                "106 8147757300010005ff7f7f",
                                                                                "106 814b696d00010005ff7f7b",
                                                                            }));
    // rfind with position 0 looks only at the start of the line, so this says that a message
    // without a subject is not of the type that carries a name.
    EXPECT_NE(lines[0].rfind("106 ", 0), 0u) << "no text without a subject: " << lines[0];
    EXPECT_EQ(lines[4], lines[0]) << "the cleared subject";
}

TEST(ComponentSubjectOpsTest, TargetTextsOptionTextsAndTheHookTable)
{
    SubjectOps ops;
    Component* button = ops.fixture.At(kButton);
    ASSERT_NE(button, nullptr);
    // Two options are put in so that the clearing below has something to remove.
    button->options.PushBack(String("Use"));
    button->options.PushBack(String("Drop"));
    ASSERT_TRUE(ops.Run(kButton, "PushString \"Cast\"\n" + Op(764) + "PushString \"on Orc\"\n" + Op(720)));
    EXPECT_STREQ(button->targetVerb.CStr(), "Cast");
    EXPECT_STREQ(button->secondText.CStr(), "on Orc");
    // The text component is the active one while the button's id is pushed, so the change has to
    // follow the id and not the active component.
    ASSERT_TRUE(ops.Run(kText, "PushString \"Aim\"\n" + PushInts({ Uid(kButton) }) + Op(1043) +
                                   "PushString \"at\"\n" + PushInts({ Uid(kButton) }) + Op(491)));
    EXPECT_STREQ(button->targetVerb.CStr(), "Aim");
    EXPECT_STREQ(button->secondText.CStr(), "at");
    ASSERT_TRUE(ops.Run(kButton, Op(31)));
    EXPECT_EQ(button->options.Size(), 0u);

    // A component without a table ends without one; one with hooks loses them all.
    ASSERT_EQ(button->Hooks(), nullptr);
    // Clearing must not create an empty table on a component that had none.
    ASSERT_TRUE(ops.Run(kButton, Op(1280)));
    EXPECT_EQ(button->Hooks(), nullptr);
    // Asking for the mutable table creates it, which gives the by-id form a table to drop.
    button->MutableHooks();
    ASSERT_NE(button->Hooks(), nullptr);
    ASSERT_TRUE(ops.Run(kText, PushInts({ Uid(kButton) }) + Op(633)));
    EXPECT_EQ(button->Hooks(), nullptr);
}

} // namespace
} // namespace hvn
