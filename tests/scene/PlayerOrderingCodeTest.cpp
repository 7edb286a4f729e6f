// Another player's ordering code among the characters on its tiles, from a table worked out by
// hand from the key's terms: visible 1, a started bar 2, 4 x (5 - size), 256 + 32 (update mode 0)
// or + 128 (any other mode), 2047 as the interaction target, plus 1; the local player 0x7FFF.
#include "core/HeapShared.h"
#include "scene/OverheadStatus.h"
#include "scene/PlayerCharacter.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

class PlayerOrderingNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

class PlayerOrderingBars final : public OverheadDefinitions {
public:
    OverheadLimits Limits() const override { return {2, 4, 2}; }
    const OverheadMarkType* FindMarkType(int32_t) const override { return nullptr; }
    SharedPtr<OverheadBarType> FindBarType(int32_t id) const override
    {
        return MakeHeapShared<OverheadBarType>(OverheadBarType {id, 0});
    }
};

TEST(PlayerOrderingCodeTest, TheCodeAddsTheKeysTermsAndTheLocalPlayerOutranksAll)
{
    struct Case {
        const char* name;
        int32_t size;
        int32_t mode;
        bool interaction;
        bool local;
        int32_t barTime; // -1: no bar
        int32_t tick;
        uint16_t expected;
    };
    const Case cases[] = {
        {"one tile, mode 0",            1, 0, false, false, -1,  100, 306},
        {"one tile, mode 1",            1, 1, false, false, -1,  100, 402},
        {"one tile, mode 2",            1, 2, false, false, -1,  100, 402},
        {"two tiles",                   2, 0, false, false, -1,  100, 302},
        {"five tiles",                  5, 0, false, false, -1,  100, 290},
        {"interaction target",          1, 0, true,  false, -1,  100, 2353},
        {"bar started this tick",       1, 0, false, false, 100, 100, 308},
        {"bar not started yet",         1, 0, false, false, 101, 100, 306},
        {"local player",                1, 0, true,  true,  100, 100, 0x7FFF},
    };
    const PlayerOrderingNoHighlight highlight;
    const PlayerOrderingBars bars;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerCharacter player(3, highlight);
        ASSERT_TRUE(player.SetSize(c.size));
        player.codeInfo = {c.mode, 0, uint8_t(c.interaction ? 1 : 0), uint8_t(c.local ? 1 : 0)};
        if (c.barTime >= 0) {
            player.marks = std::make_unique<OverheadStatus>(bars);
            player.marks->AddBarUpdate(bars, 7, uint32_t(c.barTime), 10, 20, 0);
            ASSERT_FALSE(player.marks->Bars()[0].IsEmpty());
        }
        EXPECT_EQ(player.OrderingCode(c.tick), c.expected);
    }
}

// The level byte of the last appearance is the exclusion state: 1 takes the player out of the
// ordering (code 0xFFFF, so neither drawn nor marked), the local player too; other values
// leave the code as it was.
TEST(PlayerOrderingCodeTest, AnExcludedPlayerTakesNoPartEvenAsTheLocalPlayer)
{
    const PlayerOrderingNoHighlight highlight;
    struct Case {
        int32_t level;
        bool local;
        uint16_t expected;
    };
    const Case cases[] = {{0, false, 306}, {2, false, 306}, {1, false, 0xFFFF}, {1, true, 0xFFFF}, {0, true, 0x7FFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.local ? ", local" : ""));
        PlayerCharacter player(3, highlight);
        ASSERT_TRUE(player.SetSize(1));
        player.codeInfo.localPlayer = uint8_t(c.local ? 1 : 0);
        player.server.level = c.level;
        EXPECT_EQ(player.IsExcluded(), c.level == 1);
        EXPECT_EQ(player.OrderingCode(100), c.expected);
    }
}

// The hint target counts for non-player characters only.
TEST(PlayerOrderingCodeTest, BeingTheHintTargetChangesNothing)
{
    const PlayerOrderingNoHighlight highlight;
    PlayerCharacter player(3, highlight);
    const uint16_t plain = player.OrderingCode(0);
    player.codeInfo.hintTarget = 1;
    EXPECT_EQ(player.OrderingCode(0), plain);
    EXPECT_NE(plain, 0xFFFF);
}

} // namespace
} // namespace hvn
