// The tile messages of a zone over a scene: items joining and leaving the stacks of tiles, the
// zone clear, tile effects, light fades and projectiles, as the server sends them.

#include "HandlerFixture.h"
#include "../scene/GroundSceneFixture.h"
#include "../scene/WorldEntityTestSupport.h"

#include "core/HeapShared.h"
#include "definitions/SceneryDefinition.h"
#include "handlers/EffectController.h"
#include "handlers/PathEffectList.h"
#include "handlers/TileEffectMessages.h"
#include "scene/ItemStackEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PointLight.h"
#include "scene/TileEntityRegistry.h"
#include "scene/square/SceneryPlacement.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Stack services with fixed answers. Only the traits in items vary by test; models are reported as
// not found, so stacks work here without any archive.
class ItemValues final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override
    {
        // An id that is not in the map returns false and leaves out untouched, which is the case
        // for tests that never fill items.
        const auto found = items.find(itemId);
        if (found == items.end())
            return false;
        out = found->second;
        return true;
    }
    uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    ArchiveStatus RequestItemModel(int32_t, int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }

    std::map<int32_t, ItemStackTraits> items;
};

// Object definitions by id: Ready, or Pending for the ids listed as loading.
class ObjectDefinitions final : public SceneryDefinitionLookup {
public:
    ArchiveStatus Find(int32_t id, SharedPtr<SceneryDefinition>& out) override
    {
        // Counted before any return, so Pending and NotFound answers count too. The preload test
        // relies on this total.
        ++lookups;
        if (id == loadingId)
            return ArchiveStatus::Pending;
        const auto found = definitions.find(id);
        if (found == definitions.end())
            return ArchiveStatus::NotFound;
        out = found->second;
        return ArchiveStatus::Ready;
    }

    std::map<int32_t, SharedPtr<SceneryDefinition>> definitions;
    int32_t loadingId = -1;
    int32_t lookups = 0;
};

// One scene with a HandlerFixture whose context points at the members below. A test sends raw
// bodies through f and then reads stacks, placements, effects or lights directly, so these members
// must outlive every send.
class ZoneTileMessagesTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        f = std::make_unique<HandlerFixture>();
        stacks = std::make_unique<TileEntityRegistry>(&manager, &services);
        // Both ends of the range are inclusive: a stack at x = 130 is kept and one at 131 is
        // dropped.
        stacks->minX = 0;
        stacks->maxX = 130;
        stacks->minZ = 0;
        stacks->maxZ = 130;
        f->context.tileStacks = stacks.get();
        f->context.placements = &placements;
        f->context.scenes = &manager;
        f->context.effects = &effects;
        // Reads the member at each call, so a test can set tick after SetUp and the next message
        // sees it.
        f->context.tickCount = [this] { return tick; };
        // Level 0, x 64, z 96. Item, effect and projectile messages carry only offsets within a
        // zone, so the expected tiles in the tests are these numbers plus the offset.
        f->context.zoneBase = {0, 64, 96};
    }
    void TearDown() override
    {
        // Effects hang from nodes of the scene and the stacks refer to the manager, so both are
        // dropped before the base class takes the scene down.
        effects.Clear();
        stacks.reset();
        f.reset();
        OneSceneFixture::TearDown();
    }

    // "id x count" of the stack at the tile, in order; "-" without a stack.
    std::string Stack(int32_t level, int32_t x, int32_t z) const
    {
        // A missing stack gives "-", while a stack left without entries would give an empty
        // string. The tests can therefore tell a removed stack from an emptied one.
        ItemStackEntity* stack = stacks->Find({level, x, z});
        if (stack == nullptr)
            return "-";
        std::ostringstream o;
        for (const ItemStackEntry& e : stack->Entries())
            o << e.itemId << 'x' << e.amount << ' ';
        return o.str();
    }

    // A light of the scene's table with a light id and base colour.
    SharedPtr<PointLightEntity> AddLight(uint64_t key, int32_t lightId, uint32_t colour)
    {
        // The light is stored in the scene's table under key, but the fade messages find it by the
        // record's signedValue. The current colour and intensity differ from the record's colour
        // and from the targets, so a test can see which one a fade starts from or goes to.
        auto record = MakeHeapShared<PointLightRecord>();
        record->colour = colour;
        record->signedValue = lightId;
        auto light = MakeHeapShared<PointLightEntity>(Node(), scene, record, key, false);
        light->colour = 0x11223344;
        light->intensity = 0.5f;
        scene->pointLights.FindOrInsert(key).iterator->value = SharedPtr<SceneEntity>(light);
        return light;
    }

    std::unique_ptr<HandlerFixture> f;
    ItemValues services;
    std::unique_ptr<TileEntityRegistry> stacks;
    PlacementChangeQueue placements {nullptr};
    EffectController effects {nullptr};
    int32_t tick = 1000;
};

} // namespace

// Covers the two messages that add an item. 105 carries an owner index and is ignored when that is
// the local player's; 117 has no owner. Equal items are not merged: the second 258x259 becomes an
// entry of its own.
TEST_F(ZoneTileMessagesTest, ItemMessagesDecodeTheirFieldsAndSkipTheLocalPlayersDrops)
{
    // 105: owner 5, position 0 (stored negated), id 0x01 | 0x82 - 128, count 0x83 - 128 | 0x01.
    ASSERT_EQ(f->Send(105, {0x00, 0x05, 0x00, 0x01, 0x82, 0x83, 0x01}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "258x259 ");
    // 117: id 0x0102, count 0x0103 little-endian, position 128 - 0x80 = 0.
    ASSERT_EQ(f->Send(117, {0x01, 0x02, 0x03, 0x01, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "258x259 258x259 ");
    // Position 0x21 as 117 stores it: x + 2, z + 1.
    ASSERT_EQ(f->Send(117, {0x00, 0x07, 0x01, 0x00, uint8_t(128 - 0x21)}), HandlerStatus::Handled);
    // The high half of the position byte is the x offset and the low half the z offset: 0x21 gives
    // 64 + 2 and 96 + 1.
    EXPECT_EQ(Stack(0, 66, 97), "7x1 ");
    f->players.player->playerIndex = 5;
    // Decodes to item 9 with count 1, so a third entry "9x1" would show up if the owner were not
    // compared.
    ASSERT_EQ(f->Send(105, {0x00, 0x05, 0x00, 0x00, 0x89, 0x81, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "258x259 258x259 ") << "the local player's own drop";
}

TEST_F(ZoneTileMessagesTest, ItemsOrderByWorthAndOnePastTheAreaIsDropped)
{
    // The second trait decides whether the count matters. Item 1 has it false and is worth 100
    // whatever its count; item 2 has it true and is worth 30 times its count plus one.
    services.items[1] = {100, false, false, false};
    services.items[2] = {30, true, false, false};
    ASSERT_EQ(f->Send(117, {0x00, 0x01, 0x01, 0x00, 0x80}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(117, {0x00, 0x02, 0x04, 0x00, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "2x4 1x1 ") << "30 x (4 + 1) = 150 before 100";
    // A new count orders the stack again.
    ASSERT_EQ(f->Send(68, {0x00, 0x00, 0x02, 0x00, 0x04, 0x00, 0x01}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "1x1 2x1 ") << "30 x (1 + 1) = 60 after 100";
    f->context.zoneBase = {0, 128, 8};
    // Position 0x20 is x + 2, so the item lands on 128 + 2 = 130; the 0x30 further down is x + 3
    // and lands on 131.
    ASSERT_EQ(f->Send(117, {0x00, 0x01, 0x01, 0x00, uint8_t(128 - 0x20)}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 130, 8), "1x1 ") << "on the upper bound";
    ASSERT_EQ(f->Send(117, {0x00, 0x01, 0x01, 0x00, uint8_t(128 - 0x30)}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 131, 8), "-") << "one past it";
    // The region kind is held by the world and by the registry, and the test sets both so that
    // they agree. With kind 7 the same message that was dropped above adds its item.
    f->context.world.regionKind = 7;
    stacks->regionKind = 7;
    ASSERT_EQ(f->Send(117, {0x00, 0x01, 0x01, 0x00, uint8_t(128 - 0x30)}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 131, 8), "1x1 ") << "kind 7 keeps it";
}

TEST_F(ZoneTileMessagesTest, CountChangesAndRemovalsEditTheStack)
{
    // Builds the entries 5, 6, 5 with count 2 each, so that a change to all matches can be told
    // from a change to the first one.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(f->Send(117, {0x00, uint8_t(i == 1 ? 6 : 5), 0x02, 0x00, 0x80}), HandlerStatus::Handled);
    // Message 68 holds the position, the id, the old count and the new count, the last three as
    // big-endian 16-bit values. An entry must match both id and old count to change.
    ASSERT_EQ(f->Send(68, {0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x09}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "5x9 6x2 5x9 ") << "both matching entries change";
    ASSERT_EQ(f->Send(68, {0x00, 0x00, 0x06, 0x00, 0x03, 0x00, 0x09}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "5x9 6x2 5x9 ") << "no entry with the old count";
    // Unlike a count change, a removal takes only one entry, the first with the id, so the second
    // 5x9 stays until the message comes again.
    ASSERT_EQ(f->Send(98, {0x00, 0x05, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "6x2 5x9 ");
    ASSERT_EQ(f->Send(98, {0x00, 0x05, 0x80}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(98, {0x00, 0x06, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(Stack(0, 64, 96), "-") << "the emptied stack goes";
    EXPECT_EQ(f->Send(98, {0x00, 0x06, 0x80}), HandlerStatus::Handled) << "no stack: nothing";
}

TEST_F(ZoneTileMessagesTest, AZoneClearTakesItsStacksAndPlacementsAndKeepsTheNeighbours)
{
    // Stacks in the zone at (64, 96), one level up and at x + 8.
    ItemStackEntity::Add(*stacks, {0, 64, 96}, 1, 1);
    // The far corner of the zone: it is 8 x 8 tiles and covers x 64 to 71 and z 96 to 103. The
    // stack at x = 72 below is the first tile of the neighbour.
    ItemStackEntity::Add(*stacks, {0, 71, 103}, 1, 1);
    ItemStackEntity::Add(*stacks, {1, 64, 96}, 1, 1);
    ItemStackEntity::Add(*stacks, {0, 72, 96}, 1, 1);
    ObjectPlacement placement;
    placement.shape = 10;
    // The test keeps its own pointers to these two records, so their ids can still be read after
    // the queue has let go of the cleared one.
    SharedPtr<PlacementRecord> inZone = PlacementRecord::CreatePooled(2, 1, -1, {0, 70, 100}, placement, 0);
    SharedPtr<PlacementRecord> nextZone = PlacementRecord::CreatePooled(2, 2, -1, {0, 72, 100}, placement, 0);
    placements.applied.emplace(PlacementChangeQueue::KeyOf(*inZone), inZone);
    placements.applied.emplace(PlacementChangeQueue::KeyOf(*nextZone), nextZone);
    // Changes still waiting must be cleared as well as applied ones. Ids 3 and 4 wait on the same
    // x and z and differ only in level, so only the level can save id 4.
    placements.Queue(PlacementRecord::CreatePooled(2, 3, -1, {0, 65, 97}, placement, 0));
    placements.Queue(PlacementRecord::CreatePooled(2, 4, -1, {1, 65, 97}, placement, 0));
    // The clear counts from the scene base, not from the current zone base: 80 - 2 * 8 = 64.
    f->context.world.sceneBaseX = 80;
    f->context.world.sceneBaseZ = 96;
    // dx = -(0x02) = -2 zones, dz = 0, level 128 - 0x80 = 0.
    ASSERT_EQ(f->Send(56, {0x02, 0x00, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(f->context.zoneBase, (ZoneBase {0, 64, 96}));
    EXPECT_EQ(Stack(0, 64, 96), "-");
    EXPECT_EQ(Stack(0, 71, 103), "-");
    EXPECT_EQ(Stack(1, 64, 96), "1x1 ");
    EXPECT_EQ(Stack(0, 72, 96), "1x1 ");
    EXPECT_EQ(placements.applied.size(), 1u);
    // The record was made with id 1. Clearing the zone sets it to -1 besides taking it out of
    // applied, while the neighbour keeps id 2.
    EXPECT_EQ(inZone->objectId, -1);
    EXPECT_EQ(nextZone->objectId, 2);
    ASSERT_EQ(placements.pending.size(), 1u);
    EXPECT_EQ(placements.pending[0]->objectId, 4);
}

TEST_F(ZoneTileMessagesTest, TheZoneClearReadsItsOffsetsAndLevelAsSent)
{
    f->context.world.sceneBaseX = 2000;
    f->context.world.sceneBaseZ = 3000;
    // 0x80 is the edge of the signed range: negated it is still -128 zones, or -1024 tiles. The
    // level byte 0x00 gives 128 - 0 = 128, which is stored as it is and not limited to the levels
    // of a scene.
    ASSERT_EQ(f->Send(56, {0x80, 0x00, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(f->context.zoneBase, (ZoneBase {128, 2000 - 1024, 3000}));
    ASSERT_EQ(f->Send(56, {0x00, 0xFF, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(f->context.zoneBase, (ZoneBase {0, 2000, 3000 - 8}));
    EXPECT_EQ(f->Send(56, {0x00, 0x00}), HandlerStatus::Error);
}

TEST_F(ZoneTileMessagesTest, TileEffectsStandAtTheCentreAndGoTogether)
{
    tick = 55;
    // Effect 7 at zone tile (1, 2), 40 above the ground, 3 ticks late, direction 2 (pi / 2).
    ASSERT_EQ(f->Send(121, {0x12, 0x00, 0x07, 0x00, 0x28, 0x00, 0x03, 0x02, 0xEE, 0xEE, 0xEE}), HandlerStatus::Handled);
    // Shares the tile of effect 7, while the next message uses position 0x13, one tile further in
    // z. The removal below has to tell the two tiles apart.
    ASSERT_EQ(f->Send(121, {0x12, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(121, {0x13, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0}), HandlerStatus::Handled);
    ASSERT_EQ(effects.Size(), 3u);
    // Effect 7 was sent first and stands at index 2, so the list has later effects in front of
    // earlier ones.
    const EffectEntity* newest = effects.Effects()[2];
    EXPECT_EQ(newest->EffectId(), 7);
    // The delay is kept as sent and not added to the tick, which would give 55 + 3 = 58.
    EXPECT_EQ(newest->StartValue(), 3);
    EXPECT_EQ(newest->Node()->localPosition.x, float(65 * 512 + 256));
    EXPECT_EQ(newest->Node()->localPosition.z, float(98 * 512 + 256));
    EXPECT_EQ(newest->Node()->localPosition.y, 40.0f) << "no ground yet: height 0";
    EXPECT_EQ(newest->Node()->parent, scene->Root());
    // 0xFFFF removes both effects of the centre and keeps the one of the next tile.
    ASSERT_EQ(f->Send(121, {0x12, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), HandlerStatus::Handled);
    ASSERT_EQ(effects.Size(), 1u);
    EXPECT_EQ(effects.Effects()[0]->EffectId(), 9);
    // A removal that matches no effect is still a handled message and leaves the other tile alone.
    ASSERT_EQ(f->Send(121, {0x12, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), HandlerStatus::Handled);
    EXPECT_EQ(effects.Size(), 1u);
    // One byte short of the full 11. The last three bytes have no visible effect on the result,
    // yet the body must contain them.
    EXPECT_EQ(f->Send(121, {0x12, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0}), HandlerStatus::Error);
}

// The ground under a tile effect is that of the level above only where level 1's flags carry the
// bridge bit (2) and the zone's level is 2 or less; otherwise it is the zone's level's own.
TEST_F(ZoneTileMessagesTest, ATileEffectStandsOnTheLevelAboveOnlyUnderABridge)
{
    // Each level gets a flat height grid, so the height does not depend on where in the tile it is
    // read. That is why the corner can be sampled below although the effect stands at the centre.
    // The grids are 66 wide with a border cell on each side: 65 - 64 + 1 = 2 and 98 - 64 + 1 = 35.
    MapSquare& square = FlatGroundSquare(scene, 1, 1, 0);
    for (int32_t level = 0; level < 4; ++level)
        square.terrain->heightGrids[size_t(level)] =
            MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -100 - 200 * level));
    // Zone tile (1, 2) is tile (65, 98): row 2, column 35 of the square's grids.
    int32_t ground[4] = {};
    for (int32_t level = 0; level < 4; ++level)
        ASSERT_EQ(scene->GetGroundHeight(ground[level], level, 65 * 512, 98 * 512, 0, 0), ArchiveStatus::Ready);
    // If two neighbouring levels had the same height, choosing the wrong one would go unnoticed.
    ASSERT_NE(ground[0], ground[1]);
    ASSERT_NE(ground[2], ground[3]);
    struct Case {
        int32_t zoneLevel;
        uint8_t flags;
        int32_t groundLevel;
    };
    // Flags 2, 3 and 6 contain bit 2, while 1 and 4 do not. Level 2 is the highest that can move
    // up, to level 3; level 3 keeps its own ground even with the bit set.
    const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {0, 4, 0}, {0, 2, 1}, {0, 3, 1}, {0, 6, 1},
                          {2, 2, 3}, {2, 1, 2}, {3, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.zoneLevel) + " flags " + std::to_string(c.flags));
        f->context.zoneBase.level = c.zoneLevel;
        (*square.terrain->tileFlagGrids[1])[2][35] = c.flags;
        // Leaves the effect of this case alone in the list, so index 0 cannot be one from an
        // earlier level or flag.
        effects.Clear();
        ASSERT_EQ(f->Send(121, {0x12, 0x00, 0x07, 0x00, 0x28, 0x00, 0x00, 0x00, 0, 0, 0}), HandlerStatus::Handled);
        ASSERT_EQ(effects.Size(), 1u);
        EXPECT_EQ(effects.Effects()[0]->Node()->localPosition.y, float(40 + ground[c.groundLevel]));
    }
}

TEST_F(ZoneTileMessagesTest, LoggedSpotEffectsExpireAfterThreeMinutesAndReturnAfterARebuild)
{
    PositionedEffectRequest logged;
    logged.effectId = 7;
    logged.startDelay = 2;
    logged.log = 1;
    effects.SpawnAtPosition(scene, {1000, 40, 2000, 0.5f, 0}, logged);
    PositionedEffectRequest unlogged;
    unlogged.effectId = 8;
    effects.SpawnAtPosition(scene, {3000, 0, 3000, 0.0f, 0}, unlogged);
    ASSERT_EQ(effects.Log().size(), 1u);
    // Time is passed into Tick, so every later moment is given relative to this stamp and the test
    // never waits.
    const int64_t stamp = effects.Log()[0].seconds;

    // 180 s later the entry is still there; the ticks spawn nothing of their own.
    effects.Tick(1, stamp + 180, scene);
    // The limit is inclusive: an entry exactly 180 s old is kept, and one of 181 s is dropped.
    EXPECT_EQ(effects.Log().size(), 1u);
    EXPECT_EQ(effects.Size(), 2u);

    // The rebuild keeps the log while the effects go, then the next tick makes the logged one again.
    effects.logState = EffectController::LogState::KeepLog;
    // With KeepLog set, clearing deletes the effects but leaves the entries. Their effect pointer
    // has to become null, because the object it named is gone.
    effects.Clear();
    EXPECT_EQ(effects.Size(), 0u);
    ASSERT_EQ(effects.Log().size(), 1u);
    EXPECT_EQ(effects.Log()[0].effect, nullptr);
    effects.logState = EffectController::LogState::Respawn;
    // Only the logged effect returns; effect 8 was never in the log. The replay also renews the
    // time stamp and sets the state back to Steady, without which each further tick would make
    // another copy.
    effects.Tick(2, stamp + 100, scene);
    ASSERT_EQ(effects.Size(), 1u);
    const EffectEntity* again = effects.Effects()[0];
    EXPECT_EQ(again->EffectId(), 7);
    EXPECT_EQ(again->Node()->localPosition.x, 1000.0f);
    EXPECT_EQ(again->Node()->localPosition.z, 2000.0f);
    EXPECT_EQ(again->Node()->parent, scene->Root());
    EXPECT_EQ(effects.Log()[0].effect, again);
    EXPECT_EQ(effects.Log()[0].seconds, stamp + 100);
    EXPECT_EQ(effects.logState, EffectController::LogState::Steady);
    effects.Tick(3, stamp + 101, scene);
    EXPECT_EQ(effects.Size(), 1u) << "made once";

    // 181 s after the new stamp the entry is forgotten; the live effect stays.
    effects.Tick(4, stamp + 100 + 181, scene);
    // Age counts from the renewed stamp. Forgetting an entry only stops later replays and does not
    // delete the effect it describes.
    EXPECT_TRUE(effects.Log().empty());
    EXPECT_EQ(effects.Size(), 1u);
}

TEST_F(ZoneTileMessagesTest, TileEffectFromAMessageIsMadeOnceAcrossWorldTicks)
{
    ASSERT_EQ(f->Send(121, {0x12, 0x00, 0x07, 0x00, 0x28, 0x00, 0x03, 0x02, 0xEE, 0xEE, 0xEE}), HandlerStatus::Handled);
    ASSERT_EQ(effects.Size(), 1u);
    const int64_t now = EffectController::NowSeconds();
    // Starts at the current time and moves on one second per tick, far below the expiry limit, so
    // the count can only change if a tick wrongly repeats the effect.
    for (int32_t t = 0; t < 5; ++t)
        effects.Tick(t, now + t, scene);
    ASSERT_EQ(effects.Size(), 1u);
    EXPECT_EQ(effects.Effects()[0]->EffectId(), 7);
}

TEST_F(ZoneTileMessagesTest, RespawnWithoutASceneForgetsTheLog)
{
    PositionedEffectRequest logged;
    logged.effectId = 7;
    logged.log = 1;
    effects.SpawnAtPosition(scene, {1000, 0, 2000, 0.0f, 0}, logged);
    effects.logState = EffectController::LogState::KeepLog;
    effects.Clear();
    ASSERT_EQ(effects.Log().size(), 1u);
    effects.logState = EffectController::LogState::Respawn;
    // With no scene there is nowhere to put the effect. The log is dropped rather than held for a
    // later scene, so a stale effect cannot turn up there.
    effects.Tick(1, EffectController::NowSeconds(), SceneRef());
    EXPECT_TRUE(effects.Log().empty());
    EXPECT_EQ(effects.Size(), 0u);
    // A steady clear drops the log with the effects.
    effects.SpawnAtPosition(scene, {1000, 0, 2000, 0.0f, 0}, logged);
    effects.Clear();
    EXPECT_TRUE(effects.Log().empty());
}

// A mode change clears the spot effects as Clear does; a log kept for a world rebuild turns to
// replaying only when the game is entered from another mode, and the next tick makes the logged
// effect again.
TEST_F(ZoneTileMessagesTest, AModeChangeClearsTheSpotEffectsAndAKeptLogWaitsForTheGame)
{
    using State = EffectController::LogState;
    struct Case {
        State state;
        int32_t oldMode;
        int32_t newMode;
        State after;
        bool logKept;
    };
    // Mode 30 is the game. Only KeepLog combined with 37 to 30 moves on to Respawn; 30 to 30 does
    // not count as entering. In Steady the log goes with the effects whatever the modes are.
    const Case cases[] = {
        { State::Steady, 30, 30, State::Steady, false },   { State::Steady, 37, 30, State::Steady, false },
        { State::KeepLog, 30, 30, State::KeepLog, true },  { State::KeepLog, 30, 37, State::KeepLog, true },
        { State::KeepLog, 37, 30, State::Respawn, true },  { State::Respawn, 37, 30, State::Respawn, true },
    };
    PositionedEffectRequest logged;
    logged.effectId = 7;
    logged.log = 1;
    for (const Case& c : cases) {
        // The state must be Steady before Clear, or the entry kept by the previous case would
        // survive and the log would hold two. The tested state is set only after the new effect is
        // logged.
        effects.logState = State::Steady;
        effects.Clear();
        effects.SpawnAtPosition(scene, {1000, 0, 2000, 0.0f, 0}, logged);
        effects.logState = c.state;
        effects.OnAppModeChange(c.oldMode, c.newMode);
        EXPECT_EQ(effects.Size(), 0u) << c.oldMode << " -> " << c.newMode;
        EXPECT_EQ(effects.logState, c.after) << int32_t(c.state) << ": " << c.oldMode << " -> " << c.newMode;
        EXPECT_EQ(effects.Log().size(), c.logKept ? 1u : 0u) << int32_t(c.state) << ": " << c.oldMode << " -> " << c.newMode;
    }

    // A rebuild: the log is kept through the loading mode and the game's return replays it.
    effects.logState = State::Steady;
    effects.Clear();
    effects.SpawnAtPosition(scene, {1000, 0, 2000, 0.0f, 0}, logged);
    effects.logState = State::KeepLog;
    // This first change deletes the live effect and keeps its entry. The second turns the state to
    // Respawn, and only the tick after it makes the effect.
    effects.OnAppModeChange(30, 37);
    effects.OnAppModeChange(37, 30);
    effects.Tick(1, EffectController::NowSeconds(), scene);
    ASSERT_EQ(effects.Size(), 1u);
    EXPECT_EQ(effects.Effects()[0]->EffectId(), 7);
    EXPECT_EQ(effects.logState, State::Steady);
}

TEST_F(ZoneTileMessagesTest, LightFadesSetTheirTransitionsFromTheCurrentValues)
{
    // Ids 0x0105 and 0x0106 differ by one, so a fade that compared only part of the id or hit
    // every light would show on the third light.
    const SharedPtr<PointLightEntity> lights[] = {AddLight(1, 0x0105, 0xFF00FF00), AddLight(2, -1, 0xFF0000FF),
                                                  AddLight(3, 0x0106, 0xFFFFFFFF)};
    PointLightEntity& a = *lights[0];
    PointLightEntity& b = *lights[1];
    PointLightEntity& other = *lights[2];
    tick = 500;
    struct Case {
        uint8_t intensity;
        float factor;
        uint16_t ms;
        uint32_t ticks;
    };
    // The intensity byte is in hundredths, so 254 gives 2.54, except that 255 stands for 1.0.
    // Durations become ticks of 20 ms rounded up: 21 ms takes 2 ticks, 1 ms takes 1 and 0 ms takes
    // none.
    for (const Case& c : {Case {254, 2.54f, 21, 2}, Case {255, 1.0f, 20, 1}, Case {100, 1.0f, 1, 1}, Case {0, 0.0f, 0, 0}}) {
        // Set again for each case, because the start value is taken from the light's current
        // intensity when the message arrives.
        a.intensity = 0.75f;
        ASSERT_EQ(f->Send(158, {c.intensity, 0x01, 0x05, uint8_t(c.ms >> 8), uint8_t(c.ms)}), HandlerStatus::Handled);
        EXPECT_FLOAT_EQ(a.targetIntensity, c.factor) << int(c.intensity);
        EXPECT_EQ(a.startIntensity, 0.75f);
        EXPECT_EQ(a.intensityStartTick, 500u);
        EXPECT_EQ(a.intensityEndTick, 500u + c.ticks) << c.ms;
        EXPECT_EQ(a.intensityTick, 500u);
    }
    EXPECT_EQ(other.targetIntensity, 1.0f) << "another light id";
    ASSERT_EQ(f->Send(158, {50, 0xFF, 0xFF, 0x00, 0x00}), HandlerStatus::Handled);
    EXPECT_FLOAT_EQ(b.targetIntensity, 0.5f) << "0xFFFF is the light id -1";
    // 171: id 0x85 - 128 = 0x05 | 0x01 << 8, duration 0x00 << 8 | 0x94 - 128 = 20 ms, base colour.
    a.targetColour = 0x12345678;
    // A colour of all ones is not used as a colour but selects the one in the light's record, here
    // 0xFF00FF00. The fade starts from the current colour 0x11223344, and 20 ms is one tick: 500 +
    // 1.
    ASSERT_EQ(f->Send(171, {0x85, 0x01, 0x00, 0x94, 0xFF, 0xFF, 0xFF, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(a.targetColour, 0xFF00FF00u);
    EXPECT_EQ(a.startColour, 0x11223344u);
    EXPECT_EQ(a.colourEndTick, 501u);
    // The duration's low byte is stored plus 128, so 0x80 means 0 ms. The four colour bytes are
    // read in the order sent, giving 0x80402010.
    ASSERT_EQ(f->Send(171, {0x85, 0x01, 0x00, 0x80, 0x80, 0x40, 0x20, 0x10}), HandlerStatus::Handled);
    EXPECT_EQ(a.targetColour, 0x80402010u);
    EXPECT_EQ(a.colourEndTick, 500u) << "0 ms ends at once";
    EXPECT_EQ(other.targetColour, 0xFFFFFFFFu);
}

TEST_F(ZoneTileMessagesTest, WithoutACurrentSceneEffectsAndFadesChangeNothing)
{
    const SharedPtr<PointLightEntity> light = AddLight(1, 5, 0xFF00FF00);
    PointLightEntity& a = *light;
    // The test's own pointer keeps the light readable after the scenes go. The fades below name id
    // 5, which this light has, so only the missing scene can keep them from changing it.
    manager.ResetScenes();
    ASSERT_EQ(f->Send(121, {0x12, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(158, {50, 0x00, 0x05, 0x00, 0x00}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(171, {0x85, 0x00, 0x00, 0x80, 0, 0, 0, 0}), HandlerStatus::Handled);
    EXPECT_EQ(effects.Size(), 0u);
    EXPECT_EQ(a.targetIntensity, 1.0f);
    EXPECT_EQ(a.targetColour, 0xFF00FF00u);
}

TEST_F(ZoneTileMessagesTest, ProjectilesLaunchBetweenHalfTilesOrTileCentres)
{
    PathEffectList list(nullptr);
    f->context.pathEffects = &list;
    // 163: start (3, 4) half tiles, flags 3, d (-1, 2), value 1 0x010203, value 2 0x040506,
    // effect 0x0007, M 5 (x 4 with flag bit 1), O 6, start 0x0010, end 0x0020, angle 255, G 9.
    ASSERT_EQ(f->Send(163, {0x34, 0x03, 0xFF, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x07, 5, 6, 0x00, 0x10,
                            0x00, 0x20, 0xFF, 0x00, 0x09}),
              HandlerStatus::Handled);
    // 123: start tile (2, 3) with the flag, d (1, -1), value 2 0x000102, effect 8, M 2, O 3.
    ASSERT_EQ(f->Send(123, {0x80 | 2 << 3 | 3, 0x01, 0xFF, 0x00, 0x01, 0x02, 0x00, 0x08, 2, 3, 0x00, 0x01, 0x00, 0x02,
                            0x40, 0x00, 0x01, 0xAA, 0xBB, 0xCC}),
              HandlerStatus::Handled);
    // A full body of 21 bytes, all zero but for the effect id at offsets 10 and 11, so nothing
    // except the id 0xFFFF can stop the launch.
    std::vector<uint8_t> none(21, 0);
    none[10] = 0xFF;
    none[11] = 0xFF;
    ASSERT_EQ(f->Send(163, none), HandlerStatus::Handled) << "effect 65,535 launches nothing";
    // These are in the order sent, unlike the tile effects, so index 0 is message 163 and index 1
    // is message 123.
    const std::vector<PathEffect*> launched = list.Effects();
    ASSERT_EQ(launched.size(), 2u);
    const PathEffectArguments& a = launched[0]->Values();
    EXPECT_EQ(a.effectId, 7);
    EXPECT_EQ(a.source, 0x010203);
    EXPECT_EQ(a.target, 0x040506);
    EXPECT_EQ(a.followsGround, 1);
    // 5 * 4 = 20, because the flag bit applies to the start height alone. The end height is scaled
    // by 16, 6 * 16 = 96, and so is the start height of message 123, which gives 2 * 16 = 32.
    EXPECT_EQ(a.startHeight, 20);
    EXPECT_EQ(a.endHeight, 96);
    // A half tile is 256 units, and the zone base is doubled to count in half tiles before the
    // offset is added. The target adds the signed deltas in the same unit.
    EXPECT_EQ(a.sourceX, (64 * 2 + 3) * 256);
    EXPECT_EQ(a.sourceZ, (96 * 2 + 4) * 256);
    EXPECT_EQ(a.targetX, (64 * 2 + 3 - 1) * 256);
    EXPECT_EQ(a.targetZ, (96 * 2 + 4 + 2) * 256);
    // The last value of the body is multiplied by 4: 9 * 4 = 36. The angle is a signed byte, so
    // 0xFF reads as -1.
    EXPECT_EQ(a.startOffset, 36);
    EXPECT_EQ(a.angleByte, -1);
    const PathEffectArguments& b = launched[1]->Values();
    // Message 123 has no such value in its body; the handler supplies this one.
    EXPECT_EQ(b.source, 0xFF0000);
    EXPECT_EQ(b.target, 0x000102);
    EXPECT_EQ(b.followsGround, 1);
    EXPECT_EQ(b.startHeight, 32);
    // Whole tiles here: 64 + 2 = 66 and 96 + 3 = 99, plus half a tile of 256 to reach the centre.
    // The deltas also count tiles, so the target is tile (67, 98).
    EXPECT_EQ(b.sourceX, 66 * 512 + 256);
    EXPECT_EQ(b.sourceZ, 99 * 512 + 256);
    EXPECT_EQ(b.targetX, 67 * 512 + 256);
    EXPECT_EQ(b.targetZ, 98 * 512 + 256);
    EXPECT_EQ(b.angleByte, 0x40);
    list.Clear();
}

TEST_F(ZoneTileMessagesTest, ModelPreloadRequestsTheListsOfTheShape)
{
    ObjectDefinitions definitions;
    auto definition = MakeHeapShared<SceneryDefinition>(nullptr, 0x01020304);
    // Shapes 10, 2, 8 and 2 again; the last shape has no list.
    for (const uint8_t shape : {10, 2, 8, 2, 22})
        definition->shapeCodes.PushBack(shape);
    // List i belongs to shape code i. Shape 2 stands at indices 1 and 3 and therefore owns {3} and
    // {6}; shape 22 at index 4 has no list to go with it.
    const std::vector<int32_t> lists[] = {{1, 2}, {3}, {4, 5}, {6}};
    for (const std::vector<int32_t>& list : lists) {
        Vector<int32_t> ids;
        for (const int32_t id : list)
            ids.PushBack(id);
        definition->modelIdLists.PushBack(std::move(ids));
    }
    definitions.definitions[0x01020304] = definition;
    definitions.loadingId = 9;
    std::vector<int32_t> requested;
    f->context.requestModelGroup = [&requested](int32_t modelId) { requested.push_back(modelId); };

    struct Case {
        std::vector<uint8_t> body;
        HandlerStatus status;
        std::vector<int32_t> models;
    };
    // The shape byte is mapped before the search: 23 requests what 2 does and 24 what 8 does.
    // Every matching index contributes its list, in order. A definition that is still loading is
    // not an error, and its request is not repeated here.
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 2}, HandlerStatus::Handled, {3, 6}},
        {{0x01, 0x02, 0x03, 0x04, 23}, HandlerStatus::Handled, {3, 6}},
        {{0x01, 0x02, 0x03, 0x04, 24}, HandlerStatus::Handled, {4, 5}},
        {{0x01, 0x02, 0x03, 0x04, 10}, HandlerStatus::Handled, {1, 2}},
        // A shape whose code has no list, one the definition lacks, a definition still loading
        // and an id without one request nothing.
        {{0x01, 0x02, 0x03, 0x04, 22}, HandlerStatus::Handled, {}},
        {{0x01, 0x02, 0x03, 0x04, 0}, HandlerStatus::Handled, {}},
        {{0x00, 0x00, 0x00, 0x09, 2}, HandlerStatus::Handled, {}},
        {{0x00, 0x00, 0x00, 0x08, 2}, HandlerStatus::Handled, {}},
        {{0x01, 0x02, 0x03, 0x04}, HandlerStatus::Error, {}},
    };
    // Without a definition lookup nothing is asked for.
    requested.clear();
    // Sent before the context has a lookup, so it must be handled without one and is not part of
    // the total below.
    ASSERT_EQ(f->Send(151, {0x01, 0x02, 0x03, 0x04, 2}), HandlerStatus::Handled);
    EXPECT_TRUE(requested.empty());
    f->context.objectDefinitions = &definitions;
    for (const Case& c : cases) {
        requested.clear();
        EXPECT_EQ(f->Send(151, c.body), c.status) << int(c.body.back());
        EXPECT_EQ(requested, c.models) << int(c.body.back()) << " " << c.body.size();
    }
    // Eight cases have a complete body and ask once each. The ninth lacks the shape byte and fails
    // before the lookup.
    EXPECT_EQ(definitions.lookups, 8) << "a cut body looks nothing up";
}
