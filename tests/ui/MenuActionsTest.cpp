// The option menu's actions: every message-sending action, with and without the modifier and the
// open list, run through the menu to the stand-in game server and compared with the independent
// transcription of the wire notation (tools/option_messages.py); the destination marks; the
// component actions (option, continue, target mode) on the interface manager; map elements.

#include "ManagerTestSupport.h"
#include "MiniMenuTestSupport.h"
#include "support/StandIn.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "ui/MenuActions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using namespace hvn;
using kiln_test::ManagerFixture;
using kiln_test::MenuFixture;

namespace {

// The component target mode was entered with: its object id is the held item.
class HeldItem final : public Component {
public:
    HeldItem() : Component(nullptr, 5, 0) {}
    void Decode(PacketBuffer&, int32_t) override {}
    // Must stay equal to the 4151 written into each case line for the reference tool, because the
    // expected bytes of the use-on messages are built from that number.
    int32_t SpriteKey() const override { return 4151; }
};

// An entity that does nothing when hovered or used, so a test that passes it sees only what the
// menu itself does, such as the entity mark it leaves with the host.
class Target final : public MenuTargetEntity {
public:
    void OnHoveredAsDefault(int32_t) override {}
    void OnOptionPerformed(int32_t) override {}
    int32_t Level() const override { return 1; }
};

// Renders only the written part, from the start up to Position(), so spare capacity never shows.
// Each byte gives two lowercase digits, and the three chars of the buffer are those two and the
// terminator: 0x2c becomes "2c", 0 becomes "00".
std::string Hex(const PacketBuffer& b)
{
    std::string out;
    char digits[3];
    for (size_t i = 0; i < b.Position(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", b.Data()[i]);
        out += digits;
    }
    return out;
}

// A menu and an interface manager on one connection to the stand-in game server.
class OptionMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array and not a literal pointer, because mkdtemp puts the name it chose over
        // the X's in place.
        char folder[] = "/tmp/kiln-menu-actions-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        // Lets the menu's component actions reach the same manager that the tests inspect through
        // ui.manager.
        menu.host.interfaces = &ui.manager;
        ui.host.mode = 30;
    }
    void TearDown() override
    {
        // The server goes first, since it records into the folder that is about to be emptied.
        server.Stop();
        // rmdir removes only an empty folder, so a file that a test newly writes into it has to be
        // added to this list. Removing a file that a test did not create fails harmlessly.
        for (const char* name : { "/script.json", "/record.txt", "/cases.txt" })
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }

    // Starts the server with a script of one step that expects the given number of messages, then
    // connects and polls for at most 400 rounds. The result tells whether the connection stands,
    // so callers assert it before they perform anything.
    bool Serve(size_t expected)
    {
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk before the server is started with it.
        std::ofstream(dir + "/script.json") << "{\"seed\": null, \"steps\": [{\"expect\": " << expected
                                            << ", \"timeout\": 5000}]}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        ui.host.connection = MakeHeapShared<ServerConnection>();
        ServerConnection& c = *ui.host.connection;
        c.Connect("127.0.0.1", uint16_t(server.Port()), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        // The menu and the interface manager share one connection, so their messages arrive in a
        // single record in the order they were performed. The host of the manager fixture owns it
        // and the menu's host only points to it.
        menu.host.connection = &c;
        return c.IsConnected();
    }

    // Waits until the server has recorded at least n messages and returns every line found. After
    // 400 rounds with pauses of 10 ms, about four seconds, it returns what there is, so a missing
    // message shows as a difference in the caller's comparison and not as a hang.
    std::vector<std::string> Received(size_t n)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            (void)ui.host.connection->Flush();
            // Each round reads the file again from its beginning, so lines kept from the round
            // before would count twice.
            lines.clear();
            std::ifstream in(dir + "/record.txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
            if (lines.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // An option of an action code with its target id, x and y, performed at once.
    void Perform(int32_t code, int32_t target, int32_t x, int32_t y, int32_t priorityClass = 2,
                 const WeakPtr<MenuTargetEntity>& entity = {})
    {
        MenuEntryPtr option = MenuEntry::Create();
        ASSERT_TRUE(option);
        // The option points at the menu's own action for the code, so the test runs what the menu
        // has registered and not a copy.
        option->action = &menu.menu.Action(code);
        option->param1 = target;
        option->param2 = x;
        option->param3 = y;
        // The entity mark expected in the destination test carries this same 17.
        option->cursor = 17;
        option->priorityClass = priorityClass;
        option->target = entity;
        menu.menu.ActivateOption(option, 40.0f, 50.0f);
    }

    // Declared before menu and therefore destroyed after it, because the menu's host keeps
    // pointers to this manager and to the connection this fixture's host owns.
    ManagerFixture ui;
    MenuFixture menu;
    kiln_test::StandIn server;
    std::string dir;
};

// Runs the Python tool on the file of cases and returns its output, one entry per line without the
// newline. If the pipe cannot be opened the list is empty, and the caller's lower bound on the
// count catches that.
std::vector<std::string> ReferenceLines(const std::string& casesFile)
{
    const std::string command = "/usr/bin/python3 " + kiln_test::ToolPath("option_messages.py") + " " + casesFile;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    // A line has to fit in 255 characters with its newline, since fgets would hand over a longer
    // one in pieces that count as separate lines.
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    // A tool that stops with an error fails the test here, even if it printed some lines first.
    EXPECT_EQ(pclose(pipe), 0);
    return lines;
}

} // namespace

TEST(OptionMessageBodies, WorkedExamplesByteByByte)
{
    // A default selection stands for no held item or spell; its fields reach the buffer as the ff
    // and 7f bytes in the middle of the use-on-location example.
    const MenuActions::Selection none;
    struct Case {
        const char* name;
        std::function<void(PacketBuffer&)> write;
        const char* hex;
    };
    // Index 300 is 0x012c. The player option writes it high byte first and then 0x80 plus the
    // modifier, giving 01 2c 80 or 81; the NPC option writes it low byte first and then the
    // negated modifier, giving 2c 01 00 or ff. Where a low byte has 0x80 added it wraps: 3200 is
    // 0x0c80 and becomes 0c 00, and item 995, 0x03e3, becomes 03 63. The open list alone counts as
    // 2 in the flag byte, hence 82.
    const Case cases[] = {
        { "player option, index 300",   [](PacketBuffer& b) { MenuActions::WritePlayerOption(b, 300, 0); },  "012c80" },
        { "player option, modifier",    [](PacketBuffer& b) { MenuActions::WritePlayerOption(b, 300, 1); },  "012c81" },
        { "NPC option, index 300",      [](PacketBuffer& b) { MenuActions::WriteNpcOption(b, 300, 0); },     "2c0100" },
        { "NPC option, modifier",       [](PacketBuffer& b) { MenuActions::WriteNpcOption(b, 300, 1); },     "2c01ff" },
        { "ground item 995, list open", [](PacketBuffer& b) { MenuActions::WriteGroundItemOption(b, 995, 0, 1, 3200, 3201); },
          "0363820c000c81" },
        { "location id b2 b3 b0 b1",    [](PacketBuffer& b) { MenuActions::WriteLocationOption(b, 0x11223344, 0, 0, 0); },
          "000000008022114433" },
        { "use on location, modifier",  [&](PacketBuffer& b) { MenuActions::WriteUseOnLocation(b, 1, 1, 0, 0, none); },
          "00007f0080ffffffff7fffff7f00000100" },
        { "walk here",                  [](PacketBuffer& b) { MenuActions::WriteWalkHere(b, 3200, 3201); }, "0c000c01" },
    };
    for (const Case& c : cases) {
        // The longest example is 17 bytes, so 32 leaves room, and a new buffer per case keeps one
        // body from running into the next.
        PacketBuffer body(size_t(32));
        c.write(body);
        EXPECT_EQ(Hex(body), c.hex) << c.name;
    }
}

TEST_F(OptionMessages, EveryActionWithAndWithoutModifierAndOpenListMatchesTheReference)
{
    // The held item: uid 9:4, slot 12, item 4151.
    SharedPtr<Component> held = MakeHeapShared<HeldItem>();
    // Interface 9 and component 4 make the uid (9 << 16) | 4 that the case lines carry, and the
    // child id is their 12. Change these together with the text written for the reference.
    held->interfaceId = 9;
    held->componentIndex = 4;
    held->dynamicChildId = 12;
    ui.manager.EnterTargetMode(held, nullptr);
    menu.host.alwaysOpen = true;

    std::vector<int32_t> codes = { 2, 3, 4, 5, 6, 8, 15, 16, 17, 18, 19, 20, 21, 22, 59, 60, 1001, 1002, 1003, 1004, 3003,
                                   // Nothing of their own: unresolved components, map elements, none.
                                   25, 30, 57, 1006, 1007, 1008 };
    // The numbered options come in pairs 2000 apart: 9 to 13 with 2009 to 2013 here, and 44 to 53
    // with 2044 to 2053 in the next loop.
    for (int32_t i = 0; i < 5; ++i) {
        codes.push_back(9 + i);
        codes.push_back(2009 + i);
    }
    for (int32_t i = 0; i < 10; ++i) {
        codes.push_back(44 + i);
        codes.push_back(2044 + i);
    }
    // Distinct bytes in every field, so a swapped or misordered field shows.
    const int32_t target = 0x5A6B7C8D;
    const int32_t x = 3207;
    const int32_t y = 0x0C91;
    std::ostringstream cases;
    // The loops go by code, then modifier, then open list. The performing loops further down must
    // keep the same nesting, because the two lists are compared position by position.
    for (int32_t code : codes) {
        for (int32_t m : { 0, 1 }) {
            for (int32_t o : { 0, 1 })
                cases << code << ' ' << m << ' ' << o << ' ' << target << ' ' << x << ' ' << y << ' '
                      << ((9 << 16) | 4) << " 12 4151 " << menu.host.localIndex << '\n';
        }
    }
    std::ofstream(dir + "/cases.txt") << cases.str();
    const std::vector<std::string> expected = ReferenceLines(dir + "/cases.txt");
    // 57 codes in four combinations make 228 cases. The six codes with nothing of their own take
    // up 24 of them and leave 204, so the bound notices a tool that did not run or stopped early
    // without depending on the exact count.
    ASSERT_GT(expected.size(), 200u);

    // Served only now, because the server's script needs the number of messages the reference
    // expects.
    ASSERT_TRUE(Serve(expected.size()));
    for (int32_t code : codes) {
        for (int32_t m : { 0, 1 }) {
            for (int32_t o : { 0, 1 }) {
                // Bit 0 alone is not the modifier.
                menu.host.modifiers = m != 0 ? 4 : 1;
                if (o != 0)
                    menu.menu.Open(10.0f, 10.0f);
                else
                    menu.menu.Close(0);
                // Checked before each option, since a list that failed to open or close would
                // otherwise show up only as a puzzling difference in one flag byte.
                ASSERT_EQ(menu.menu.IsOpen(), o != 0);
                Perform(code, target, x, y);
            }
        }
    }
    // One comparison covers the count, the order and the bytes of all messages.
    EXPECT_EQ(Received(expected.size()), expected);
}

TEST_F(OptionMessages, DestinationMarksOnlyForOrdinaryOptionsAndOnlyWithThePlayerInTheWorld)
{
    // Never connected, so messages stay queued and QueuedMessages counts them without a server.
    ServerConnection unconnected;
    menu.host.connection = &unconnected;
    // Slots of zeros stand for empty ones. Slot 300 gets a position, whose first three numbers are
    // the mark expected for code 15, and a nonzero last field.
    menu.host.players.assign(400, { 0, 0, 0, 0 });
    menu.host.players[300] = { 1000, 2000, 3, 1 };
    auto entity = MakeHeapShared<Target>();
    // The weak pointer needs the base type, so it is made from a converted temporary; the entity
    // itself lives on through the local above.
    const WeakPtr<MenuTargetEntity> weak = SharedPtr<MenuTargetEntity>(entity);
    using Mark = std::array<int32_t, 3>;
    struct Case {
        int32_t code;
        int32_t priorityClass;
        bool inWorld;
        bool withEntity;
        int32_t target;
        std::vector<Mark> tileMarks;
        size_t entityMarks;
    };
    // The middle of tile 10, 20, which is where Perform is pointed below: 10 * 512 + 256 is 5376
    // and 20 * 512 + 256 is 10496.
    const Mark tile = { 10 * 512 + 256, 20 * 512 + 256, 2 };
    // Classes 0 and 1 suppress the mark for codes 18 and 3, while code 59 marks its tile even with
    // class 0. With an entity the mark goes to the entity and not to the tile. Code 15 marks the
    // position of the player in the target slot, and codes 16 and 44 with the same target mark
    // nothing.
    const Case cases[] = {
        { 18,   2, true,  false, 0,   { tile },               0 },
        { 18,   0, true,  false, 0,   {},                     0 }, // "Attack"
        { 3,    1, true,  true,  0,   {},                     0 }, // "Examine"
        { 3,    2, true,  true,  0,   {},                     1 },
        { 2009, 2, false, true,  0,   {},                     0 },
        { 8,    2, true,  false, 0,   { tile },               0 },
        { 59,   0, true,  false, 0,   { tile },               0 },
        { 59,   2, false, false, 0,   {},                     0 },
        { 15,   2, true,  false, 300, { { 1000, 2000, 3 } },  0 },
        { 15,   2, true,  false, 5,   {},                     0 }, // the local player
        { 15,   2, true,  false, 301, {},                     0 }, // an empty slot
        { 15,   2, true,  false, 9999, {},                    0 }, // outside the table
        { 16,   2, true,  false, 300, {},                     0 },
        { 44,   2, true,  false, 300, {},                     0 },
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        // The host collects marks, so both lists are emptied for each case to hold only what that
        // case added.
        menu.host.markers.clear();
        menu.host.entityMarks.clear();
        menu.host.inWorld = c.inWorld;
        Perform(c.code, c.target, 10, 20, c.priorityClass, c.withEntity ? weak : WeakPtr<MenuTargetEntity>());
        EXPECT_EQ(menu.host.markers, c.tileMarks) << c.code << " class " << c.priorityClass;
        ASSERT_EQ(menu.host.entityMarks.size(), c.entityMarks) << c.code;
        if (c.entityMarks != 0) {
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(menu.host.entityMarks[0], (kiln_test::MenuHost::EntityMark { entity.Get(), 2, 17 }));
        }
        // The message goes whatever the marks.
        EXPECT_EQ(unconnected.QueuedMessages(), ++sent) << c.code;
    }
}

TEST_F(OptionMessages, WalkHereWalksTeleportsOrDoesNothing)
{
    ServerConnection unconnected;
    menu.host.connection = &unconnected;
    // Staff level 0 walks whatever the keys.
    menu.host.modifiers = 1 | 4;
    Perform(60, 0, 3200, 3201);
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    // An ordinary walk leaves a cross of kind 1 as well as its message.
    EXPECT_EQ(menu.menu.CrossKind(), 1);
    // Staff with shift and ctrl teleport to the tile on the player's level instead.
    menu.host.privilege = 2;
    Perform(60, 0, 3200, 3201);
    // Still one message: the teleport replaces the walk and is not sent in addition to it.
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    ASSERT_EQ(menu.host.teleports.size(), 1u);
    EXPECT_EQ(menu.host.teleports[0], (std::array<int32_t, 3> { 2, 3200, 3201 }));
    // With bit 4 alone even staff walk, so the teleport needs both bits.
    menu.host.modifiers = 4;
    Perform(60, 0, 3200, 3201);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
    // Without the player in the world: nothing.
    menu.host.inWorld = false;
    menu.host.modifiers = 1 | 4;
    Perform(60, 0, 3200, 3201);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
    // The count of one is left from the earlier teleport. The key bits are set again before this
    // step so that only the missing player can be what stops it.
    EXPECT_EQ(menu.host.teleports.size(), 1u);
    EXPECT_TRUE(menu.host.markers.empty());
}

TEST_F(OptionMessages, ComponentOptionContinueAndTargetModeGoToTheInterfaceManager)
{
    // Three messages are due: the option through each of its two codes and the first continue. The
    // second continue and the unresolved components add none.
    ASSERT_TRUE(Serve(3));
    kiln_test::BuildInterface(ui.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 3, 0 }, { 3, 0 } });
    ComponentPtr button = ui.At(5, 1);
    button->settings = 1u << 3;
    ComponentPtr spell = ui.At(5, 2);
    spell->opBaseText = "Fire";
    // Interface 5, component 1, so the uid is 0x00050001. In the expected bytes it appears as 05
    // 00 01 00 in the two option messages and as 00 05 00 01 at the end of the continue message.
    const int32_t buttonUid = button->Uid();

    // Operation 3 of the button, through 57 and its twin 1007.
    Perform(57, 3, -1, buttonUid);
    Perform(1007, 3, -1, buttonUid);
    // Continue twice: the second waits for the first.
    Perform(30, 0, -1, buttonUid);
    EXPECT_TRUE(ui.manager.HasContinueMarker());
    Perform(30, 0, -1, buttonUid);
    // Unresolved components send nothing.
    Perform(57, 3, -1, (77 << 16) | 1);
    Perform(25, 0, -1, (77 << 16) | 1);
    // Interface 77 was not built, so code 25 finds no component and must leave the manager out of
    // target mode.
    EXPECT_FALSE(ui.manager.TargetModeActive());
    EXPECT_EQ(Received(3), (std::vector<std::string> { "124 05000100ff7f7fff", "124 05000100ff7f7fff",
                                                       "21 ff7f00050001" }));

    // Target mode begins with the component's name in white and is not cancelled after it.
    menu.host.targeting = true;
    // The host already reports targeting here, so a cancel after the action would be counted; the
    // zero below shows that entering the mode is spared it.
    Perform(25, 0, -1, spell->Uid());
    ASSERT_TRUE(ui.manager.TargetModeActive());
    EXPECT_EQ(menu.host.targetCancels, 0);
    String verb;
    String name;
    ASSERT_TRUE(ui.manager.TargetModeTexts(verb, name));
    EXPECT_EQ(name, "Fire<col=ffffff>");
    EXPECT_EQ(ui.manager.TargetModeSource().uid, spell->Uid());
}

TEST_F(OptionMessages, MapElementsRunTheirTriggersAndNothingCancelsOnlyTargetMode)
{
    // The trigger's first number is the code less 998, so 1008 gives 10 and 1012 gives 14. The
    // second is the option's target, 40 + 1008 = 1048 for the first, and the third is its x.
    for (int32_t code = 1008; code <= 1012; ++code)
        Perform(code, 40 + code, 7, 0);
    ASSERT_EQ(menu.host.triggers.size(), 5u);
    EXPECT_EQ(menu.host.triggers[0], (std::array<int32_t, 3> { 10, 1048, 7 }));
    EXPECT_EQ(menu.host.triggers[4], (std::array<int32_t, 3> { 14, 1052, 7 }));
    EXPECT_EQ(menu.menu.CrossKind(), 0);

    // 1006 does nothing, leaves no cross and still ends target mode.
    menu.host.targeting = true;
    // The targeting flag was set just before, so the single cancel counted below belongs to this
    // action.
    Perform(1006, 0, 0, 0);
    EXPECT_EQ(menu.menu.CrossKind(), 0);
    EXPECT_EQ(menu.host.targetCancels, 1);
}
