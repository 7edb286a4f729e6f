// The application's side of the player messages: no player without a scene, appearance blocks
// checked and pending on the character, the local player's highlight found in the player table,
// and body objects only from a ready registry.
#include "app/AppPlayerServices.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "scene/PlayerCharacter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

// Builds the services over a record, a table and two sources that answer empty, each reached
// through a callable. The record and the table belong to the fixture, so a test can fill or drop
// them after the services exist. Local player index 2 is what the tests look up.
class AppPlayerServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        records.player = std::make_unique<LocalPlayerInfo>();
        records.player->playerIndex = 2;
        AppPlayerServices::Sources sources;
        sources.registry = [] { return static_cast<const ConfigDefinitions*>(nullptr); };
        sources.records = [this]() -> const PlayerRecords* { return &records; };
        sources.players = [this] { return &table; };
        sources.scene = [] { return SceneRef(); };
        services = std::make_unique<AppPlayerServices>(std::move(sources));
    }
    void TearDown() override
    {
        // The players' pending appearances refer to the services: they go first.
        table.Clear();
    }

    // Members are destroyed in reverse order, so the services go before the table and the records
    // whose addresses their callables hold.
    PlayerRecords records;
    EntityTable table {8};
    std::unique_ptr<AppPlayerServices> services;
};

TEST_F(AppPlayerServicesTest, WithoutASceneOrARegistryNothingIsMadeOrFound)
{
    PlayerTableServices& s = services->Services();
    ASSERT_TRUE(s.makeCharacter);
    // Index 2 is the local player's own, so even that character is refused while the scene source
    // answers an empty reference.
    EXPECT_FALSE(s.makeCharacter(2, 0));
    EXPECT_EQ(s.appearanceDefinitions, &services->Definitions());
    EXPECT_EQ(services->Definitions().FindBodyObject(1), nullptr);
    EXPECT_FALSE(services->Definitions().HasTransform(1));
}

TEST_F(AppPlayerServicesTest, ACutAppearanceBlockIsRefusedAndLeavesNothingPending)
{
    AppHighlightContext highlight([this]() -> const PlayerRecords* { return &records; },
                                  [this]() -> const EntityTable* { return &table; }, [] { return false; });
    SharedPtr<PlayerCharacter> player = MakeHeapShared<PlayerCharacter>(3, highlight);
    ASSERT_TRUE(table.Set(3, player));
    PlayerTableServices& s = services->Services();
    const std::vector<uint8_t> cut {0x00, 0x03, 0x00};
    EXPECT_FALSE(s.checkAppearance(cut.data(), cut.size()));
    // The block that just failed the check is applied anyway: applying must refuse it too, without
    // counting on the caller to have checked.
    s.applyAppearance(*player, cut, true);
    EXPECT_FALSE(player->server.pending);
}

TEST_F(AppPlayerServicesTest, TheLocalPlayersHighlightIsItsCharacterInTheTable)
{
    AppHighlightContext highlight([this]() -> const PlayerRecords* { return &records; },
                                  [this]() -> const EntityTable* { return &table; }, [] { return true; });
    EXPECT_EQ(highlight.LocalInfo(), records.player.get());
    EXPECT_EQ(highlight.LocalPlayer(), nullptr) << "no character yet";
    // Player 3 enters the table before player 2, so an answer that took the first character would
    // fail; the record's index 2 decides.
    SharedPtr<PlayerCharacter> other = MakeHeapShared<PlayerCharacter>(3, highlight);
    SharedPtr<PlayerCharacter> local = MakeHeapShared<PlayerCharacter>(2, highlight);
    ASSERT_TRUE(table.Set(3, other));
    ASSERT_TRUE(table.Set(2, local));
    EXPECT_EQ(highlight.LocalPlayer(), static_cast<const PlayerHighlight*>(local.Get()));
    // Character 2 is still in the table here, so the null answer comes from the missing record
    // alone.
    records.player.reset();
    EXPECT_EQ(highlight.LocalPlayer(), nullptr);
    EXPECT_TRUE(highlight.HasScene());
}

} // namespace
} // namespace hvn
