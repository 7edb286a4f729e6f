// The application's entity overlay: the walk over the player table hands each character's overhead
// text, head and camera to the overlay, which places the texts with the overlay font's extents
// where the last world frame's view puts the heads; an NPC is described the same way (the NPC
// table's walk follows the list the NPC update message keeps, which only that message fills).
#include "app/AppEntityOverlay.h"

#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "world/WorldState.h"

#include "handlers/PlayerTableFakes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace hvn;

namespace {

class EntityOverlayRecorder final : public OverlayPainter {
public:
    void FillRectAlpha(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override {}
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override {}
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&, float) override {}
    void FlushIfPending() override {}
    void DiscardPending() override {}
};

SharedPtr<FontFace> EntityOverlayFace()
{
    SharedPtr<FontFace> face = FontFace::MakeShared();
    face->version = 0;
    for (GlyphMetrics& glyph : face->metrics)
        glyph.advance = 10;
    face->lineHeight = 15;
    face->topExtent = 10;
    face->bottomExtent = 3;
    return face;
}

class AppEntityOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppEntityOverlay::Sources sources;
        sources.font = [this](int32_t id) -> Font* { return id == AppEntityOverlay::kOverheadFont ? font.Get() : nullptr; };
        sources.world = [this] { return &world; };
        sources.npcs = [this] { return &npcs; };
        sources.players = [this] { return &players; };
        overlay = std::make_unique<AppEntityOverlay>(std::move(sources));

        // x and y shrink by 1,000 into the view; the view looks along +z.
        world.lastView.viewProjection.m[0] = 0.001f;
        world.lastView.viewProjection.m[5] = 0.001f;
        world.lastView.viewProjection.m[10] = 0.001f;

        npc = NonPlayerCharacter::Create(7);
        npc->overheadText = String("Halt");
        npc->Node()->SetLocalPosition({ 2560.0f + 100.0f, 0.0f, 5120.0f + 100.0f });
        npc->PlaceAt({ 0, 2560.0f + 100.0f, 0.0f, 5120.0f + 100.0f }, true);
        npcs.Insert(7, npc);
        self = MakeHeapShared<PlayerCharacter>(1, highlight);
        self->overheadText = String("Hi");
        self->Node()->SetLocalPosition({ -400.0f, -500.0f, 500.0f });
        ASSERT_TRUE(players.Set(1, self));
        other = MakeHeapShared<PlayerCharacter>(2, highlight);
        other->overheadText = String("Hello");
        other->Node()->SetLocalPosition({ 200.0f, -500.0f, 500.0f });
        ASSERT_TRUE(players.Set(2, other));
        players.RebuildLists();
    }
    void TearDown() override
    {
        npcs.Clear();
        players.Clear();
        npc = {};
        self = {};
        other = {};
    }

    // One frame of the overlay in a 200 x 100 view at the origin, as the world view runs it.
    std::vector<std::array<int32_t, 4>> Frame()
    {
        EntityOverlay& o = overlay->Overlay();
        int32_t height = -1;
        if (overlay->TextHeight(height))
            o.textHeight = height;
        EntityOverlayRecorder painter;
        o.BeginFrame(painter, { 0, 0, 200, 100 });
        o.active = true;
        overlay->IconPass().SetViewport({ 0, 0, 200, 100 });
        overlay->VisitCharacters(overlay->IconPass());
        std::vector<std::array<int32_t, 4>> boxes;
        for (const EntityOverlay::PlacedBox& box : o.PlacedTexts())
            boxes.push_back({ box.x, box.y, box.width, box.height });
        o.EndFrame();
        return boxes;
    }

    SpriteAtlas atlas { SpriteAtlasLimits { 4, 256 } };
    SharedPtr<Font> font = MakeHeapShared<Font>(atlas, EntityOverlayFace(), SharedPtr<SpriteAtlasPage>());
    WorldState world;
    kiln_test::NoHighlightContext highlight;
    EntityHashTable npcs { 64 };
    EntityTable players;
    SharedPtr<NonPlayerCharacter> npc;
    SharedPtr<PlayerCharacter> self;
    SharedPtr<PlayerCharacter> other;
    std::unique_ptr<AppEntityOverlay> overlay;
};

TEST_F(AppEntityOverlayTest, EachPlayersTextIsPlacedAboveItsHeadAndBelowATextItMeets)
{
    // Before a world frame no head can be placed.
    EXPECT_TRUE(Frame().empty());

    world.lastViewSet = true;
    int32_t height = 0;
    ASSERT_TRUE(overlay->TextHeight(height));
    EXPECT_EQ(height, 13);
    // Heads 200 above the feet: the players' at (-0.4, 0.3) and (0.2, 0.3) of the view, x 60
    // and 120, pen y 65; the text height and its gap lift the pen to 50, and each line's top is
    // 4 below it less the font's bottom extent. The box ends at the head's x.
    EXPECT_EQ(Frame(), (std::vector<std::array<int32_t, 4>> { { 40, 51, 20, 10 }, { 70, 51, 50, 10 } }));

    // Two heads at one spot: the second text is pushed 2 pixels below the first's box.
    other->Node()->SetLocalPosition({ -400.0f, -500.0f, 500.0f });
    other->overheadText = String("Ho");
    EXPECT_EQ(Frame(), (std::vector<std::array<int32_t, 4>> { { 40, 51, 20, 10 }, { 40, 63, 20, 10 } }));

    // A character that says nothing places nothing; one behind the view neither.
    self->overheadText = String();
    other->Node()->SetLocalPosition({ 200.0f, -500.0f, -500.0f });
    EXPECT_TRUE(Frame().empty());

    // Without the overlay font no text is placed.
    other->Node()->SetLocalPosition({ 200.0f, -500.0f, 500.0f });
    font = {};
    EXPECT_TRUE(Frame().empty());
}

TEST_F(AppEntityOverlayTest, AnNpcIsDescribedByItsNodeHeightTextAndTile)
{
    world.lastViewSet = true;
    (void)Frame();
    OverlayCharacter described;
    overlay->Describe(*npc, described);
    EXPECT_EQ(described.entity, npc.Get());
    EXPECT_EQ((std::array<float, 3> { described.position.x, described.position.y, described.position.z }),
              (std::array<float, 3> { 2660.0f, 0.0f, 5220.0f }));
    EXPECT_EQ(described.height, Character::kDefaultHeight);
    EXPECT_EQ(described.headHeight, Character::kDefaultHeight);
    EXPECT_EQ(std::string(described.overheadText.CStr()), "Halt");
    EXPECT_FALSE(described.hidden);
    EXPECT_EQ(described.status, nullptr);
    EXPECT_EQ((std::array<int32_t, 3> { described.level, described.tileX, described.tileZ }),
              (std::array<int32_t, 3> { 0, 5, 10 }));
    ASSERT_NE(described.camera, nullptr);
    EXPECT_EQ(described.camera->viewProjection, world.lastView.viewProjection);
}

} // namespace
