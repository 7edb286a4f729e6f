#pragma once

#include "textures/sprites/SpriteRef.h"
#include "ui/EntityOverlay.h"
#include "ui/HeadProjection.h"
#include "ui/OverheadIconPass.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class Canvas2D;
class Character;
class EntityHashTable;
class EntityTable;
class Font;
class SpriteCache;
struct WorldState;

// An atlas entry as the overlays draw it: its size, page texture and texture rectangle; not
// loaded while the entry holds no placement. A page without its texture (the device is being
// remade) still describes the placement, and the painter draws nothing without a texture.
[[nodiscard]] OverlaySprite DescribeAtlasSprite(const SpriteRefPtr& sprite);

// The application's entity overlay: the overlay and head-icon pass the world view drives each
// frame, their host, and the walk over the characters that feeds them. Overhead texts are drawn
// with the overlay font over the world, each character's head projected through the view the
// last world frame was drawn with. No record the client reads names the overlay font (the
// interface settings that would are not served), so the client chooses it: the interfaces' text
// font. An NPC's head icons are its icon slots (the server's override, else its definition's
// icon lists), a player's its eight icon entries, each slot's sprite frame loaded through the
// sprite cache and drawn from its atlas entry. The bars and hit marks draw nothing: no
// definitions of them are read yet (their lookups answer none). Each object is read through its hook at each call, so
// remade ones are followed; a missing hook or a null answer is an object that is not there.
//
// Main thread only.
class AppEntityOverlay final : public EntityOverlayHost, public OverheadIconHost {
public:
    // The font the overhead texts are drawn with: the test content's interface text font.
    static constexpr int32_t kOverheadFont = 10;
    // Overhead texts are yellow with a black shadow.
    static constexpr uint32_t kTextColour = 0xffff00ffu;
    static constexpr uint32_t kShadowColour = 0x000000ffu;

    struct Sources {
        std::function<Font*(int32_t fontId)> font;
        std::function<Canvas2D*()> canvas;
        std::function<const WorldState*()> world;
        std::function<const EntityHashTable*()> npcs;
        std::function<const EntityTable*()> players;
        // The application's tick count (20 ms ticks).
        std::function<uint32_t()> tick;
        // Where the NPCs' icon sprites are loaded from.
        std::function<SpriteCache*()> sprites;
    };

    explicit AppEntityOverlay(Sources sources);
    AppEntityOverlay(const AppEntityOverlay&) = delete;
    AppEntityOverlay& operator=(const AppEntityOverlay&) = delete;

    [[nodiscard]] EntityOverlay& Overlay() { return m_overlay; }
    [[nodiscard]] OverheadIconPass& IconPass() { return m_pass; }
    // The overlay font's top plus bottom extent; false while the font is not loaded.
    [[nodiscard]] bool TextHeight(int32_t& height);
    // The players, then the NPCs, through the pass's visitors; nothing before a world frame.
    void VisitCharacters(OverheadIconPass& pass);
    // One character of that walk, through the pass's NPC or player visitor (its icon slots
    // refreshed first); nothing before the walk has found a world frame's view.
    void VisitCharacter(Character& character, bool npc, OverheadIconPass& pass, uint32_t tick);
    // What a character gives the overlay this frame (the camera is the last world frame's).
    void Describe(const Character& character, OverlayCharacter& out) const;

    // EntityOverlayHost.
    [[nodiscard]] int32_t OverheadFontId() override { return kOverheadFont; }
    [[nodiscard]] int32_t DefaultHitMarkFontId() override { return -1; }
    [[nodiscard]] bool GetFont(int32_t fontId, OverlayFont& out) override;
    [[nodiscard]] int32_t MeasureMarkupText(const OverlayFont& font, const String& text) override;
    void DrawOverheadText(const OverlayCharacter& character, const String& text, int32_t x, int32_t top,
                          int32_t width, const OverlayFont& font, uint32_t now) override;
    void DrawText(const OverlayFont& font, const String& text, int32_t x, int32_t y, uint32_t colour) override;
    [[nodiscard]] OverlaySprite Sprite(int32_t spriteId) override;
    void RequestSprites(const std::array<int32_t, 6>& spriteIds) override;
    [[nodiscard]] const HitMarkDefinition* GetHitMarkDefinition(int32_t type) override;
    [[nodiscard]] const std::vector<std::array<int32_t, 2>>& HitMarkOffsets() override { return m_hitMarkOffsets; }

    // OverheadIconHost.
    void HeadIcons(const OverlayCharacter& character, std::vector<OverlaySprite>& out) override;
    void MousePosition(int32_t& x, int32_t& y) override;
    [[nodiscard]] bool LocalPlayerLevel(int32_t& level) override;
    [[nodiscard]] bool LockNpcEntity(const OverlayCharacter& npc, int32_t& level) override;
    void AddNpcOption(const OverlayCharacter& npc, int32_t flag, int32_t tick) override;
    [[nodiscard]] bool DefinitionsReady() override { return false; }
    [[nodiscard]] bool NpcDefinition(int32_t typeId, NpcTransforms& out) override;
    [[nodiscard]] bool VarbitValue(int32_t varbitId, int32_t& value) override;
    [[nodiscard]] bool VarValue(int32_t varId, int32_t& value) override;

private:
    static constexpr int32_t kLeft = 0;
    static constexpr int32_t kCentred = 1;
    // An NPC's or a player's icon slots from their sprites, loaded when first needed.
    void RefreshIcons(Character& character);
    void DrawLine(const OverlayFont& font, const String& text, int32_t x, int32_t top, uint32_t colour,
                  int32_t alignment);

    Sources m_sources;
    EntityOverlay m_overlay;
    OverheadIconPass m_pass;
    // The last world frame's camera, refreshed at each walk.
    ViewCamera m_camera;
    bool m_cameraSet = false;
    std::vector<std::array<int32_t, 2>> m_hitMarkOffsets;
};

} // namespace hvn
