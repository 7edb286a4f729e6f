// The character messages (31, 168, 160) as tools/server_messages.py encodes them, sent through
// the bound handlers over a character table, a player table and a local player.

#include "HandlerFixture.h"

#include "core/Allocator.h"
#include "core/BitReader.h"
#include "core/HslToRgbTable.h"
#include "handlers/CharacterMessages.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/CodedFieldReader.h"
#include "handlers/EntityTables.h"
#include "scene/CharacterPairSlots.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// An opcode of -1 marks a message that was not found.
struct Message {
    int opcode = -1;
    std::vector<uint8_t> body;
};

// Two digits make one byte, so "0102ff" gives 1, 2, 255. A lone "-" stands for an empty body, and
// a single digit left at the end is ignored.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The named cases of tools/server_messages.py character-cases.
const std::map<std::string, Message>& Cases()
{
    // The script runs once per process, at the first use; later calls share the map, so references
    // into it stay valid for the whole run.
    static const std::map<std::string, Message> cases = [] {
        std::map<std::string, Message> out;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py character-cases";
        // pclose as the deleter closes the pipe on every way out of this block.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        // A pipe that cannot be opened leaves the map empty, and each test then fails in Case with
        // the name it asked for.
        if (!pipe)
            return out;
        std::string text;
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string name, hex;
        Message m;
        // Each case is three words: name, opcode and hex body. An empty body has to be written as
        // "-", or the next case's name would be read as its hex. Reading ends at the first group
        // that does not parse.
        while (lines >> name >> m.opcode >> hex) {
            m.body = FromHex(hex);
            out[name] = m;
        }
        return out;
    }();
    return cases;
}

// A missing name fails the test without stopping it and returns a message with opcode -1, so
// callers always get a valid reference.
const Message& Case(const std::string& name)
{
    static const Message none;
    auto it = Cases().find(name);
    EXPECT_NE(it, Cases().end()) << "no case " << name;
    return it != Cases().end() ? it->second : none;
}

// Writes each call as one line with the character's index after the verb, then the arguments in
// order. "mark 1 3 40 -1 -1 1000 2" is character 1, type 3, value 40, no second pair, tick 1000
// and delay 2.
class RecordingMarks final : public CharacterMarkSink {
public:
    void AddMark(Character& c, int32_t type, int32_t value, int32_t value2, int32_t value3, int32_t tick,
                 int32_t delay) override
    {
        log.push_back("mark " + std::to_string(c.CharacterIndex()) + " " + std::to_string(type) + " "
                      + std::to_string(value) + " " + std::to_string(value2) + " " + std::to_string(value3) + " "
                      + std::to_string(tick) + " " + std::to_string(delay));
    }
    void SetBar(Character& c, int32_t id, int32_t startTick, int32_t byte1, int32_t byte2, int32_t kind) override
    {
        log.push_back("bar " + std::to_string(c.CharacterIndex()) + " " + std::to_string(id) + " "
                      + std::to_string(startTick) + " " + std::to_string(byte1) + " " + std::to_string(byte2) + " "
                      + std::to_string(kind));
    }
    void RemoveBar(Character& c, int32_t id) override
    {
        log.push_back("remove " + std::to_string(c.CharacterIndex()) + " " + std::to_string(id));
    }
    std::vector<std::string> log;
};

// An effect that carries only its id. It reports no animation and ignores restarts, which is
// enough where only the creation of effects is checked.
class IdEffect final : public SlotEffect {
public:
    explicit IdEffect(int32_t id) : m_id(id) {}
    int32_t EffectId() const override { return m_id; }
    std::optional<EffectAnimationFields> Animation() const override { return std::nullopt; }
    void Restart(int32_t, int32_t) override {}

private:
    int32_t m_id;
};

// Finds no definitions, so whether a slot's effect is replaced depends on the ids alone.
class RecordingEffects final : public EffectSlotHost {
public:
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
    std::unique_ptr<SlotEffect> CreateEffect(int32_t key, const EffectPlacement& p, const EffectRequest& r) override
    {
        // The columns are key, effect id, position entries 1 and 3, restart value and the second
        // created flag.
        log.push_back(std::to_string(key) + " " + std::to_string(r.effectId) + " " + std::to_string(p.position[1]) + " "
                      + std::to_string(p.position[3]) + " " + std::to_string(r.restartValue) + " "
                      + std::to_string(r.createdFlag2));
        return std::make_unique<IdEffect>(r.effectId);
    }
    std::vector<std::string> log;
};

// The tables the character messages change, a local player standing at tile (10, 20) of level 0
// (held in the record's own slot) and the services recording what goes out.
class CharacterFixture : public HandlerFixture {
public:
    static constexpr int32_t kTick = 1000;

    // The services hold plain pointers to this fixture's own members and a lambda that captures
    // `this`, so a fixture must not be copied or moved.
    CharacterFixture()
        : npcs(64)
        , playerTable(2048)
    {
        services.npcs = &npcs;
        services.players = &playerTable;
        services.marks = &marks;
        services.effects = &effects;
        services.refreshCamera = [this] { ++cameraRefreshes; };
        // A clock fixed at 50000 makes expiry times exact: a text that lasts 5000 must end at
        // 55000.
        services.nowMilliseconds = [] { return uint64_t(50000); };
        context.characters = &services;
        context.tickCount = [] { return kTick; };
        // Five signed bits hold -16 to 15, the range of tile offsets that the arrival message uses
        // to its ends.
        npcs.coordinateWidth = 5;
        PlaceLocalPlayer();
    }

    // A tile is 512 units wide and 256 more reaches its centre, so tile (10, 20) is x 5376 and z
    // 10496. Arriving characters are placed relative to this point.
    void PlaceLocalPlayer()
    {
        SharedPtr<NonPlayerCharacter> local = NonPlayerCharacter::Create(4000);
        MovePoint at;
        at.level = 0;
        at.x = 10 * 512 + 256;
        at.z = 20 * 512 + 256;
        local->PlaceAt(at, true);
        players.player->entity = local;
    }

    HandlerStatus Play(const std::string& name)
    {
        const Message& m = Case(name);
        return Send(m.opcode, m.body);
    }

    // Null when the table has no such index. The cast relies on the table holding nothing but
    // NonPlayerCharacter objects in these tests.
    NonPlayerCharacter* Npc(int32_t index) const
    {
        const CharacterRef& c = npcs.Find(index);
        return c ? static_cast<NonPlayerCharacter*>(c.Get()) : nullptr;
    }

    // The known list, then every character with what the message can change of it.
    std::string TableSnapshot() const
    {
        std::ostringstream o;
        o << "known";
        for (size_t i = 0; i < npcs.KnownCount(); ++i)
            o << ' ' << npcs.Known(i);
        // Rows are gathered in a sorted map so that the text does not depend on the order in which
        // ForEach visits the table.
        std::map<int32_t, std::string> rows;
        npcs.ForEach([&rows](int32_t key, const CharacterRef& ref) {
            const auto& c = static_cast<const NonPlayerCharacter&>(*ref);
            MovePoint end;
            const uint32_t steps = c.GetQueuedEndPosition(end);
            std::ostringstream r;
            // An icon of -9 means that there is no record at all, which keeps it apart from a
            // record whose first entry is -1.
            r << c.server.seenInUpdate << ' ' << c.server.value << ' ' << c.DefinitionId() << ' ' << end.x << ','
              << end.z << '/' << steps << ' ' << c.server.variables.size() << ' ' << c.Name().CStr() << ' '
              << (c.iconOverride ? c.iconOverride->spriteIds[0] : -9) << ' ' << c.overheadText.CStr();
            rows[key] = r.str();
        });
        for (const auto& [key, row] : rows)
            o << " | " << key << ": " << row;
        // With the counter in the text, a refused message must not even advance the update count.
        o << " counter " << npcs.UpdateCounter();
        return o.str();
    }

    EntityHashTable npcs;
    EntityTable playerTable;
    RecordingMarks marks;
    RecordingEffects effects;
    CharacterUpdateServices services;
    int cameraRefreshes = 0;
};

// Reads the yaw back from the node's rotation, so the tests see the direction the character really
// faces in the scene.
float YawOfNode(const Character& c) { return Character::YawOf(c.Node()->rotation); }

TEST(CharacterUpdateMessageTest, NewCharactersStandAtTheirTargetsRelativeToTheLocalPlayer)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    ASSERT_NE(f.Npc(1), nullptr);
    ASSERT_NE(f.Npc(2), nullptr);
    // The player stands on tile (10, 20): dx 2, dz -3 and dx 15, dz -16, at the tile centres.
    EXPECT_FLOAT_EQ(f.Npc(1)->targetPosition.x, 12 * 512 + 256);
    // 20 - 3 is tile 17, whose centre is 8960.
    EXPECT_FLOAT_EQ(f.Npc(1)->targetPosition.z, 17 * 512 + 256);
    EXPECT_FLOAT_EQ(f.Npc(2)->targetPosition.x, 25 * 512 + 256);
    // The offset -16 is the lowest that five signed bits hold: 20 - 16 is tile 4, centre 2304.
    EXPECT_FLOAT_EQ(f.Npc(2)->targetPosition.z, 4 * 512 + 256);
    EXPECT_EQ(f.Npc(1)->Level(), 0);
    EXPECT_EQ(f.Npc(1)->DefinitionId(), 100);
    EXPECT_EQ(f.Npc(2)->DefinitionId(), 101);
    // Facing 4 looks along yaw 0, facing 0 along pi.
    EXPECT_NEAR(YawOfNode(*f.Npc(1)), 0.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(YawOfNode(*f.Npc(2))), 3.14159265f, 1e-5f);
    EXPECT_EQ(f.npcs.KnownCount(), 2u);
    // A character the message touched carries the table's current update count.
    EXPECT_EQ(f.Npc(1)->server.seenInUpdate, f.npcs.UpdateCounter());
}

TEST(CharacterUpdateMessageTest, YawOfEveryFacing)
{
    const float pi = 3.14159265f;
    // Each facing adds an eighth of a turn, wrapped to stay within pi: facing 1 is pi + pi/4 =
    // 5pi/4, less a full turn is -3pi/4.
    const float expected[8] = {pi, -3 * pi / 4, -pi / 2, -pi / 4, 0.0f, pi / 4, pi / 2, 3 * pi / 4};
    for (int32_t facing = 0; facing < 8; ++facing)
        EXPECT_NEAR(YawOfFacing(facing), expected[facing], 1e-5f) << "facing " << facing;
}

TEST(CharacterUpdateMessageTest, APlacementWithinEightTilesWalksAndAFarOneIsPlacedAtOnce)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    // Character 1 is listed again two tiles east: it walks there (the target stays, a step queues).
    ASSERT_EQ(f.Play("move-near"), HandlerStatus::Handled);
    NonPlayerCharacter& c = *f.Npc(1);
    MovePoint end;
    c.GetQueuedEndPosition(end);
    // The queue ends at tile 14 while the target position is still tile 12, which tells a walk
    // from a placement: a placement would have moved the target as well.
    EXPECT_FLOAT_EQ(end.x, 14 * 512 + 256);
    EXPECT_FLOAT_EQ(c.targetPosition.x, 12 * 512 + 256);
    // Character 2 arrives again with the discard flag: placed at once, one tile from the player.
    ASSERT_EQ(f.Play("relist"), HandlerStatus::Handled);
    EXPECT_FLOAT_EQ(f.Npc(2)->targetPosition.x, 11 * 512 + 256);
    EXPECT_FLOAT_EQ(f.Npc(2)->targetPosition.z, 21 * 512 + 256);
}

TEST(CharacterUpdateMessageTest, KnownCharactersStepInTheirDirections)
{
    struct Row {
        const char* message;
        float dx1;
        float dz1;
        float dx2;
        float dz2;
    };
    // walk-and-run: 1 walks north once, 2 runs east twice; slow-west: 1 moves west once.
    const Row rows[] = {
        {"walk-and-run", 0.0f, 512.0f, 1024.0f, 0.0f},
        {"slow-west", -512.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        // Each row starts from its own fixture, because steps queued by one message would still be
        // in the queue for the next.
        CharacterFixture f;
        ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
        MovePoint before1, before2, after1, after2;
        // The end of the queue is compared before and after, so the result does not depend on
        // where the characters stood. One tile is 512 units, so two steps east give 1024.
        f.Npc(1)->GetQueuedEndPosition(before1);
        f.Npc(2)->GetQueuedEndPosition(before2);
        ASSERT_EQ(f.Play(row.message), HandlerStatus::Handled) << row.message;
        f.Npc(1)->GetQueuedEndPosition(after1);
        f.Npc(2)->GetQueuedEndPosition(after2);
        EXPECT_FLOAT_EQ(after1.x - before1.x, row.dx1) << row.message;
        EXPECT_FLOAT_EQ(after1.z - before1.z, row.dz1) << row.message;
        EXPECT_FLOAT_EQ(after2.x - before2.x, row.dx2) << row.message;
        EXPECT_FLOAT_EQ(after2.z - before2.z, row.dz2) << row.message;
        EXPECT_EQ(f.npcs.KnownCount(), 2u);
    }
}

TEST(CharacterUpdateMessageTest, ACountOfZeroRemovesEveryCharacterAndRefreshesTheCamera)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    ASSERT_EQ(f.Play("remove-all"), HandlerStatus::Handled);
    EXPECT_EQ(f.npcs.Size(), 0u);
    EXPECT_EQ(f.npcs.KnownCount(), 0u);
    // The camera is asked once for the whole message, not once for each of the two characters
    // removed.
    EXPECT_EQ(f.cameraRefreshes, 1);
}

TEST(CharacterUpdateMessageTest, FewerThanSixteenBitsLeftEndTheNewCharactersWithoutATerminator)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    ASSERT_EQ(f.Play("no-terminator"), HandlerStatus::Handled);
    // Running out of bits is a normal end of the list: the message is handled and the characters
    // already known stay.
    EXPECT_EQ(f.npcs.Size(), 2u);
    EXPECT_EQ(f.npcs.KnownCount(), 2u);
    EXPECT_EQ(f.cameraRefreshes, 0);
}

TEST(CharacterUpdateMessageTest, ARemovedCharacterListedAgainKeepsItsObjectUnlessAResetIsPending)
{
    for (const bool reset : {false, true}) {
        CharacterFixture f;
        ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
        // The 77 comes from no message, so it survives only if the very same object is used again.
        f.Npc(2)->server.value = 77;
        f.npcs.resetPending = reset;
        ASSERT_EQ(f.Play("relist"), HandlerStatus::Handled);
        ASSERT_NE(f.Npc(2), nullptr) << reset;
        // The same object keeps the value the test gave it; a new one starts at 0.
        EXPECT_EQ(f.Npc(2)->server.value, reset ? 0 : 77) << reset;
        // The message consumes the pending reset; in the other row the flag was false from the
        // start.
        EXPECT_FALSE(f.npcs.resetPending);
        EXPECT_EQ(f.npcs.KnownCount(), 2u);
        // Nothing was removed by the deferred pass: the camera is not asked.
        EXPECT_EQ(f.cameraRefreshes, 0);
    }
}

TEST(CharacterUpdateMessageTest, EveryBlockFlagChangesTheCharacterAsItsFieldsSay)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    ASSERT_EQ(f.Play("update-1-full"), HandlerStatus::Handled);
    const NonPlayerCharacter& c = *f.Npc(1);
    // Ticks in the blocks are offsets from the message's own tick, 1000 here, so every expected
    // time below is this value plus the offset sent.
    const int32_t tick = CharacterFixture::kTick;
    EXPECT_EQ(c.server.value, 7);
    // Forced movement: ticks from the message's tick, direction 4096 of 16384 (a quarter turn).
    EXPECT_EQ(c.forcedMove.startTick, tick + 3);
    EXPECT_EQ(c.forcedMove.endTick, tick + 9);
    EXPECT_NEAR(c.forcedMove.facing, 1.5707963f, 1e-5f);
    EXPECT_STREQ(c.overheadText.CStr(), "Hello");
    // The clock of the fixture stands at 50000 and the text lasts 5000.
    EXPECT_EQ(c.overheadExpiry, 50000 + 5000);
    EXPECT_FLOAT_EQ(c.faceTileX, 5.0f);
    EXPECT_FLOAT_EQ(c.faceTileZ, 10.0f);
    const std::vector<std::string> marks = {
        "mark 1 3 40 -1 -1 1000 2", "mark 1 -1 200 -1 -1 1000 0", "mark 1 5 6 7 8 1000 1",
        "bar 1 1 1002 50 50 0",     "bar 1 2 1000 10 20 3",       "remove 1 4",
    };
    EXPECT_EQ(f.marks.log, marks);
    // Replaced, then merged: keys 10, 11, 12 and 13 in key order.
    ASSERT_EQ(c.server.variables.size(), 4u);
    EXPECT_EQ(c.server.FindVariable(10)->integer, -5);
    EXPECT_STREQ(c.server.FindVariable(11)->text.CStr(), "x");
    EXPECT_EQ(c.server.FindVariable(12)->level, 1);
    EXPECT_FLOAT_EQ(c.server.FindVariable(12)->x, 512.0f);
    EXPECT_FLOAT_EQ(c.server.FindVariable(12)->z, -512.0f);
    // A value of 2 to the 40th does not fit in 32 bits, so this fails if the variable is narrowed
    // on the way.
    EXPECT_EQ(c.server.FindVariable(13)->integer, int64_t(1) << 40);
    EXPECT_EQ(c.server.parameters[0], 100);
    EXPECT_EQ(c.server.secondParameters[0], 200);
    EXPECT_EQ(c.server.parameters[5], -1);
    EXPECT_EQ(c.server.secondParameters[5], 0xFFFFFF);
    ASSERT_NE(c.server.primaryCustomisation, nullptr);
    EXPECT_EQ(c.server.primaryCustomisation->modelIds, (std::vector<int32_t> {10, 70000}));
    EXPECT_EQ(c.server.primaryCustomisation->serial & 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Effects in the block's order: slot 1, slot 4 (cleared: nothing made), 2, 0, 3.
    const int32_t key = 1 | CharacterEffectSlots::kNonPlayerKeyBit;
    // Character 1 with the non-player bit, 65536, gives the key 65537.
    const std::string k = std::to_string(key);
    // The slot rules mark every new entity as created (the last column).
    const std::vector<std::string> effects = {k + " 12 12 5 2 1", k + " 14 0 1 0 1", k + " 15 0 2 0 1",
                                              k + " 16 0 3 0 1"};
    EXPECT_EQ(f.effects.log, effects);
    EXPECT_EQ(c.server.flagByte, 1);
    EXPECT_EQ(c.secondView, 1);
    EXPECT_EQ(c.server.setOverrideId, 99);
    // The override must also be what the character answers with, not just a stored number.
    EXPECT_EQ(c.CurrentSetId(), 99);
    EXPECT_STREQ(c.Name().CStr(), "Brakka");
    EXPECT_EQ(c.server.animationId, 0x123);
    EXPECT_EQ(c.server.animationMode, 1);
    EXPECT_EQ(c.server.secondOverride, -1);
    // Tint: hue 10, saturation 3, lightness 60 through the colour table; alpha 128 is 1.0.
    const uint32_t* table = BuildHslToRgbTable();
    ASSERT_NE(table, nullptr);
    // The index packs hue above three bits of saturation above seven bits of lightness: 10240 +
    // 384 + 60 = 10684.
    const uint32_t rgb = table[(10 << 10) | (3 << 7) | 60];
    // The table entry holds red in bits 16 to 23 and blue in the lowest eight, each scaled from
    // 0..255 to 0..1.
    EXPECT_FLOAT_EQ(c.server.tint.red, float((rgb >> 16) & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(c.server.tint.blue, float(rgb & 0xFF) / 255.0f);
    EXPECT_FLOAT_EQ(c.server.tint.alpha, 1.0f);
    EXPECT_EQ(c.server.tint.startTick, tick + 5);
    EXPECT_EQ(c.server.tint.endTick, tick + 25);
    // Icons without a definition: the record takes the lists read.
    ASSERT_NE(c.iconOverride, nullptr);
    EXPECT_EQ(c.iconOverride->spriteIds, (std::array<int32_t, 8> {1, -1, 300, -1, -1, -1, -1, 2}));
    EXPECT_EQ(c.iconOverride->frameIndices, (std::array<int32_t, 8> {0, -1, 129, -1, -1, -1, -1, -1}));
    ASSERT_NE(c.server.secondaryCustomisation, nullptr);
    // The parts' lists run in parallel with modelIds: entry 0 of each list belongs to model 5,
    // entry 1 to the second model, -1.
    const ServerModelCustomisation& look = *c.server.secondaryCustomisation;
    EXPECT_EQ(look.modelIds, (std::vector<int32_t> {5, -1}));
    ASSERT_EQ(look.partValues.size(), 2u);
    EXPECT_FLOAT_EQ(look.partValues[0], 1.5f);
    EXPECT_EQ(look.partFirst[0], (std::array<float, 3> {1, 2, 3}));
    EXPECT_EQ(look.partSecond[0], (std::array<float, 3> {4, -5, 6}));
    EXPECT_EQ(look.partColours[0], (std::vector<int32_t> {-2, 7}));
    EXPECT_EQ(look.partTextures[0], (std::vector<int32_t> {9}));
    // The second part has an entry of its own even though it has no colours, so that the indexes
    // of the lists keep matching.
    EXPECT_TRUE(look.partColours[1].empty());
    EXPECT_EQ(look.hasExtra, 1);
    EXPECT_EQ(look.extra, (std::array<uint8_t, 10> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(CharacterUpdateMessageTest, SmallBlocksDoWhatTheirRowSays)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    // A flag word with only the extension bit reads its second byte and changes nothing.
    ASSERT_EQ(f.Play("update-1-only-extension"), HandlerStatus::Handled);
    // These are the values left by the arrival, so any block read by mistake would show here.
    EXPECT_EQ(f.Npc(1)->server.value, 0);
    EXPECT_EQ(f.Npc(1)->DefinitionId(), 100);
    EXPECT_EQ(f.Npc(1)->iconOverride, nullptr);
    EXPECT_TRUE(f.Npc(1)->server.variables.empty());
    EXPECT_TRUE(f.marks.log.empty());
    // The definition -1 (0x7fff) leaves the character without one.
    ASSERT_EQ(f.Play("update-1-definition-none"), HandlerStatus::Handled);
    EXPECT_EQ(f.Npc(1)->DefinitionId(), -1);
    // Empty icons still make a record, every entry -1.
    ASSERT_EQ(f.Play("update-1-icons-empty"), HandlerStatus::Handled);
    ASSERT_NE(f.Npc(1)->iconOverride, nullptr);
    EXPECT_EQ(f.Npc(1)->iconOverride->spriteIds, (std::array<int32_t, 8> {-1, -1, -1, -1, -1, -1, -1, -1}));
    // A customisation with flag 1 frees the record and reads nothing more.
    f.Npc(1)->server.secondaryCustomisation = std::make_unique<ServerModelCustomisation>();
    // The record was put there by the line above, so the null afterwards proves a release and not
    // merely that nothing was made.
    ASSERT_EQ(f.Play("update-1-look-release"), HandlerStatus::Handled);
    EXPECT_EQ(f.Npc(1)->server.secondaryCustomisation, nullptr);
    // Colours and textures of a character whose definition has none: none are read, and the
    // body's extra bytes leave it unconsumed (still handled).
    ASSERT_EQ(f.Play("update-1-colours"), HandlerStatus::Handled);
    ASSERT_NE(f.Npc(1)->server.primaryCustomisation, nullptr);
    EXPECT_TRUE(f.Npc(1)->server.primaryCustomisation->colours.empty());
}

TEST(CharacterUpdateMessageTest, BadBodiesAreRefusedWithTheTableUnchanged)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    // Taken once, after the arrival, and compared at the very end: every refused message in this
    // test together must leave the table as it was.
    const std::string before = f.TableSnapshot();
    // Every cut of a full block, and every cut of the bit section (the first two bytes of an
    // arrival message are a whole message of their own: count 0 and too few bits for an index).
    for (const auto& [name, first] : {std::pair {"update-1-full", 1}, std::pair {"arrive-with-block", 3}}) {
        const std::vector<uint8_t>& full = Case(name).body;
        // The number paired with each name is the shortest cut tried. Every length from there to
        // one byte short of the whole body must be refused.
        for (size_t n = size_t(first); n < full.size(); ++n) {
            // The cut is copied into a buffer of exactly n bytes, so the bytes that were cut off
            // do not sit behind it in memory.
            const std::vector<uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
            ASSERT_EQ(f.Send(31, cut), HandlerStatus::Error) << name << " cut at " << n;
        }
    }
    struct Row {
        const char* message;
        int32_t width;
    };
    const Row rows[] = {
        {"arrive-two", 0},     // no coordinate width
        {"arrive-two", 33},    // wider than a read
        {"bad-slot-6", 5},     // a parameter slot past the six
        {"bad-type-4", 5},     // a variable type without a wire form, merged
        {"bad-replace-type-4", 5}, // the same, replacing the variables
        {"too-many-known", 5}, // 1,025 characters listed
        {"icon-slot-8", 5},    // 168 with slot 8
    };
    for (const Row& row : rows) {
        // The width belongs to the table and not to the message, so it is set before each row. The
        // same body that arrived above is refused at widths 0 and 33, both outside the 1 to 32
        // bits that one read takes.
        f.npcs.coordinateWidth = row.width;
        EXPECT_EQ(f.Play(row.message), HandlerStatus::Error) << row.message << " width " << row.width;
    }
    // Back to the working width, so that the sizes below are the only reason for a refusal.
    f.npcs.coordinateWidth = 5;
    // A size the caller gives that is negative or runs past the body is refused before any read.
    const std::vector<uint8_t>& walk = Case("walk-and-run").body;
    for (const int size : {-1, int(walk.size()) + 1}) {
        // This calls the table directly because the size is passed apart from the body here, which
        // lets the two disagree.
        PacketBuffer body = PacketBuffer::View(walk.data(), walk.size());
        EXPECT_EQ(f.npcs.HandleUpdateMessage(f.services, f.players.player.get(), {}, CharacterFixture::kTick, body, size),
                  HandlerStatus::Error)
            << size;
        // A position of 0 shows that the size was checked before a single byte was taken.
        EXPECT_EQ(body.Position(), 0u) << size;
    }
    EXPECT_EQ(f.TableSnapshot(), before);
    EXPECT_TRUE(f.marks.log.empty());
    EXPECT_TRUE(f.effects.log.empty());
}

TEST(CharacterUpdateMessageTest, NewCharactersWaitForTheLocalPlayersCharacter)
{
    CharacterFixture f;
    // New characters are placed relative to the local player, so without one there is no base for
    // their offsets.
    f.players.player->entity = {};
    const std::string before = f.TableSnapshot();
    // NotReady leaves the table as it was, so the same message can be played again; further down
    // it is, and succeeds.
    EXPECT_EQ(f.Play("arrive-two"), HandlerStatus::NotReady);
    EXPECT_EQ(f.TableSnapshot(), before);
    // The local player found through the player table by its index.
    SharedPtr<NonPlayerCharacter> local = NonPlayerCharacter::Create(4001);
    MovePoint at;
    at.level = 0;
    at.x = 10 * 512 + 256;
    at.z = 20 * 512 + 256;
    local->PlaceAt(at, true);
    // The record's own slot is still empty, so index 10 is the only way left to find the
    // character.
    f.players.player->playerIndex = 10;
    ASSERT_TRUE(f.playerTable.Set(10, local));
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    EXPECT_FLOAT_EQ(f.Npc(1)->targetPosition.x, 12 * 512 + 256);
}

TEST(CharacterUpdateMessageTest, TheTwoHundredAndFirstCharacterComesFromTheHeap)
{
    CharacterFixture f;
    // The count is read after the fixture made its local player, so the last check can ask for
    // exactly this number again.
    const int32_t pooledBefore = NonPlayerCharacter::PooledCount();
    ASSERT_EQ(f.Play("arrive-201"), HandlerStatus::Handled);
    EXPECT_EQ(f.npcs.Size(), 201u);
    // The table holds 201 characters while the pool count stands at its limit, so the excess came
    // from elsewhere.
    EXPECT_EQ(NonPlayerCharacter::PooledCount(), NonPlayerCharacter::kPoolBlocks);
    EXPECT_GT(NonPlayerCharacter::kPoolBlocks, pooledBefore);
    ASSERT_EQ(f.Play("remove-all"), HandlerStatus::Handled);
    EXPECT_EQ(f.npcs.Size(), 0u);
    // Back at the starting count: every pool block the message took has been returned.
    EXPECT_EQ(NonPlayerCharacter::PooledCount(), pooledBefore);
}

// Every tick a crowd is listed again with full blocks: once warmed, such a message takes nothing
// from the heap (the texts, variables, part lists and the icon record reuse what the plan and the
// character hold) and still leaves every field as the block says.
TEST(CharacterUpdateMessageTest, AWarmedMessageListingACharacterAgainWithAFullBlockAllocatesNothing)
{
    CharacterFixture f;
    // The recording sinks keep logs; without them the marks and effects are skipped.
    f.services.marks = nullptr;
    f.services.effects = nullptr;
    const Message& m = Case("arrive-with-block");
    // Calls the table directly over a view of the body, which leaves the fixture's Send and
    // whatever it does out of the measurement.
    auto send = [&f, &m] {
        PacketBuffer in = PacketBuffer::View(m.body.data(), m.body.size());
        return f.npcs.HandleUpdateMessage(f.services, f.players.player.get(), {}, CharacterFixture::kTick, in,
                                          int(m.body.size()));
    };
    // The first send creates character 3 and the second lists it again, so that buffers which grow
    // on first use have grown before the third is counted.
    ASSERT_EQ(send(), HandlerStatus::Handled);
    ASSERT_EQ(send(), HandlerStatus::Handled);
    const uint64_t before = SystemAllocator::AllocationCount();
    // The status is stored and checked only after the second count has been read, so the test's
    // own checks cannot add to the number.
    const HandlerStatus status = send();
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    ASSERT_EQ(status, HandlerStatus::Handled);
    EXPECT_EQ(allocations, 0u);
    ASSERT_NE(f.Npc(3), nullptr);
    const NonPlayerCharacter& c = *f.Npc(3);
    // Three sends of the same arrival leave one entry in the known list.
    EXPECT_EQ(f.npcs.KnownCount(), 1u);
    EXPECT_STREQ(c.overheadText.CStr(), "Hello");
    EXPECT_STREQ(c.Name().CStr(), "Brakka");
    // Still four after three messages, so the variables are not added up from one message to the
    // next.
    ASSERT_EQ(c.server.variables.size(), 4u);
    EXPECT_STREQ(c.server.FindVariable(11)->text.CStr(), "x");
    EXPECT_EQ(c.server.FindVariable(10)->integer, -5);
    EXPECT_EQ(c.server.FindVariable(13)->integer, int64_t(1) << 40);
    ASSERT_NE(c.iconOverride, nullptr);
    EXPECT_EQ(c.iconOverride->spriteIds, (std::array<int32_t, 8> {1, -1, 300, -1, -1, -1, -1, 2}));
    EXPECT_EQ(c.iconOverride->frameIndices, (std::array<int32_t, 8> {0, -1, 129, -1, -1, -1, -1, -1}));
    ASSERT_NE(c.server.secondaryCustomisation, nullptr);
    const ServerModelCustomisation& look = *c.server.secondaryCustomisation;
    ASSERT_EQ(look.partColours.size(), 2u);
    EXPECT_EQ(look.partColours[0], (std::vector<int32_t> {-2, 7}));
    // An empty list has to end up empty on reuse as well, with nothing left over from an earlier
    // message.
    EXPECT_TRUE(look.partColours[1].empty());
    ASSERT_EQ(look.partTextures.size(), 2u);
    EXPECT_EQ(look.partTextures[0], (std::vector<int32_t> {9}));
    ASSERT_NE(c.server.primaryCustomisation, nullptr);
    EXPECT_EQ(c.server.primaryCustomisation->modelIds, (std::vector<int32_t> {10, 70000}));
}

TEST(CharacterMessagesTest, IconOverridesFillTheirSlot)
{
    CharacterFixture f;
    ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
    // A character without a definition: a record with every entry -1 and fill-holes set.
    ASSERT_EQ(f.Play("icon-slot-0"), HandlerStatus::Handled);
    // The reference is held across the messages below, which all have to change this same record
    // in place; a new record would leave it dangling.
    const OverheadIconRecord& r = *f.Npc(1)->iconOverride;
    EXPECT_TRUE(r.fillHoles);
    EXPECT_EQ(r.spriteIds, (std::array<int32_t, 8> {1234, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(r.frameIndices, (std::array<int32_t, 8> {3, -1, -1, -1, -1, -1, -1, -1}));
    ASSERT_EQ(f.Play("icon-slot-7"), HandlerStatus::Handled);
    // Slot 7 is the last of the eight. The sprite id uses the full 32 bits, and a frame of -2 is
    // kept as it is, apart from the -1 of an empty entry.
    EXPECT_EQ(r.spriteIds[7], 0x12345678);
    EXPECT_EQ(r.frameIndices[7], -2);
    // Unknown keys change nothing.
    const std::string before = f.TableSnapshot();
    EXPECT_EQ(f.Play("icon-unknown"), HandlerStatus::Handled);
    EXPECT_EQ(f.TableSnapshot(), before);
    // A full icon list on a fill-holes record fills only the empty entries, then clears the flag.
    ASSERT_EQ(f.Play("update-1-full"), HandlerStatus::Handled);
    // The list read offers 1, 300 and 2 for entries 0, 2 and 7. Entries 0 and 7 are taken already
    // and keep 1234 and 0x12345678, so only the 300 goes in.
    EXPECT_EQ(r.spriteIds, (std::array<int32_t, 8> {1234, -1, 300, -1, -1, -1, -1, 0x12345678}));
    // The frames follow the same rule: entry 0 keeps 3, entry 2 takes 129 and entry 7 keeps -2.
    EXPECT_EQ(r.frameIndices, (std::array<int32_t, 8> {3, -1, 129, -1, -1, -1, -1, -2}));
    EXPECT_FALSE(r.fillHoles);
}

TEST(CharacterMessagesTest, TheLocalPlayersUpdateWaitsForItsCharacterThenIsFramed)
{
    CharacterFixture f;
    std::vector<std::string> seen;
    // The hook writes the state it receives as one line: header, position, every byte of the body,
    // then the two limits.
    f.context.localPlayerUpdate = [&seen](LocalPlayerUpdateState& state) {
        std::string bytes;
        for (size_t i = 0; i < state.body.Length(); ++i)
            bytes += std::to_string(state.body.Data()[i]) + " ";
        seen.push_back(std::to_string(state.header) + " " + std::to_string(state.position) + " " + bytes
                       + std::to_string(state.firstLimit) + " " + std::to_string(state.secondLimit));
    };
    // This reference keeps the character alive while the record's slot is empty, so that it can be
    // put back.
    const SharedPtr<Character> local = f.players.player->entity;
    f.players.player->entity = {};
    EXPECT_EQ(f.Play("local-update"), HandlerStatus::NotReady);
    // The hook must not run for a message that has to wait, or it would see the same update twice.
    EXPECT_TRUE(seen.empty());
    f.players.player->entity = local;
    EXPECT_EQ(f.Play("local-update"), HandlerStatus::Handled);
    // The first byte, 253, read as a signed byte is -3, the header. Position 1 lies just behind
    // it, and the body still includes that byte.
    EXPECT_EQ(seen, (std::vector<std::string> {"-3 1 253 1 2 3 256 2048"}));
    // The character is in place here, so the error comes from the empty body, which has no header
    // byte to read.
    EXPECT_EQ(f.Send(160, {}), HandlerStatus::Error);
}

TEST(LocalPlayerEntityTest, TheRecordsOwnCharacterComesFirstThenThePlayerTable)
{
    EntityTable table(16);
    SharedPtr<NonPlayerCharacter> inTable = NonPlayerCharacter::Create(1);
    SharedPtr<NonPlayerCharacter> own = NonPlayerCharacter::Create(2);
    ASSERT_TRUE(table.Set(3, inTable));
    LocalPlayerInfo info;
    // With neither an own character nor an index set, a table alone gives nothing.
    EXPECT_FALSE(info.PlayerEntity(&table));
    info.playerIndex = 3;
    EXPECT_EQ(info.PlayerEntity(&table).Get(), inTable.Get());
    // The index is valid but there is no table to look in: the result is empty.
    EXPECT_FALSE(info.PlayerEntity(nullptr));
    info.playerIndex = 4;
    EXPECT_FALSE(info.PlayerEntity(&table));
    info.entity = own;
    // Index 3 names a character in the table again, so both sources have an answer and the
    // record's own one must win.
    info.playerIndex = 3;
    EXPECT_EQ(info.PlayerEntity(&table).Get(), own.Get());
}

TEST(BitReaderTest, ReadsMostSignificantBitFirstAcrossBytes)
{
    const uint8_t bytes[] = {0xA5, 0x3C, 0x81};
    struct Row {
        uint64_t start;
        uint32_t n;
        uint32_t expected;
    };
    const Row rows[] = {
        {7, 1, 1},                      // the lowest bit of the first byte
        {0, 8, 0xA5},                   // a whole byte
        {4, 16, 0x53C8},                // sixteen bits from the middle of a byte: three bytes
        {0, 24, 0xA53C81},              // all three
        {1, 3, 0x2},                    // 010
    };
    for (const Row& row : rows) {
        BitReader bits(bytes, sizeof bytes, row.start);
        // For start 4 and sixteen bits, the bytes A5 3C 81 give the digits 5, 3, C and 8, so the
        // value is 0x53C8.
        EXPECT_EQ(bits.ReadBits(row.n), row.expected) << row.start << "+" << row.n;
        EXPECT_FALSE(bits.Overrun());
        // The position moves by exactly the width read, so fields can follow each other without a
        // gap.
        EXPECT_EQ(bits.BitPosition(), row.start + row.n);
    }
    // Past the end, or a width outside 1..32: 0, with the overrun flag.
    for (const uint32_t n : {0u, 33u}) {
        BitReader bits(bytes, sizeof bytes);
        EXPECT_EQ(bits.ReadBits(n), 0u);
        EXPECT_TRUE(bits.Overrun());
    }
    // Three bytes are 24 bits; five from bit 20 would need 25. The four bits that are there are
    // not returned as a partial value.
    BitReader bits(bytes, sizeof bytes, 20);
    EXPECT_EQ(bits.ReadBits(5), 0u);
    EXPECT_TRUE(bits.Overrun());
    BitReader sign(bytes, sizeof bytes);
    // The first four bits are 1010, which is 10 unsigned and 10 - 16 = -6 as a signed value.
    EXPECT_EQ(sign.ReadSigned(4), -6);
}

TEST(CodedFieldReaderTest, TheBuiltInTableAndEveryTransform)
{
    const FieldCodeTable& table = FieldCodeTable::Get();
    ASSERT_TRUE(table.Valid());
    EXPECT_EQ(table.RunStart(0x2000000), 0u);
    // The result equals the number of codes, one past the last valid index, so this flag has no
    // run of codes in the table.
    EXPECT_EQ(table.RunStart(0x40), FieldCodeTable::kCodes);
    // One code of each value: the reads over 12 34 56 78.
    std::string text = "# four codes, then the rest\ncodes 0 1 2 3";
    // Four codes and these 135 make the 139 that the text needs to be accepted; the run line is
    // added after them.
    for (int i = 0; i < 135; ++i)
        text += " 0";
    text += "\nrun 0x1 0 4\n";
    const FieldCodeTable codes = FieldCodeTable::Parse(text.c_str());
    ASSERT_TRUE(codes.Valid());
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    // Over the byte 0x12, the codes give the byte itself, the byte plus 128 (0x92), its negative
    // (0xEE) and 128 minus it (0x6E), all modulo 256.
    const uint32_t u8[4] = {0x12, 0x92, 0xEE, 0x6E};
    // Codes 0 and 1 are high byte first and low byte first. Codes 2 and 3 are the same two orders
    // with 128 added to the low byte: 0x34 becomes 0xB4 and 0x12 becomes 0x92.
    const uint32_t u16[4] = {0x1234, 0x3412, 0x12B4, 0x3492};
    // With the bytes numbered in the order they arrive, from the highest place down, the codes
    // read 1 2 3, 3 2 1, 1 3 2 and 2 1 3.
    const uint32_t u24[4] = {0x123456, 0x563412, 0x125634, 0x341256};
    // The same notation for four bytes: 1 2 3 4, 4 3 2 1, 3 4 1 2 and 2 1 4 3.
    const uint32_t u32[4] = {0x12345678, 0x78563412, 0x56781234, 0x34127856};
    for (size_t code = 0; code < 4; ++code) {
        // Each read gets a fresh view of the bytes and a cursor set to the code under test. The
        // cursor moves on by one code per field, whatever the field's width.
        auto read = [&](int width) {
            PacketBuffer body = PacketBuffer::View(bytes, sizeof bytes);
            CodedFieldReader in(body, codes);
            in.SetCursor(code);
            const uint32_t v = width == 8 ? in.ReadU8() : width == 16 ? in.ReadU16() : width == 24 ? in.ReadU24() : in.ReadU32();
            EXPECT_FALSE(body.HasError());
            EXPECT_EQ(in.Cursor(), code + 1);
            return v;
        };
        EXPECT_EQ(read(8), u8[code]) << code;
        EXPECT_EQ(read(16), u16[code]) << code;
        EXPECT_EQ(read(24), u24[code]) << code;
        EXPECT_EQ(read(32), u32[code]) << code;
    }
    // Short bodies fail the read; a broken table is refused.
    PacketBuffer shortBody = PacketBuffer::View(bytes, 3);
    CodedFieldReader in(shortBody, codes);
    // Three bytes cannot fill a field of four: the result is 0 and the error stays on the buffer,
    // where the caller has to look for it.
    EXPECT_EQ(in.ReadU32(), 0u);
    EXPECT_TRUE(shortBody.HasError());
    // Both texts have far fewer codes than the accepted one; the second also uses 4, past the 0 to
    // 3 tried above.
    EXPECT_FALSE(FieldCodeTable::Parse("codes 0 1 2").Valid());
    EXPECT_FALSE(FieldCodeTable::Parse("codes 4").Valid());
}

} // namespace

namespace {

// The first byte is a mask of slots, and each set bit brings one byte for `a` and two for `b`.
// 0x05 selects slots 0 and 2: 01 00 02 gives 1 and 2, and 03 FF FF gives 3 and -1. The mask 0x03
// needs 1 + 2 * 3 = 7 bytes, so the last row with 6 fails, and even its complete first slot is
// left empty.
TEST(CharacterPairSlotsTest, FlagsSelectTheSlotsAndShortBlocksLeaveAllEmpty)
{
    struct Row {
        std::vector<uint8_t> block;
        bool ok;
        std::array<int32_t, 8> a;
        std::array<int32_t, 8> b;
    };
    const std::array<int32_t, 8> none {-1, -1, -1, -1, -1, -1, -1, -1};
    const Row rows[] = {
        {{0x05, 0x01, 0x00, 0x02, 0x03, 0xFF, 0xFF}, true, {1, -1, 3, -1, -1, -1, -1, -1}, {2, -1, -1, -1, -1, -1, -1, -1}},
        {{}, true, none, none},
        {{0x00}, true, none, none},
        {{0x80, 0x07, 0x12, 0x34}, true, {-1, -1, -1, -1, -1, -1, -1, 7}, {-1, -1, -1, -1, -1, -1, -1, 0x1234}},
        {{0x03, 0x01, 0x00, 0x02, 0x03, 0xFF}, false, none, none},
    };
    for (const Row& row : rows) {
        CharacterPairSlots slots;
        // Old values of 9 would show up in any slot that the decoder failed to reset.
        slots.a.fill(9);
        EXPECT_EQ(Character::DecodePairBlock(row.block.data(), row.block.size(), slots), row.ok);
        EXPECT_EQ(slots.a, row.a);
        EXPECT_EQ(slots.b, row.b);
    }
}

} // namespace

// Message 118 strips every character of its effects while the tables keep them: the players of
// the local list first, then the known list, whose walk ends at the first listed character gone.
TEST(CharacterUpdateMessageTest, TheCharacterResetStripsTheCharactersOfBothWalks)
{
    struct Case {
        const char* name;
        bool firstListedGone; // NPC 1 leaves the table before the reset
        bool secondKeepsEffect;
    };
    // In the second row NPC 2 is still in the table, but the entry before it in the known list has
    // no character, so the walk never gets to it.
    const Case cases[] = {
        {"every character listed", false, false},
        {"the walk ends at a gone character", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterFixture f;
        ASSERT_EQ(f.Play("arrive-two"), HandlerStatus::Handled);
        ASSERT_EQ(f.npcs.KnownCount(), 2u);
        // The order of the list matters: NPC 1 has to be first for its absence to cut off NPC 2.
        ASSERT_EQ(f.npcs.Known(0), 1);
        SharedPtr<NonPlayerCharacter> player = NonPlayerCharacter::Create(7);
        SharedPtr<NonPlayerCharacter> unlisted = NonPlayerCharacter::Create(8);
        ASSERT_TRUE(f.playerTable.Set(7, player));
        // The lists are rebuilt between the two insertions, so player 7 is in the local list and
        // player 8 is only in the table.
        f.playerTable.RebuildLists();
        ASSERT_TRUE(f.playerTable.Set(8, unlisted));
        for (Character* character : {static_cast<Character*>(f.Npc(1)), static_cast<Character*>(f.Npc(2)),
                                     static_cast<Character*>(player.Get()), static_cast<Character*>(unlisted.Get())}) {
            // A new request for each character, since making an effect writes the created flags
            // into it.
            EffectRequest request;
            request.effectId = 30;
            ASSERT_TRUE(character->SetEffectSlot(2, {}, request, f.effects));
            ASSERT_NE(character->Effects().Slot(2), nullptr);
        }
        // Holds NPC 1 beyond its removal from the table, so that its slots can still be read
        // below.
        SharedPtr<Character> first = f.npcs.Find(1);
        if (c.firstListedGone) {
            ASSERT_TRUE(f.npcs.Remove(1));
        }

        ASSERT_EQ(f.Send(118, {}), HandlerStatus::Handled);
        EXPECT_EQ(player->Effects().Slot(2), nullptr);
        // Being in the player table is not enough: a player outside the local list keeps its
        // effect.
        EXPECT_NE(unlisted->Effects().Slot(2), nullptr);
        // Once out of the table, NPC 1 is not found by the walk and keeps its effect; otherwise it
        // loses it.
        EXPECT_EQ(first->Effects().Slot(2) != nullptr, c.firstListedGone);
        ASSERT_NE(f.Npc(2), nullptr);
        EXPECT_EQ(f.Npc(2)->Effects().Slot(2) != nullptr, c.secondKeepsEffect);
        // The known list still has two entries, even when the first names a character that is
        // gone: the reset does not tidy it.
        EXPECT_EQ(f.npcs.KnownCount(), 2u);
        EXPECT_EQ(f.playerTable.Slot(7).Get(), player.Get());
    }
}

TEST(CharacterUpdateMessageTest, TheCharacterResetWithoutTablesChangesNothing)
{
    // The plain fixture is used, without the character tables that CharacterFixture connects, so
    // the message finds nothing to walk and still counts as handled.
    HandlerFixture f;
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(118, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}
