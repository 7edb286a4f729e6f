// The minimap overlay's view of the application: the server's target markers with their
// characters looked up in the tables, the destination flag in the minimap state, and sprite
// groups that stay unloaded while the client has no default-interface ids.
#include "app/AppMinimapOverlay.h"

#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/MarkerIconMessage.h"
#include "textures/sprites/SpriteCache.h"
#include "vars/ComponentIndex.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

TEST(AppMinimapOverlayTest, TargetMarkersAreTheSetSlotsWithTheirCharactersLookedUp)
{
    MarkerIconSet markers;
    // A point marker keeps its own place; the two character markers name characters the tables
    // do not have; slot 3 is clear.
    markers.entries[0].type = 2;
    markers.entries[0].frame = 3;
    markers.entries[0].x = 1000.0f;
    markers.entries[0].z = 2000.0f;
    markers.entries[1].type = 1;
    markers.entries[1].targetIndex = 7;
    markers.entries[2].type = 10;
    markers.entries[2].targetIndex = 5;
    markers.entries[2].frame = 1;
    markers.entries[4].type = 1;
    markers.entries[4].targetIndex = -1;
    markers.entries[4].x = 512.0f;
    EntityHashTable npcs(16);
    EntityTable players(64);

    AppMinimapOverlay::Sources sources;
    sources.markers = [&markers]() -> const MarkerIconSet* { return &markers; };
    sources.npcs = [&npcs]() -> const EntityHashTable* { return &npcs; };
    sources.players = [&players]() -> const EntityTable* { return &players; };
    AppMinimapOverlay overlay(std::move(sources));
    std::vector<MinimapTargetMarker> out;
    overlay.TargetMarkers(out);

    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].type, 2);
    EXPECT_EQ(out[0].sprite, 3);
    EXPECT_EQ(out[0].x, 1000.0f);
    EXPECT_EQ(out[0].z, 2000.0f);
    EXPECT_TRUE(out[0].targetPresent);
    EXPECT_EQ(out[1].type, 1);
    EXPECT_EQ(out[1].targetIndex, 7);
    EXPECT_FALSE(out[1].targetPresent);
    EXPECT_EQ(out[2].type, 10);
    EXPECT_FALSE(out[2].targetPresent);
    EXPECT_EQ(out[2].sprite, 1);
    // A character marker without a target is kept at its own place.
    EXPECT_TRUE(out[3].targetPresent);
    EXPECT_EQ(out[3].x, 512.0f);
}

TEST(AppMinimapOverlayTest, TheFlagLivesInTheMinimapStateAndArrivalClearsIt)
{
    MinimapState state;
    AppMinimapOverlay::Sources sources;
    sources.state = [&state] { return &state; };
    AppMinimapOverlay overlay(std::move(sources));
    int32_t x = 0;
    int32_t z = 0;
    int32_t variant = 0;
    EXPECT_FALSE(overlay.Destination(x, z, variant));

    state.MarkDestination(1600 * 512, 1700 * 512);
    state.destinationVariant = 1;
    ASSERT_TRUE(overlay.Destination(x, z, variant));
    EXPECT_EQ(x, 1600 * 512);
    EXPECT_EQ(z, 1700 * 512);
    EXPECT_EQ(variant, 1);
    overlay.ClearDestination();
    EXPECT_EQ(state.destinationX, -1);
    EXPECT_EQ(state.destinationZ, -1);
    EXPECT_EQ(state.destinationVariant, 0);
    EXPECT_FALSE(overlay.Destination(x, z, variant));

    // Without a session nothing is there and clearing is harmless.
    AppMinimapOverlay without({});
    EXPECT_FALSE(without.Destination(x, z, variant));
    without.ClearDestination();
    float px = 0.0f;
    float pz = 0.0f;
    EXPECT_FALSE(without.LocalPlayer(px, pz));
}

namespace {

// Only the clock matters to a touch; nothing is applied here.
class MinimapOverlayChangesHost final : public ComponentIndexHost {
public:
    [[nodiscard]] ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    [[nodiscard]] bool FindVariable(int32_t, VarRef&) override { return false; }
    [[nodiscard]] VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override { ++worldTargets; }
    [[nodiscard]] SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    [[nodiscard]] uint64_t NowMilliseconds() const override { return now; }

    uint64_t now = 50'000;
    int32_t worldTargets = 0;
};

} // namespace

// Arriving at the flag holds back the server's world target (record 14, 0) for the queue's hold
// time, keeping the value the server sent; without the queue it only clears the flag.
TEST(AppMinimapOverlayTest, ClearingTheFlagHoldsBackTheServersWorldTarget)
{
    MinimapOverlayChangesHost host;
    ComponentIndex changes(host);
    MinimapState state;
    AppMinimapOverlay::Sources sources;
    sources.state = [&state] { return &state; };
    sources.changes = [&changes] { return &changes; };
    AppMinimapOverlay overlay(std::move(sources));

    state.MarkDestination(1600 * 512, 1700 * 512);
    changes.SetMarker(true, 3, 4, 0, 0, 5, 6, 0);
    ASSERT_NE(changes.Find(14, 0), nullptr);
    EXPECT_TRUE(changes.Find(14, 0)->inApplySet);
    overlay.ClearDestination();
    EXPECT_EQ(state.destinationX, -1);
    const ComponentChange* record = changes.Find(14, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->inTouchSet);
    EXPECT_FALSE(record->inApplySet);
    EXPECT_TRUE(record->hasServerValue);
    EXPECT_EQ(record->expiry, host.now + ComponentIndex::kHoldMilliseconds);

    // The server's target is applied once the hold is over, not before.
    host.now += ComponentIndex::kHoldMilliseconds - 1;
    changes.ApplyDue();
    EXPECT_EQ(host.worldTargets, 0);
    host.now += 1;
    changes.ApplyDue();
    EXPECT_EQ(host.worldTargets, 1);

    // A flag cleared with nothing from the server leaves a touched record only.
    state.MarkDestination(512, 512);
    overlay.ClearDestination();
    ASSERT_NE(changes.Find(14, 0), nullptr);
    EXPECT_TRUE(changes.Find(14, 0)->inTouchSet);
    EXPECT_FALSE(changes.Find(14, 0)->hasServerValue);
}

TEST(AppMinimapOverlayTest, SpriteGroupsAndFramesNeedAPlacedAtlasEntry)
{
    // No registry: no default-interface ids, so no group.
    AppMinimapOverlay overlay({});
    MapSceneSprite sprite;
    EXPECT_FALSE(overlay.SpriteFrame(MinimapOverlaySource::kDotGroup, 0, sprite));
    // A frame whose entry was never placed in the atlas draws nothing.
    SpriteFrame frame;
    frame.width = 5;
    frame.height = 5;
    EXPECT_FALSE(AppMinimapOverlay::MapSpriteOf(frame, sprite));
    frame.entry = SpriteRef::MakeShared(-2, {}, -1);
    EXPECT_FALSE(AppMinimapOverlay::MapSpriteOf(frame, sprite));
}

} // namespace
