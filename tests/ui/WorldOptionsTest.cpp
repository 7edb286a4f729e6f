// The options and texts of NPCs, players, components, locations and ground-item stacks.

#include "ManagerTestSupport.h"
#include "MiniMenuTestSupport.h"

#include "ui/Component.h"
#include "ui/ComponentOption.h"
#include "ui/ComponentParameters.h"
#include "ui/WorldOptionSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

// Feeds hand-filled NPC, player, component, location and ground-item sources to a MiniMenu and
// compares the entries it builds with expected rows. A menu test makes a fixture, fills a source
// and a WorldOptionContext, calls the menu's Add methods and reads the result through Rows, Added
// or AddedCount, which skip the Cancel entry at index 0. Rows stand in add order, so a change of
// order fails like a wrong text or code. Sources point to definitions and stamps owned by the
// test, which must outlive the call. Other tests cover free helpers for names, icons, footprints
// and gathering.
struct Row {
    std::string op;
    std::string target;
    int32_t code;
    int32_t priority;
    // The defaulted comparison goes through all four fields, which lets EXPECT_EQ compare whole
    // vectors of rows, order included.
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator through Row's own namespace and uses it for failure messages. The
// output has the braced form of the expected rows, so a printed row can be compared with the
// test's list by eye.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    // Quotes around both texts make leading spaces and empty strings visible, as in the " Bones"
    // target of the ground stack test.
    return out << "{\"" << r.op << "\", \"" << r.target << "\", " << r.code << ", " << r.priority << "}";
}

// The options after the permanent Cancel, in the order they were added.
std::vector<Row> Rows(const MiniMenu& menu)
{
    std::vector<Row> rows;
    for (size_t i = 1; i < menu.Entries().Size(); ++i) {
        const MenuEntry& e = *menu.Entries()[i];
        // The action is dereferenced without a check, so each entry after Cancel must carry one.
        // The texts are copied into std::string, which makes the rows independent of the menu.
        rows.push_back({ e.opText.CStr(), e.targetText.CStr(), e.action->code, e.priorityClass });
    }
    return rows;
}

// Index 0 is the first option after Cancel, so Added(menu, 2) reads entry 3. The index must be
// below AddedCount, and the reference is good only while the menu keeps the entry.
const MenuEntry& Added(const MiniMenu& menu, size_t i)
{
    return *menu.Entries()[i + 1];
}

// Relies on Cancel being present: with an empty list the unsigned subtraction would wrap to a huge
// count.
size_t AddedCount(const MiniMenu& menu)
{
    return menu.Entries().Size() - 1;
}

// The position in the array matters, not just the text: the expected codes below follow the slot,
// with slot 0 giving 9, slot 1 giving 10, slot 3 giving 12 and slot 5 giving 1003. An empty text
// leaves its slot without an option.
NpcOptionDefinition NpcOps(std::array<std::string, 6> ops, int32_t deferral = 0)
{
    NpcOptionDefinition definition;
    definition.ops = std::move(ops);
    definition.attackDeferral = deferral;
    return definition;
}

// The difference is the local level minus the other one, so negative values mean a stronger
// opponent. Both ends of each inner band are listed, for example -9 and -7, with the neighbours
// -10 and -6 falling into other bands; 0 is a band of its own.
TEST(LevelDifferenceTagTest, EveryBandAndItsBounds)
{
    const struct {
        int32_t diff;
        const char* tag;
    } cases[] = {
        { -100, "<col=0xff0000>" }, { -10, "<col=0xff0000>" }, { -9, "<col=0xff3000>" }, { -7, "<col=0xff3000>" },
        { -6, "<col=0xff7000>" },   { -4, "<col=0xff7000>" },  { -3, "<col=0xffb000>" }, { -1, "<col=0xffb000>" },
        { 0, "<col=0xffff00>" },    { 1, "<col=0xc0ff00>" },   { 3, "<col=0xc0ff00>" },  { 4, "<col=0x80ff00>" },
        { 6, "<col=0x80ff00>" },    { 7, "<col=0x40ff00>" },   { 9, "<col=0x40ff00>" },  { 10, "<col=0x00ff00>" },
        { 500, "<col=0x00ff00>" },
    };
    // EXPECT_STREQ compares the characters; a plain EXPECT_EQ on two const char pointers would
    // compare addresses.
    for (const auto& c : cases)
        EXPECT_STREQ(LevelDifferenceTag(c.diff), c.tag) << c.diff;
}

// Local 100 against 110 gives -10 and the first red tag, 109 gives -9 and the next one. The tag
// sits inside the bracket, before the word. An NPC of level 0 loses the whole bracket, not just
// the number.
TEST(WorldOptionTextsTest, NpcTargetTextByLevel)
{
    const struct {
        int32_t local;
        int32_t npc;
        const char* target;
    } cases[] = {
        { 100, 110, "<col=ffff00>Guard (<col=0xff0000>level: 110)" },
        { 100, 109, "<col=ffff00>Guard (<col=0xff3000>level: 109)" },
        { 100, 100, "<col=ffff00>Guard (<col=0xffff00>level: 100)" },
        { 100, 0,   "<col=ffff00>Guard" },
    };
    for (const auto& c : cases) {
        kiln_test::MenuFixture f;
        // One non-empty op gives exactly one option, so the target text can be read from index 0.
        const NpcOptionDefinition definition = NpcOps({ "Talk-to", "", "", "", "", "" });
        NpcOptionSource npc;
        npc.name = "Guard";
        npc.combatLevel = c.npc;
        // The source keeps a pointer, so the definition has to live until AddNpcOptions has
        // returned.
        npc.definition = &definition;
        WorldOptionContext context;
        context.local.combatLevel = c.local;
        f.menu.AddNpcOptions(npc, context, false, 1);
        ASSERT_EQ(AddedCount(f.menu), 1u);
        EXPECT_EQ(std::string(Added(f.menu, 0).targetText.CStr()), c.target);
    }
}

// A positive skill total replaces the level part, -1 drops both, and 0 shows the level. With level
// 90 and bonus level 95 the text is "90+5", while a bonus level below the combat level (93 and 90)
// adds nothing. Level bands 10 and 25 remove the colour tag, 10 and 20 keep it, and so does a
// local band of -1.
TEST(WorldOptionTextsTest, PlayerTextBySkillTotalBandsAndBonus)
{
    const struct {
        int32_t skillTotal;
        int32_t level;
        int32_t bonus;
        int32_t localBand;
        int32_t band;
        const char* target;
    } cases[] = {
        { 1500, 90, 90, -1, -1, "<col=ffffff>Zed (skill: 1500)" },
        { -1,   90, 90, -1, -1, "<col=ffffff>Zed" },
        { 0,    90, 95, -1, -1, "<col=ffffff>Zed<col=0xc0ff00> (level: 90+5)" },
        { 0,    90, 90, 10, 25, "<col=ffffff>Zed (level: 90)" },
        { 0,    90, 90, 10, 20, "<col=ffffff>Zed<col=0xc0ff00> (level: 90)" },
        { 0,    93, 90, -1, 20, "<col=ffffff>Zed<col=0xffff00> (level: 93)" },
    };
    for (const auto& c : cases) {
        kiln_test::MenuFixture f;
        // Player ops come from the menu's own slots and not from the player source. Filling a
        // single slot makes the count of 1 below hold.
        f.menu.playerOps[2] = { "Follow", 4, false };
        PlayerOptionSource player;
        player.displayName = "Zed";
        player.skillTotal = c.skillTotal;
        player.combatLevel = c.level;
        player.bonusCombatLevel = c.bonus;
        player.levelBand = c.band;
        WorldOptionContext context;
        // The colour follows from this level: 93 - 90 = 3 gives 0xc0ff00, and 93 - 93 = 0 gives
        // 0xffff00.
        context.local.combatLevel = 93;
        context.local.levelBand = c.localBand;
        f.menu.AddPlayerOptions(player, context, 1);
        ASSERT_EQ(AddedCount(f.menu), 1u);
        EXPECT_EQ(std::string(Added(f.menu, 0).targetText.CStr()), c.target) << c.skillTotal << " " << c.band;
    }
}

// The transform's name and level replace the player's: 10 - 7 = 3 gives the tag 0xc0ff00. The
// second half repeats the call without a transform, to show that the walk option's suffix is then
// filled with the player's name.
TEST(WorldOptionTextsTest, TransformedPlayerShowsTheNpcNameInYellowAndLeavesTheWalkSuffix)
{
    kiln_test::MenuFixture f;
    // Walk has to be in the menu before the player's options, because adding those is what writes
    // its suffix. It also makes Walk index 0 and Trade index 1.
    f.menu.AddWalkOption(1, 1, 0);
    f.menu.playerOps[0] = { "Trade", -1, false };
    const PlayerTransform transform { true, "Imp", 7 };
    PlayerOptionSource player;
    player.displayName = "Zed";
    player.transform = &transform;
    WorldOptionContext context;
    context.local.combatLevel = 10;
    f.menu.AddPlayerOptions(player, context, 1);
    ASSERT_EQ(AddedCount(f.menu), 2u);
    EXPECT_EQ(std::string(Added(f.menu, 1).targetText.CStr()), "<col=ffff00>Imp<col=0xc0ff00> (level: 7)");
    EXPECT_TRUE(Added(f.menu, 0).suffixText.IsEmpty());

    kiln_test::MenuFixture g;
    g.menu.AddWalkOption(1, 1, 0);
    g.menu.playerOps[0] = { "Trade", -1, false };
    // The same source is used again with the transform taken away. The skill total of -1 keeps the
    // level part out, so the suffix is the bare coloured name.
    player.transform = nullptr;
    player.skillTotal = -1;
    g.menu.AddPlayerOptions(player, context, 1);
    EXPECT_EQ(std::string(Added(g.menu, 0).suffixText.CStr()), "<col=ffffff>Zed");
}

// Ordinary ops run from the highest slot down, so Pickpocket (slot 3) precedes Talk-to (slot 1).
// Attack and Examine follow with 2000 added to their codes: 9 becomes 2009 and 1003 becomes 3003.
// Their priority classes stay 0 and 1, so the shift affects the code and not the class.
TEST(WorldOptionsTest, NpcWithAttackSettingTwoListsOtherOpsThenAttackAndExamineLowPriority)
{
    kiln_test::MenuFixture f;
    const NpcOptionDefinition definition = NpcOps({ "Attack", "Talk-to", "", "Pickpocket", "", "Examine" });
    NpcOptionSource npc;
    npc.name = "Man";
    npc.entityIndex = 17;
    npc.definition = &definition;
    WorldOptionContext context;
    context.local.npcAttackSetting = 2;
    f.menu.AddNpcOptions(npc, context, false, 1);
    const std::string t = "<col=ffff00>Man";
    EXPECT_EQ(Rows(f.menu), (std::vector<Row> {
                                { "Pickpocket", t, 12, 2 },
                                { "Talk-to", t, 10, 2 },
                                { "Attack", t, 2009, 0 },
                                { "Examine", t, 3003, 1 },
                            }));
    // The entity index serves both as the option's first parameter and as its group key.
    EXPECT_EQ(Added(f.menu, 0).param1, 17);
    EXPECT_EQ(Added(f.menu, 0).groupKey, 17);
}

// Setting 0 lists the slots downwards with plain codes, and setting 3 leaves Attack out. A
// deferral of 1 moves Examine behind the rest but keeps its code at 1003, unlike the 3003 it gets
// under attack setting 2 without a deferral. Setting 1 leaves Attack at 9 here, with the rat's
// level 2 below the local 20.
TEST(WorldOptionsTest, NpcAttackSettingsHiddenOpsAndDeferral)
{
    // Holds for all cases because the local level is 20 in each: 20 - 2 = 18 lies in the band from
    // 10 upwards.
    const std::string t = "<col=ffff00>Rat (<col=0x00ff00>level: 2)";
    const struct {
        int32_t setting;
        int32_t deferral;
        uint32_t hidden;
        int32_t local;
        std::vector<Row> rows;
    } cases[] = {
        { 0, 0, 0,    20, { { "Examine", t, 1003, 1 }, { "Use", t, 10, 2 }, { "Attack", t, 9, 0 } } },
        { 3, 0, 0,    20, { { "Examine", t, 1003, 1 }, { "Use", t, 10, 2 } } },
        { 0, 0, 0x20, 20, { { "Use", t, 10, 2 }, { "Attack", t, 9, 0 } } },
        { 0, 1, 0,    20, { { "Use", t, 10, 2 }, { "Attack", t, 9, 0 }, { "Examine", t, 1003, 1 } } },
        { 1, 1, 0,    20, { { "Use", t, 10, 2 }, { "Attack", t, 9, 0 }, { "Examine", t, 1003, 1 } } },
    };
    for (const auto& c : cases) {
        kiln_test::MenuFixture f;
        const NpcOptionDefinition definition = NpcOps({ "Attack", "Use", "", "", "", "Examine" }, c.deferral);
        NpcOptionSource npc;
        npc.name = "Rat";
        npc.combatLevel = 2;
        // Bit i hides the op in slot i: 0x20 is bit 5, which removes Examine and nothing else.
        npc.hiddenOps = c.hidden;
        npc.definition = &definition;
        WorldOptionContext context;
        context.local.combatLevel = c.local;
        context.local.npcAttackSetting = c.setting;
        f.menu.AddNpcOptions(npc, context, false, 1);
        EXPECT_EQ(Rows(f.menu), c.rows) << c.setting << " " << c.deferral << " " << c.hidden;
    }
}

// Attack sits in slot 1 and Follow in slot 2, giving codes 45 and 46; 2045 is Attack with the
// low-priority 2000 added. Setting 1 adds it for level 60 against the local 50 but not for level
// 40. Setting 2 adds it even for level 40, unless the two players are in different teams (4 and
// 5). An ally gets it under setting 0 as well, and setting 3 drops Attack.
TEST(WorldOptionsTest, PlayerAttackPlacementBySettingTeamsAndAlly)
{
    const struct {
        int32_t setting;
        int32_t level;
        int32_t localTeam;
        int32_t team;
        bool ally;
        std::vector<int32_t> codes; // Follow at 2, Attack at 1, in add order
    } cases[] = {
        { 0, 50, 0, 0, false, { 46, 45 } },
        { 3, 50, 0, 0, false, { 46 } },
        { 1, 60, 0, 0, false, { 46, 2045 } },
        { 1, 40, 0, 0, false, { 46, 45 } },
        { 2, 40, 0, 0, false, { 46, 2045 } },
        { 0, 50, 0, 0, true,  { 46, 2045 } },
        { 2, 50, 4, 4, false, { 46, 2045 } },
        { 2, 50, 4, 5, false, { 46, 45 } },
        { 0, 50, 4, 0, true,  { 46, 2045 } },
    };
    for (const auto& c : cases) {
        kiln_test::MenuFixture f;
        f.menu.playerOps[1] = { "Attack", -1, false };
        f.menu.playerOps[2] = { "Follow", -1, false };
        PlayerOptionSource player;
        player.displayName = "Zed";
        player.combatLevel = c.level;
        player.teamId = c.team;
        player.ally = c.ally;
        // Keeps level and skill out of the target text, which does not matter here since only the
        // codes are compared.
        player.skillTotal = -1;
        WorldOptionContext context;
        context.local.combatLevel = 50;
        context.local.teamId = c.localTeam;
        context.local.playerAttackSetting = c.setting;
        f.menu.AddPlayerOptions(player, context, 1);
        std::vector<int32_t> codes;
        for (const Row& r : Rows(f.menu))
            codes.push_back(r.code);
        EXPECT_EQ(codes, c.codes) << c.setting << " " << c.level << " " << c.team << " " << c.ally;
    }
}

// The local player is offered as a target when the mask contains 0x10; 0x08 alone gives nothing.
// In neither case does the Trade op appear.
TEST(WorldOptionsTest, SelfTargetOnlyWithTheSelfMask)
{
    for (uint32_t mask : { 0x10u, 0x08u }) {
        kiln_test::MenuFixture f;
        f.menu.playerOps[0] = { "Trade", -1, false };
        PlayerOptionSource self;
        self.displayName = "Me";
        self.isLocalPlayer = true;
        WorldOptionContext context;
        // In order: targeting is on, the mask of allowed targets, the condition id with -1 for
        // none, the verb, the name of the thing used, and the cursor.
        context.targeting = { true, mask, -1, "Use", "Rope", 33 };
        f.menu.AddPlayerOptions(self, context, 1);
        if (mask == 0x10u) {
            // The target reads "Self" instead of the display name "Me", and the first parameter is
            // 0.
            EXPECT_EQ(Rows(f.menu), (std::vector<Row> { { "Use", "Rope -> <col=ffffff>Self", 16, 2 } }));
            EXPECT_EQ(Added(f.menu, 0).param1, 0);
            EXPECT_EQ(Added(f.menu, 0).cursor, 33);
        } else {
            EXPECT_TRUE(AddedCount(f.menu) == 0);
        }
    }
}

// For NPCs the mask needs 0x02. A condition id of -1, or one without a definition, lets the option
// through. With a definition, the entry 1 for id 77 differs from the leading 0 and the option is
// offered; a definition that lists just 78 has nothing for 77, and the option is withheld.
TEST(WorldOptionsTest, TargetingOffersOnlyTheUseOptionOnNpcsAndTheConditionDecides)
{
    const NpcOptionDefinition definition = NpcOps({ "Attack", "", "", "", "", "Examine" });
    TargetConditionDefinition differs { 0, { { 77, 1 } } };
    TargetConditionDefinition same { 0, { { 78, 1 } } };
    const struct {
        uint32_t mask;
        int32_t condition;
        const TargetConditionDefinition* definition;
        size_t options;
    } cases[] = {
        { 0x02, -1, nullptr,  1 },
        { 0x08, -1, nullptr,  0 },
        { 0x02, 77, nullptr,  1 },
        { 0x02, 77, &differs, 1 },
        { 0x02, 77, &same,    0 },
    };
    for (const auto& c : cases) {
        kiln_test::MenuFixture f;
        NpcOptionSource npc;
        npc.name = "Cow";
        npc.definition = &definition;
        WorldOptionContext context;
        context.targeting = { true, c.mask, c.condition, "Use", "Bucket", -1 };
        // Returns the case's definition whatever id is asked for, and null where the case has
        // none. It captures the loop variable by reference, so the context must not outlive the
        // iteration.
        context.conditionDefinition = [&](int32_t) { return c.definition; };
        f.menu.AddNpcOptions(npc, context, false, 1);
        ASSERT_EQ(AddedCount(f.menu), c.options) << c.mask << " " << c.condition;
        if (c.options == 1) {
            // A single row also proves that the cow's own Attack and Examine are left out while
            // targeting.
            EXPECT_EQ(Rows(f.menu)[0], (Row { "Use", "Bucket -> <col=ffff00>Cow", 8, 0 }));
        }
    }
}

// The limit of 400 is tested once per character, before its options are added. With 399 entries
// held both options still go in, making 401; with 400 held none do. The stamp is written in both
// cases, so a character turned away at the limit still counts as visited in this build.
TEST(WorldOptionsTest, StampAndTheCharacterOptionCap)
{
    const NpcOptionDefinition definition = NpcOps({ "Talk-to", "Trade", "", "", "", "" });
    // Held counts include the permanent Cancel.
    for (size_t held : { size_t(399), size_t(400) }) {
        kiln_test::MenuFixture f;
        // Starts at 1 because Cancel is already there: 398 fillers make 399 entries.
        for (size_t i = 1; i < held; ++i)
            f.Add(1007, "Filler");
        int32_t stamp = 0;
        NpcOptionSource npc;
        npc.name = "Bob";
        npc.definition = &definition;
        npc.menuStamp = &stamp;
        f.menu.AddNpcOptions(npc, {}, false, 55);
        EXPECT_EQ(stamp, 55);
        EXPECT_EQ(AddedCount(f.menu) + 1, held == 399 ? 401u : 400u);
        // The same build reaches it again: nothing more.
        f.menu.AddNpcOptions(npc, {}, false, 55);
        // The count must equal the one after the first call, since the stamp already holds this
        // build's 55.
        EXPECT_EQ(AddedCount(f.menu) + 1, held == 399 ? 401u : 400u);
    }
}

TEST(WorldOptionsTest, GermanTextsDecideAttackAndExamine)
{
    kiln_test::MenuFixture f;
    // The language has to be set on the host before SetLanguage is called, because the menu takes
    // its texts from there at that moment.
    f.host.language = 1;
    f.menu.SetLanguage();
    const NpcOptionDefinition definition = NpcOps({ "Angreifen", "Attack", "", "", "", "Untersuchen" });
    NpcOptionSource npc;
    npc.name = "Wache";
    npc.combatLevel = 5;
    npc.definition = &definition;
    WorldOptionContext context;
    context.local.combatLevel = 5;
    // Setting 2 makes the recognised attack text visible in the result: it is moved behind the
    // ordinary ops and gets 2009 instead of 9.
    context.local.npcAttackSetting = 2;
    f.menu.AddNpcOptions(npc, context, false, 1);
    const std::string t = "<col=ffff00>Wache (<col=0xffff00>Stufe: 5)";
    // "Attack" is no attack text in German: an ordinary op, listed before the deferred ones.
    EXPECT_EQ(Rows(f.menu), (std::vector<Row> {
                                { "Attack", t, 10, 2 },
                                { "Angreifen", t, 2009, 0 },
                                { "Untersuchen", t, 3003, 1 },
                            }));
}

// The code again follows the slot: Open in slot 1 gives 4, Knock in slot 3 gives 6 and Kick in
// slot 4 gives 1001. The first block checks the plain ops and the second one targeting, where a
// single use option takes the place of the door's ops.
TEST(WorldOptionsTest, LocationOpsLastFirstAndTargeting)
{
    LocationOptionSource location;
    location.definitionId = 1234;
    location.tileX = 3200;
    location.tileY = 3201;
    location.name = "Door";
    // Eight texts: only the six coded ones are offered.
    location.ops = { "", "Open", "", "Knock", "Kick", "", "Bad", "Worse" };
    // The list is shorter than the ops. Slot 1 finds its cursor 40, while slot 4 lies past the end
    // and falls back to the context's default of 9.
    location.cursors = { -1, 40 };
    {
        kiln_test::MenuFixture f;
        WorldOptionContext context;
        context.defaultOpCursor = 9;
        f.menu.AddLocationOptions(location, context);
        const std::string t = "<col=00ffff>Door";
        EXPECT_EQ(Rows(f.menu), (std::vector<Row> { { "Kick", t, 1001, 2 }, { "Knock", t, 6, 2 }, { "Open", t, 4, 2 } }));
        const MenuEntry& open = Added(f.menu, 2);
        EXPECT_EQ(open.cursor, 40);
        EXPECT_EQ(Added(f.menu, 0).cursor, 9);
        EXPECT_EQ(open.param1, 1234);
        EXPECT_EQ(open.param2, 3200);
        EXPECT_EQ(open.param3, 3201);
        // The shift binds tighter than the bitwise or, so the key is tile x in the upper 16 bits
        // and tile y in the lower: 3200 * 65536 + 3201 = 209718401.
        EXPECT_EQ(open.groupKey, 3201 | 3200 << 16);
    }
    {
        kiln_test::MenuFixture f;
        WorldOptionContext context;
        context.targeting = { true, 0x05, -1, "Use", "Key", 3 };
        f.menu.AddLocationOptions(location, context);
        EXPECT_EQ(Rows(f.menu), (std::vector<Row> { { "Use", "Key -> <col=00ffff>Door", 2, 2 } }));
    }
}

// Items are walked from the end of the list. In the first block id 526 gives its options, id 1 has
// no definition and stops the walk, and the coins at index 0 are never reached. Here the item's
// own ops stay in the menu while targeting, after the use option.
TEST(WorldOptionsTest, GroundStackLastItemFirstAndAMissingDefinitionEndsTheStack)
{
    GroundItemOptionDefinition coins;
    coins.name = "Coins";
    coins.groundOps = { "", "", "Take", "", "", "" };
    coins.ownColour = true;
    coins.nameColour = 0xff9040;
    GroundItemOptionDefinition bones;
    bones.name = "Bones";
    bones.groundOps = { "Bury", "", "Take", "", "", "Examine" };
    // Bones have no colour of their own and take the stack's first settings colour, 0xaaaaaa;
    // coins use their own 0xff9040.
    bones.firstSettingsColour = true;
    GroundStackOptionSource stack;
    // World units are divided by 512 to get the tile: 5220 gives 10 and 10245 gives 20. The added
    // 100 and 5 show that the rest within the tile is dropped.
    stack.worldX = 512.0f * 10 + 100;
    stack.worldZ = 512.0f * 20 + 5;
    stack.settingsColours[0] = 0xaaaaaa;
    stack.settingsColours[1] = 0x123456;
    // Null for unknown ids is what ends the stack. The lambda refers to the two local definitions,
    // which live as long as the stack.
    stack.definition = [&](int32_t id) -> const GroundItemOptionDefinition* {
        return id == 995 ? &coins : id == 526 ? &bones : nullptr;
    };
    {
        kiln_test::MenuFixture f;
        stack.itemIds = { 995, 1, 526 };
        WorldOptionContext context;
        context.targeting = { true, 0x01, -1, "Use", "Knife", -1 };
        f.menu.AddGroundItemOptions(stack, context);
        EXPECT_EQ(Rows(f.menu), (std::vector<Row> {
                                    { "Use", "Knife -> <col=aaaaaa> Bones", 17, 2 },
                                    { "Examine", "<col=aaaaaa>Bones", 1004, 1 },
                                    { "Take", "<col=aaaaaa>Bones", 20, 2 },
                                    { "Bury", "<col=aaaaaa>Bones", 18, 2 },
                                }));
        EXPECT_EQ(Added(f.menu, 1).param2, 10);
        EXPECT_EQ(Added(f.menu, 1).param3, 20);
        // The group key is the item's index in the stack, 2 for the bones and 0 for the coins
        // below, and not the item id.
        EXPECT_EQ(Added(f.menu, 1).groupKey, 2);
    }
    {
        kiln_test::MenuFixture f;
        stack.itemIds = { 995, 526 };
        f.menu.AddGroundItemOptions(stack, {});
        // Three options from the bones and one from the coins; index 3 is therefore the coins'
        // Take.
        ASSERT_EQ(AddedCount(f.menu), 4u);
        EXPECT_EQ(Rows(f.menu)[3], (Row { "Take", "<col=ff9040>Coins", 20, 2 }));
        EXPECT_EQ(Added(f.menu, 3).groupKey, 0);
    }
}

// The position says where the run of # signs starts, and the name replaces the whole run, however
// long: six signs at 4 give "Sir Zed!". Position 0 or an empty template gives the plain name. A
// position at or past the end (7 or 200 for seven characters) returns the template unchanged.
TEST(WorldOptionHelpersTest, ComposeDisplayName)
{
    const struct {
        const char* name;
        const char* tmpl;
        uint32_t position;
        const char* shown;
    } cases[] = {
        { "Zed", "",           0,  "Zed" },
        { "Zed", "X",          0,  "Zed" },
        { "Zed", "Sir ######!", 4, "Sir Zed!" },
        { "Zed", "Sir ###",    4,  "Sir Zed" },
        { "Zed", "Sir ###",    7,  "Sir ###" },
        { "Zed", "Sir ###",    200, "Sir ###" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeDisplayName(c.name, c.tmpl, c.position), c.shown) << c.tmpl << " " << c.position;
}

// The callback maps a reference to a sprite id, with -1 meaning none. Of 1 to 4 the odd ones are
// dropped and the order of the rest is kept. An empty list gives an empty result even with a
// callback that would accept anything.
TEST(WorldOptionHelpersTest, BuildIconListSkipsMissingAndSpriteless)
{
    Vector<int32_t> references;
    for (int32_t id : { 1, 2, 3, 4 })
        references.PushBack(id);
    const Vector<int32_t> icons = BuildIconList(references, [](int32_t id) { return id % 2 == 0 ? id * 100 : -1; });
    ASSERT_EQ(icons.Size(), 2u);
    EXPECT_EQ(icons[0], 200);
    EXPECT_EQ(icons[1], 400);
    EXPECT_TRUE(BuildIconList({}, [](int32_t) { return 1; }).IsEmpty());
}

// What counts is the entity's offset from the origin. For size 1 along x, 256 and 768 are inside,
// 0 and 1280 are not, and 232 (x = 1000) fails because it is off the tile centres. A larger entity
// has less room: offset 768 fits size 1 but not size 2.
TEST(WorldOptionHelpersTest, EntityInFootprint)
{
    // Picked character of size 2 at (1024, 1024): O = 256, origin (768, 768).
    const struct {
        int32_t x;
        int32_t z;
        int32_t size;
        bool in;
    } cases[] = {
        { 1024, 1024, 2, true },  { 768, 768, 1, false }, { 1024, 1024, 1, true }, { 1536, 1024, 1, true },
        { 1536, 1024, 2, false }, { 1000, 1024, 1, false }, { 1024, 2048, 1, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntityInFootprint(c.x, c.z, c.size, 2, 256, 768, 768), c.in) << c.x << " " << c.z << " " << c.size;
}

// --- Component options ----------------------------------------------------------------------

class ComponentOptionsTest : public ::testing::Test {
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so the tests can use the
    // component without checking it again.
    void SetUp() override
    {
        kiln_test::BuildInterface(f.store, 5, { { 0, -1, 0, 0, 100, 100 }, { 3, 0 } });
        component = f.At(5, 1);
        ASSERT_TRUE(component);
        component->opBaseText = "Lamp";
        // The list is emptied first because the tests depend on exact positions: Ok at 0, Rub at
        // 2, Drop at 5 and Ten at 9, with empty texts between them.
        component->options.Clear();
        for (const char* op : { "Ok", "", "Rub", "", "", "Drop", "", "", "", "Ten" })
            component->options.PushBack(String(op));
        // One cursor, for option 0; the other options have no entry in this list.
        component->optionCursors.PushBack(70);
    }

    kiln_test::ManagerFixture f;
    kiln_test::MenuFixture m;
    // Declared last and so destroyed first, which releases the reference before the manager
    // fixture and its store go away.
    ComponentPtr component;
};

// Options 10 to 6 come first with code 1007, then the target verb with 25, then 5 to 1 with 57,
// and Continue last with 30. Empty options leave no row.
TEST_F(ComponentOptionsTest, OpsTenToSixVerbOpsFiveToOneAndPause)
{
    // Bit 10, which belongs to Ten, is not among these. Ten is listed all the same, because a
    // component without hooks has all its options enabled.
    component->settings = 0x3ff | 0x800 | 1; // every op, a target bit, pause
    // The surrounding blanks and the tab check that the verb is trimmed before it is shown.
    component->targetVerb = String("  Cast \t");
    component->targetModeCursor = 12;
    m.menu.AddComponentOptions(*component, f.manager, {}, {});
    EXPECT_EQ(Rows(m.menu), (std::vector<Row> {
                                { "Ten", "Lamp", 1007, 2 },
                                { "Drop", "Lamp", 1007, 2 },
                                { "Cast", "Lamp", 25, 2 },
                                { "Rub", "Lamp", 57, 2 },
                                { "Ok", "Lamp", 57, 2 },
                                { "Continue", "", 30, 2 },
                            }));
    // The first parameter counts from one: list index 9 is sent as 10 and index 0 as 1.
    EXPECT_EQ(Added(m.menu, 0).param1, 10);
    EXPECT_EQ(Added(m.menu, 4).param1, 1);
    EXPECT_EQ(Added(m.menu, 4).cursor, 70);
    EXPECT_EQ(Added(m.menu, 2).cursor, 12);
    EXPECT_EQ(Added(m.menu, 4).param2, -1);
    EXPECT_EQ(Added(m.menu, 4).param3, component->Uid());
    // Worked out in unsigned arithmetic so that -1 * 5 wraps without signed overflow; the result
    // is the uid minus 5.
    EXPECT_EQ(Added(m.menu, 4).groupKey, int32_t(uint32_t(-1) * 5u + uint32_t(component->Uid())));
}

// GetComponentOption returns a reference to the component's entry or to one of two shared empty
// strings, one for a missing entry and one for a disabled option. Both read as "", so the test
// compares addresses to tell them apart.
TEST_F(ComponentOptionsTest, AnOptionIsEnabledByItsSettingsBitNoHooksOrTheAllOptionsHook)
{
    // Options: 0 "Ok", 2 "Rub", 5 "Drop", 9 "Ten"; ten entries.
    const String& missingEnabled = GetComponentOption(*component, 0, 12);
    // A negative index counts as disabled even with all bits set, whereas index 12 above is
    // enabled but past the ten entries.
    const String& disabledNegative = GetComponentOption(*component, ~0u, -1);
    EXPECT_TRUE(missingEnabled.IsEmpty());
    EXPECT_TRUE(disabledNegative.IsEmpty());
    EXPECT_NE(&missingEnabled, &disabledNegative) << "the two empty options are apart";

    // No hooks: every option is enabled whatever the settings say.
    EXPECT_EQ(std::string(GetComponentOption(*component, 0, 2).CStr()), "Rub");
    EXPECT_EQ(&GetComponentOption(*component, 0, 2), &component->options[2]);
    EXPECT_EQ(&GetComponentOption(*component, 0, 10), &missingEnabled);

    // With hooks only the options whose bit index + 1 is set.
    kiln_test::GiveHook(component, 1);
    struct Case {
        uint32_t settings;
        int32_t index;
        const char* expected;
        // True when the result must be the shared disabled string itself; an empty text alone
        // would also fit a missing or an empty entry.
        bool disabled;
    };
    const Case cases[] = {
        {1u << 3, 2, "Rub", false},
        {1u << 2, 2, "", true},    // bit 2 belongs to option 1
        {1u << 1, 0, "Ok", false},
        {1u << 0, 0, "", true},    // bit 0 is no option's
        {1u << 10, 9, "Ten", false},
        {1u << 11, 10, "", false}, // enabled, but there is no option 10
        {1u << 2, 1, "", false},   // enabled, an empty entry
        {0x3ffu << 1, 5, "Drop", false},
        {0, 5, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "settings " << c.settings << " option " << c.index);
        const String& option = GetComponentOption(*component, c.settings, c.index);
        EXPECT_EQ(std::string(option.CStr()), c.expected);
        EXPECT_EQ(&option == &disabledNegative, c.disabled);
    }

    // A hook of type 38 opens every option again.
    kiln_test::GiveHook(component, 38);
    EXPECT_EQ(std::string(GetComponentOption(*component, 0, 5).CStr()), "Drop");
    // Entry 4 is empty, so the address is what proves that the component's own string came back
    // and not a shared one.
    EXPECT_EQ(&GetComponentOption(*component, 0, 4), &component->options[4]);
}

// The mirror image of the test without hooks: once a hook exists, an option needs its bit. Bit 1
// belongs to index 0, so Ok is the one row left, and with bit 0 clear there is no Continue.
TEST_F(ComponentOptionsTest, OpsWithoutTheirEventBitAreHiddenWhenHooksExist)
{
    kiln_test::GiveHook(component, 1);
    component->settings = 1 << 1; // op 1 only
    m.menu.AddComponentOptions(*component, f.manager, {}, {});
    EXPECT_EQ(Rows(m.menu), (std::vector<Row> { { "Ok", "Lamp", 57, 2 } }));
}

// The condition's default is 5 and applies to a component without the parameter. None and 5 both
// equal the default and give no option, while 6 differs and gives one.
TEST_F(ComponentOptionsTest, TargetingTestsTheComponentsOwnParameter)
{
    component->settings = 0x400000;
    TargetConditionDefinition condition { 5, {} };
    const struct {
        int32_t parameter; // -1: none
        size_t options;
    } cases[] = { { -1, 0 }, { 5, 0 }, { 6, 1 } };
    for (const auto& c : cases) {
        kiln_test::MenuFixture menu;
        // The component is shared by all cases and keeps the number once it is set, so the case
        // without a parameter has to come first.
        if (c.parameter != -1)
            component->MutableParameters().SetNumber(900, c.parameter);
        WorldOptionContext context;
        context.targeting = { true, 0x20, 900, "Use", "Rope", 8 };
        context.conditionDefinition = [&](int32_t) { return &condition; };
        menu.menu.AddComponentOptions(*component, f.manager, context, {});
        // Without hooks the ops follow the use option.
        const std::vector<Row> rows = Rows(menu.menu);
        // The four are Ten, Drop, Rub and Ok, which stay listed whether or not the use option is
        // added.
        ASSERT_EQ(rows.size(), 4 + c.options) << c.parameter;
        if (c.options == 1) {
            EXPECT_EQ(rows[0], (Row { "Use", "Rope -> Lamp", 58, 2 }));
        }
    }
}

// Here the limit is tested for each option: Cancel and 498 fillers leave one place below 500,
// which goes to Ten as the first in order, and the remaining options are dropped.
TEST_F(ComponentOptionsTest, ComponentOptionsStopAtTheMenuLimit)
{
    component->settings = 0x3ff;
    for (int i = 0; i < 498; ++i)
        m.Add(1007, "Filler");
    m.menu.AddComponentOptions(*component, f.manager, {}, {});
    EXPECT_EQ(m.menu.Entries().Size(), 500u);
    EXPECT_EQ(std::string(Added(m.menu, 498).opText.CStr()), "Ten");
}

} // namespace

namespace {

// The picked character also stands in the NPC list, and it must be skipped there and added once at
// the end. NPCs go before players. The player has the same index 1 as the picked NPC, so the two
// are told apart by kind as well.
TEST(GatherCharacterOptionsTest, CharactersOnThePickedSpotComeFirstThePickedLast)
{
    // Size-1 characters on the centre of tile (10, 20) at level 0, unless said otherwise.
    const float cx = 512.0f * 10 + 256;
    const float cz = 512.0f * 20 + 256;
    const CharacterSpot picked { 1, 1, cx, cz, 1, 0, true, 0 };
    const CharacterSpot npcs[] = {
        picked,
        { 1, 2, cx, cz, 1, 0, true, 0 },        // shares the spot
        { 1, 3, cx, cz, 1, 1, true, 0 },        // another level
        { 1, 4, cx, cz, 1, 0, false, 0 },       // not active
        { 1, 5, cx, cz, 1, 0, true, 9 },        // already stamped
        { 1, 6, cx + 512, cz, 1, 0, true, 0 },  // the next tile
        { 1, 7, cx, cz, 2, 0, true, 0 },        // too big for the spot
    };
    const CharacterSpot players[] = { { 2, 1, cx, cz, 1, 0, true, 0 } };
    std::vector<std::pair<int32_t, int32_t>> added;
    const auto add = [&](const CharacterSpot& c) { added.emplace_back(c.kind, c.index); };
    GatherCharacterOptions(picked, npcs, players, 0, 9, add);
    EXPECT_EQ(added, (std::vector<std::pair<int32_t, int32_t>> { { 1, 2 }, { 2, 1 }, { 1, 1 } }));

    // Off its tile centre the picked character is alone.
    added.clear();
    CharacterSpot moving = picked;
    // 40 units off the centre is enough to stop the search for neighbours, although the others
    // still stand on the old spot.
    moving.x += 40.0f;
    GatherCharacterOptions(moving, npcs, players, 0, 9, add);
    EXPECT_EQ(added, (std::vector<std::pair<int32_t, int32_t>> { { 1, 1 } }));
}

} // namespace
