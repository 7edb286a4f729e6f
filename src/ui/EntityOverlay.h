#pragma once

#include "core/String.h"
#include "core/Vector3f.h"
#include "ui/HeadProjection.h"
#include "ui/OverlayPainter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class OverheadStatus;
struct NpcIconRecord;

// What the overlays read of one character this frame. The application fills it from a player or
// an NPC before the visitors run; `entity` is the application's character, handed back to the
// hosts and never read here.
struct OverlayCharacter {
    const void* entity = nullptr;
    // World position, the full height (the hit marks sit at half of it) and the head height
    // added to y for the head.
    Vector3f position;
    int32_t height = 0;
    int32_t headHeight = 0;
    // The camera of the character's scene; null without one.
    const ViewCamera* camera = nullptr;
    // The overhead text; empty when the character says nothing. Suppressed this frame when set.
    String overheadText;
    bool textSuppressed = false;
    // A hidden character shows no bars and no head icons.
    bool hidden = false;
    // The character's flag byte: set, its head icons are not drawn and its marker not filled.
    uint8_t flag = 0;
    // 0, 1 or 2: which bar sprites of a definition it uses.
    int32_t barSizeClass = 0;
    // The declutter's state code: -1 keeps the character out of the overlays.
    int16_t stateCode = 0;
    // The marks and bars; null when the character has none.
    OverheadStatus* status = nullptr;
    // Grid place, for the per-tile icon counts.
    int32_t level = 0;
    int32_t tileX = 0;
    int32_t tileZ = 0;
    // NPCs only: whether a definition is known, the icon sprite ids of the definition and of its
    // second reference, and the character's icon record slot (created on first use).
    bool hasDefinition = true;
    int32_t iconSpriteId = -1;
    int32_t secondIconSpriteId = -1;
    std::shared_ptr<NpcIconRecord>* iconRecord = nullptr;
};

// How a hit mark of one type looks and moves.
struct HitMarkDefinition {
    // -1: the default hit-mark font.
    int32_t fontId = -1;
    // 0xRRGGBB.
    uint32_t textColour = 0xffffff;
    // Sprite ids, -1 none.
    int32_t iconSprite = -1;
    int32_t middleSprite = -1;
    int32_t leftSprite = -1;
    int32_t rightSprite = -1;
    // Pixels travelled over the mark's duration.
    int32_t travelX = 0;
    int32_t travelY = 0;
    // Ticks before the end the fade starts from; -1 no fade.
    int32_t fadeStart = -1;
    // Every "%1" becomes the scaled value.
    String textTemplate;
    int32_t textYOffset = 0;
    int32_t backgroundXOffset = 0;
    int32_t backgroundYOffset = 0;
    int32_t multiplier = 1;
    int32_t divisor = 1;
};

// Where the pieces of one hit mark go, relative to the mark's position.
struct HitMarkLayout {
    OverlaySprite icon;
    OverlaySprite middle;
    OverlaySprite left;
    OverlaySprite right;
    bool hasFont = false;
    OverlayFont font;
    String text;
    int32_t textWidth = 0;
    int32_t tileCount = 0;
    int32_t iconX = 0;
    int32_t leftX = 0;
    int32_t rightX = 0;
    int32_t tilesX = 0;
    int32_t yOffset = 0;
    int32_t textX = 0;
    int32_t tilesWidth = 0;
    int32_t textY = 0;
};

// The position record the marks of one entry share: the pen that lays them side by side.
struct HitMarkPen {
    int32_t pen = 0;
};

// What the overlay asks of the application: fonts, text, sprites and hit-mark definitions.
//
// Main thread only.
class EntityOverlayHost {
public:
    virtual ~EntityOverlayHost() = default;
    // Font ids of the interface settings: overhead text and the default hit-mark font (-1 none).
    [[nodiscard]] virtual int32_t OverheadFontId() = 0;
    [[nodiscard]] virtual int32_t DefaultHitMarkFontId() = 0;
    // False while the font is not loaded or for an unknown id.
    [[nodiscard]] virtual bool GetFont(int32_t fontId, OverlayFont& out) = 0;
    [[nodiscard]] virtual int32_t MeasureMarkupText(const OverlayFont& font, const String& text) = 0;
    // The text with the sprite codes substituted while the substitution table is active.
    [[nodiscard]] virtual String SubstituteSprites(const String& text) { return text; }
    // Draws the overhead text centred on x with the record's colour and motion effects.
    virtual void DrawOverheadText(const OverlayCharacter& character, const String& text, int32_t x, int32_t top,
                                  int32_t width, const OverlayFont& font, uint32_t now) = 0;
    // Draws text whose top line starts at y; nothing for an empty text.
    virtual void DrawText(const OverlayFont& font, const String& text, int32_t x, int32_t y, uint32_t colour) = 0;
    // The atlas sprite of an id; not loaded (and asked for) while the atlas has not placed it.
    [[nodiscard]] virtual OverlaySprite Sprite(int32_t spriteId) = 0;
    // Asks the atlas once more for every sprite of a bar definition.
    virtual void RequestSprites(const std::array<int32_t, 6>& spriteIds) = 0;
    // The definition of a hit-mark type with its variable-driven variant applied; null for none.
    [[nodiscard]] virtual const HitMarkDefinition* GetHitMarkDefinition(int32_t type) = 0;
    // The interface settings' per-entry hit-mark offsets (x, y pairs).
    [[nodiscard]] virtual const std::vector<std::array<int32_t, 2>>& HitMarkOffsets() = 0;
};

// The 2D information drawn over the world view for each visible character: overhead text,
// bars and hit marks, in one column growing upward from the head (the hit marks at mid-height).
// The world view gives it its rectangle and painter every frame, marks it active and lets the
// visitors walk the characters.
//
// Main thread only, inside the world view's draw.
class EntityOverlay {
public:
    explicit EntityOverlay(EntityOverlayHost& host) : m_host(host) {}

    // The frame's rectangle and painter; the placed texts are kept until EndFrame.
    void BeginFrame(OverlayPainter& painter, const ViewRect& view);
    // Empties the placed texts and forgets the painter.
    void EndFrame();

    // Projects the character's head into the view: sets x, the pen y and the projected flag.
    [[nodiscard]] bool ProjectHead(const OverlayCharacter& character);
    // Places and draws the overhead text; always true.
    bool DrawOverheadText(const OverlayCharacter& character, uint32_t now);
    // Drops run-out bar updates and draws the bars; always true.
    bool DrawBars(OverlayCharacter& character, uint32_t now);
    void DrawHitMarks(const OverlayCharacter& character, uint32_t now);
    // Fills a layout from the definition and advances the shared pen.
    void LayoutHitMark(HitMarkPen& position, const HitMarkDefinition& definition, HitMarkLayout& layout,
                       int32_t value);
    // Draws one laid-out mark at (x, y) with the sprite colour and text alpha.
    void DrawHitMark(const HitMarkDefinition* definition, const HitMarkLayout& layout, int32_t x, int32_t y,
                     int32_t textY, uint32_t spriteColour, int32_t alpha);

    // The value text of a hit mark: value × multiplier / divisor in 32-bit signed arithmetic
    // (the product wraps); empty for a divisor of 0 or a quotient that overflows.
    [[nodiscard]] static String ValueText(const String& textTemplate, int32_t value, int32_t multiplier,
                                          int32_t divisor);

    // Visitor state: the world view sets active, a visitor clears projected for each character.
    bool active = false;
    bool projected = false;
    bool enabled = true;
    int32_t x = 0;
    int32_t penY = 0;
    // Top plus bottom extent of the overlay font; -1 until the world view looks it up.
    int32_t textHeight = -1;

    struct PlacedBox {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    [[nodiscard]] const std::vector<PlacedBox>& PlacedTexts() const { return m_placed; }
    [[nodiscard]] const ViewRect& View() const { return m_view; }
    [[nodiscard]] OverlayPainter* Painter() const { return m_painter; }
    [[nodiscard]] EntityOverlayHost& Host() const { return m_host; }

private:
    EntityOverlayHost& m_host;
    OverlayPainter* m_painter = nullptr;
    ViewRect m_view;
    std::vector<PlacedBox> m_placed;
};

} // namespace hvn
