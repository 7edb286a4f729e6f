// An NPC's head icons in the application's overlay: its icon slots are loaded through the sprite
// cache into the interface atlas and drawn from their atlas entries, stacked upward from the head
// the last world frame's view projects, 2 pixels apart; a slot whose frame the sprite file lacks
// is no icon; a player's icons are its icon entries. The NPCs visited are those the NPC update
// message lists.
#include "renderer/canvas/CanvasFixture.h"
#include "ui/SpriteTestSupport.h"

#include "app/AppEntityOverlay.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/MovementController.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/OverheadIconRecord.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "world/WorldState.h"

#include "handlers/PlayerTableFakes.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

struct OverlayIconDraw {
    std::array<int32_t, 4> rect {};
    uint32_t colour = 0;
    OverlaySprite sprite;
};

class OverlayIconRecorder final : public OverlayPainter {
public:
    void FillRectAlpha(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override {}
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                          const OverlaySprite& sprite) override
    {
        draws.push_back({ { x1, y1, x2, y2 }, colour, sprite });
    }
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&, float) override {}
    void FlushIfPending() override {}
    void DiscardPending() override {}

    std::vector<OverlayIconDraw> draws;
};

class AppEntityOverlayIconsTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        atlas.Attach(nullptr);
        cache = std::make_unique<SpriteCache>(groups, atlas);
        AppEntityOverlay::Sources sources;
        sources.world = [this] { return &world; };
        sources.npcs = [this] { return &npcs; };
        sources.players = [this] { return &players; };
        sources.sprites = [this] { return cache.get(); };
        overlay = std::make_unique<AppEntityOverlay>(std::move(sources));
        // x and y shrink by 1,000 into the view; the view looks along +z.
        world.lastView.viewProjection.m[0] = 0.001f;
        world.lastView.viewProjection.m[5] = 0.001f;
        world.lastView.viewProjection.m[10] = 0.001f;
        world.lastViewSet = true;
    }
    void TearDown() override
    {
        npcs.Clear();
        players.Clear();
        overlay.reset();
        cache.reset();
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }

    // One frame of the overlay in a 200 x 100 view at the origin, as the world view runs it. The
    // NPC table's walk follows the list only the NPC update message fills, so the NPC is visited
    // by the step that walk runs for each of its characters.
    std::vector<OverlayIconDraw> Frame(NonPlayerCharacter& npc)
    {
        EntityOverlay& o = overlay->Overlay();
        OverlayIconRecorder painter;
        o.BeginFrame(painter, { 0, 0, 200, 100 });
        o.active = true;
        OverheadIconPass& pass = overlay->IconPass();
        pass.SetViewport({ 0, 0, 200, 100 });
        overlay->VisitCharacters(pass);
        overlay->VisitCharacter(npc, true, pass, 0);
        o.EndFrame();
        return painter.draws;
    }

    // The overlay's frame over the NPC table's walk alone, as the world view runs it.
    std::vector<OverlayIconDraw> TableFrame()
    {
        EntityOverlay& o = overlay->Overlay();
        OverlayIconRecorder painter;
        o.BeginFrame(painter, { 0, 0, 200, 100 });
        o.active = true;
        OverheadIconPass& pass = overlay->IconPass();
        pass.SetViewport({ 0, 0, 200, 100 });
        overlay->VisitCharacters(pass);
        o.EndFrame();
        return painter.draws;
    }

    kiln_test::FakeSpriteGroups groups;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 256 } };
    std::unique_ptr<SpriteCache> cache;
    WorldState world;
    kiln_test::NoHighlightContext highlight;
    EntityHashTable npcs { 64 };
    EntityTable players;
    std::unique_ptr<AppEntityOverlay> overlay;
};

TEST_F(AppEntityOverlayIconsTest, AnNpcsIconSlotsStackUpwardFromItsHeadFromTheirAtlasEntries)
{
    // Sprite 5 is 16 x 16, sprite 6 is 20 x 20; one frame each.
    groups.Add(5, kiln_test::SolidSprite(16, 16, { 200, 40, 40 }));
    groups.Add(6, kiln_test::SolidSprite(20, 20, { 40, 200, 40 }));

    SharedPtr<NonPlayerCharacter> npc = NonPlayerCharacter::Create(7);
    npc->Node()->SetLocalPosition({ 100.0f, -500.0f, 500.0f });
    // The server's icons: two of sprite 5, one of sprite 6, then a frame sprite 6 lacks.
    npc->iconOverride = npc->TakeIconRecord();
    const std::array<int32_t, 4> ids { 5, 5, 6, 6 };
    const std::array<int32_t, 4> frames { 0, 0, 0, 3 };
    for (size_t i = 0; i < ids.size(); ++i) {
        npc->iconOverride->spriteIds[i] = ids[i];
        npc->iconOverride->frameIndices[i] = frames[i];
    }
    npc->PrepareIconSlots();
    // A player at another spot without icon entries.
    SharedPtr<PlayerCharacter> player = MakeHeapShared<PlayerCharacter>(1, highlight);
    player->Node()->SetLocalPosition({ -400.0f, -500.0f, 500.0f });
    ASSERT_TRUE(players.Set(1, player));
    players.RebuildLists();

    // The head: the node's position raised by the NPC's height, through the view.
    const Vector3f feet = npc->Node()->GetWorldPosition();
    const float nx = feet.x * 0.001f;
    const float ny = -((feet.y + float(npc->GetHeight())) * 0.001f);
    const int32_t headX = int32_t((nx + 1.0f) * 200.0f / 2.0f);
    const int32_t headY = int32_t((ny + 1.0f) * 100.0f / 2.0f);
    ASSERT_GT(headY, 40) << "the three icons must fit above the head inside the view";

    const std::vector<OverlayIconDraw> draws = Frame(*npc);
    ASSERT_EQ(draws.size(), 3u);
    const std::array<int32_t, 3> sizes { 16, 16, 20 };
    int32_t bottom = headY;
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t size = sizes[i];
        EXPECT_EQ(draws[i].rect, (std::array<int32_t, 4> { headX - size / 2, bottom - size, headX - size / 2 + size, bottom }));
        EXPECT_EQ(draws[i].colour, 0xffffffffu);
        // Drawn from the frame's own atlas entry: its page texture and its texel rectangle.
        const SpriteFrame& slot = npc->IconSlots()[i];
        ASSERT_TRUE(slot.entry && slot.entry->IsPlaced());
        const SpriteAtlasSlot& placed = slot.entry->page->slots[size_t(slot.entry->slot)];
        EXPECT_EQ(draws[i].sprite.texture, slot.entry->page->texture.Get());
        ASSERT_NE(draws[i].sprite.texture, nullptr);
        EXPECT_EQ(draws[i].sprite.s1, placed.uvLeft);
        EXPECT_EQ(draws[i].sprite.t1, placed.uvTop);
        EXPECT_EQ(draws[i].sprite.s2, placed.uvLeft + placed.uvWidth);
        EXPECT_EQ(draws[i].sprite.t2, placed.uvTop + placed.uvHeight);
        EXPECT_EQ(placed.rect.width, size);
        bottom -= size + 2;
    }
    EXPECT_FALSE(npc->IconSlots()[3].entry) << "frame 3 is not in sprite 6's file";

    // Once the server's icons are all cleared the slots empty at the next frame: nothing is drawn.
    npc->iconOverride->spriteIds.fill(-1);
    npc->iconOverride->frameIndices.fill(-1);
    EXPECT_TRUE(Frame(*npc).empty());
}

// A player's head icons are its eight icon entries: each a frame of a sprite file, resolved
// through the sprite cache and stacked upward from its head as an NPC's; an entry without a
// frame, with a frame its file lacks or of a file that is not there is no icon.
TEST_F(AppEntityOverlayIconsTest, APlayersIconEntriesStackUpwardFromItsHead)
{
    groups.Add(5, kiln_test::SolidSprite(16, 16, { 200, 40, 40 }));
    groups.Add(6, kiln_test::SolidSprite(20, 20, { 40, 200, 40 }));
    SharedPtr<PlayerCharacter> player = MakeHeapShared<PlayerCharacter>(1, highlight);
    player->Node()->SetLocalPosition({ 100.0f, -500.0f, 500.0f });
    ASSERT_TRUE(players.Set(1, player));
    players.RebuildLists();

    // Entries without icons: nothing is drawn.
    EXPECT_TRUE(TableFrame().empty());
    EXPECT_EQ(player->IconSlots().size(), PlayerCharacter::kIconEntries);

    // Entry 0: sprite 6; entry 1: no frame; entry 2: a frame sprite 5 lacks; entry 3: a file that
    // is not there; entry 5: sprite 5.
    player->iconEntries[0] = { 0, 6 };
    player->iconEntries[1] = { -1, 5 };
    player->iconEntries[2] = { 1, 5 };
    player->iconEntries[3] = { 0, 77 };
    player->iconEntries[5] = { 0, 5 };
    const Vector3f feet = player->Node()->GetWorldPosition();
    const int32_t headX = int32_t((feet.x * 0.001f + 1.0f) * 200.0f / 2.0f);
    const int32_t headY = int32_t((-((feet.y + float(player->GetHeight())) * 0.001f) + 1.0f) * 100.0f / 2.0f);
    ASSERT_GT(headY, 40) << "the icons must fit above the head inside the view";
    const std::vector<OverlayIconDraw> draws = TableFrame();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].rect, (std::array<int32_t, 4> { headX - 10, headY - 20, headX + 10, headY }));
    EXPECT_EQ(draws[1].rect, (std::array<int32_t, 4> { headX - 8, headY - 22 - 16, headX + 8, headY - 22 }));
    const std::vector<SpriteFrame>& slots = player->IconSlots();
    ASSERT_EQ(slots.size(), PlayerCharacter::kIconEntries);
    EXPECT_EQ(draws[0].sprite.texture, slots[0].entry->page->texture.Get());
    for (size_t i : { size_t(1), size_t(2), size_t(3), size_t(4), size_t(6), size_t(7) }) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(slots[i].entry);
    }
    EXPECT_EQ(slots[5].width, 16);

    // Clearing an entry clears its slot at the next frame.
    player->iconEntries[0] = {};
    ASSERT_EQ(TableFrame().size(), 1u);
    EXPECT_FALSE(player->IconSlots()[0].entry);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// The bodies of message 31 that tools/server_messages.py character-cases names.
std::map<std::string, std::vector<uint8_t>> OverlayNpcUpdateCases()
{
    std::map<std::string, std::vector<uint8_t>> out;
    const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py character-cases";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    std::istringstream lines(text);
    std::string name;
    std::string hex;
    int opcode = 0;
    while (lines >> name >> opcode >> hex) {
        std::vector<uint8_t> body;
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[name] = body;
    }
    return out;
}

} // namespace

TEST_F(AppEntityOverlayIconsTest, TheNpcTableWalkVisitsTheCharactersTheUpdateMessageLists)
{
    groups.Add(5, kiln_test::SolidSprite(16, 16, { 200, 40, 40 }));
    const std::map<std::string, std::vector<uint8_t>> cases = OverlayNpcUpdateCases();
    ASSERT_TRUE(cases.count("arrive-two") && cases.count("remove-all"));

    // The message places its characters around the local player's tile (10, 20).
    LocalPlayerInfo local;
    SharedPtr<NonPlayerCharacter> self = NonPlayerCharacter::Create(4000);
    MovePoint at;
    at.level = 0;
    at.x = 10 * 512 + 256;
    at.z = 20 * 512 + 256;
    self->PlaceAt(at, true);
    local.entity = self;
    CharacterUpdateServices services;
    services.npcs = &npcs;
    services.players = &players;
    services.nowMilliseconds = [] { return uint64_t(50000); };
    npcs.coordinateWidth = 5;
    auto play = [&](const std::string& name) {
        const std::vector<uint8_t>& body = cases.at(name);
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return npcs.HandleUpdateMessage(services, &local, {}, 1000, in, int(body.size()));
    };

    // Before any message the table lists nobody, even with a character in it.
    SharedPtr<NonPlayerCharacter> unlisted = NonPlayerCharacter::Create(9);
    unlisted->iconOverride = unlisted->TakeIconRecord();
    unlisted->iconOverride->spriteIds[0] = 5;
    unlisted->iconOverride->frameIndices[0] = 0;
    unlisted->PrepareIconSlots();
    npcs.Insert(9, unlisted);
    EXPECT_TRUE(TableFrame().empty()) << "a character the message did not list is not visited";
    ASSERT_TRUE(npcs.Remove(9));

    ASSERT_EQ(play("arrive-two"), HandlerStatus::Handled);
    ASSERT_EQ(npcs.KnownCount(), 2u);
    // Each listed character gets one icon and a spot of its own in the view (the message's tiles
    // lie outside this test's small view).
    const std::array<float, 2> spots { -500.0f, 300.0f };
    for (size_t i = 0; i < spots.size(); ++i) {
        const CharacterRef& ref = npcs.Find(npcs.Known(i));
        ASSERT_TRUE(ref);
        auto& npc = static_cast<NonPlayerCharacter&>(*ref);
        npc.Node()->SetLocalPosition({ spots[i], -500.0f, 500.0f });
        npc.iconOverride = npc.TakeIconRecord();
        npc.iconOverride->spriteIds[0] = 5;
        npc.iconOverride->frameIndices[0] = 0;
        npc.PrepareIconSlots();
    }
    std::vector<OverlayIconDraw> draws = TableFrame();
    ASSERT_EQ(draws.size(), 2u) << "both listed characters are visited";
    // In the known list's order, each centred on its own head.
    for (size_t i = 0; i < draws.size(); ++i) {
        const CharacterRef& ref = npcs.Find(npcs.Known(i));
        const int32_t headX = int32_t((ref->Node()->GetWorldPosition().x * 0.001f + 1.0f) * 100.0f);
        EXPECT_EQ(draws[i].rect[0], headX - 8) << i;
    }

    // A count of 0 lets every character go: the walk visits none.
    ASSERT_EQ(play("remove-all"), HandlerStatus::Handled);
    EXPECT_EQ(npcs.KnownCount(), 0u);
    EXPECT_TRUE(TableFrame().empty());
}

} // namespace hvn
