#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "ui/FontHolder.h"
#include "ui/MenuEntry.h"
#include "ui/MenuGroup.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class Canvas2D;
class DrawServices;
class Font;
class MiniMenu;
class SpriteCache;
class TextPainter;
struct SpriteFrame;

// A box of the open list in canvas pixels.
struct MenuBox {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What one drawing of the open list draws with: the canvas, the fonts (by font id), the menu
// (its title, separator, icons, row lookup and host) and the pointer in canvas pixels.
struct MenuDrawContext {
    Canvas2D& canvas;
    DrawServices& services;
    MiniMenu& menu;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
};

// Draws the open option list: the box, the title, the hover highlight and the rows. Entry i of
// n is drawn in row n - 1 - i, whose top is box y + Header(37) + (n - 1 - i) x row height: the
// layout the menu's hit test assumes. The font holder's row height and margins are the hover
// band. Main thread only, during the frame's 2D pass.
class MenuRenderer : public FontHolder {
public:
    using FontHolder::FontHolder;
    ~MenuRenderer() override = default;

    virtual void DrawFlat(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                          bool titleOnly) = 0;
    virtual void DrawGrouped(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                             bool titleOnly, const MenuBox& groupBox, const MenuGroupPtr& openGroup,
                             const std::vector<MenuGroupPtr>& groups) = 0;

    // One row: text at (x + 3, top + 1), then the icons after a 0x08 byte, then the marker
    // sprite when the entry's marker flag is set. A hovered selectable row takes `hoverColour`.
    void DrawRow(MenuDrawContext& context, Font& font, TextPainter& painter, const MenuBox& box, int32_t rowTop,
                 const MenuEntry& entry, uint32_t colour, uint32_t hoverColour);

protected:
    // The font to draw with; null while it is not loaded (the box is then drawn without text).
    [[nodiscard]] Font* DrawFont(MenuDrawContext& context);
    // The row band [top, top + row height) of the box holds the pointer.
    [[nodiscard]] bool PointerInRow(const MenuDrawContext& context, const MenuBox& box, int32_t rowTop) const;

    String m_text;
};

// The fixed-colour list active after start-up.
class PlainMenuRenderer final : public MenuRenderer {
public:
    using MenuRenderer::MenuRenderer;

    void DrawFlat(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                  bool titleOnly) override;
    // Groups are not drawn by the plain list: the entries are drawn flat.
    void DrawGrouped(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                     bool titleOnly, const MenuBox& groupBox, const MenuGroupPtr& openGroup,
                     const std::vector<MenuGroupPtr>& groups) override;
};

// The sprite-framed list a client script configures: background and highlight colours, a title
// bar of a corner sprite and a stretched edge, side, bottom and corner frame sprites, two text
// colours and a font. Missing sprites fall back to plain fills (title) or no frame.
class SkinnedMenuStyle final : public MenuRenderer {
public:
    // The script operation's twelve values, in its order.
    enum Value : size_t {
        BackgroundRgb,
        BackgroundTransparency,
        HighlightRgb,
        HighlightTransparency,
        TitleEdgeSprite,
        TitleSprite,
        BottomEdgeSprite,
        SideEdgeSprite,
        BottomCornerSprite,
        TextColour,
        HoverTextColour,
        FontIdValue,
        kValueCount
    };
    using Values = std::array<int32_t, kValueCount>;

    // `sprites` loads the frame sprites (null: none load); the style keeps the cache borrowed.
    SkinnedMenuStyle(FaceSource source, DefaultFont defaultFont, SpriteCache* sprites);
    SkinnedMenuStyle(FaceSource source, DefaultFont defaultFont, SpriteCache* sprites, const Values& values);
    ~SkinnedMenuStyle() override;

    // Frame 0 of a sprite read afresh from the sprite archive (not through the cache's map):
    // width 0, height 0 and no atlas entry while the file is not there or the sprite has no frame.
    [[nodiscard]] SpriteFrame LoadSpriteFrame(int32_t spriteId);

    void DrawFlat(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                  bool titleOnly) override;
    void DrawGrouped(MenuDrawContext& context, const MenuBox& box, const MenuEntryPtr* entries, size_t count,
                     bool titleOnly, const MenuBox& groupBox, const MenuGroupPtr& openGroup,
                     const std::vector<MenuGroupPtr>& groups) override;

    [[nodiscard]] uint32_t BackgroundColour() const { return m_background; }
    [[nodiscard]] uint32_t HighlightColour() const { return m_highlight; }

private:
    enum Slot : size_t { TitleEdge, Title, BottomEdge, SideEdge, BottomCorner, kSlotCount };
    struct Piece;

    [[nodiscard]] const Piece* Resolve(Slot slot);
    void Fill(Canvas2D& canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void DrawBackground(MenuDrawContext& context, Font* font, TextPainter& painter, const MenuBox& box,
                        const String& title);
    void DrawFrame(MenuDrawContext& context, const MenuBox& box);
    // A hovered row of `count` rows of the box (first at box y + Header(37)), filled with the
    // highlight when its entry is selectable; `reversed` rows count from the bottom (flat lists).
    void Highlight(MenuDrawContext& context, const MenuBox& box, int32_t count, bool reversed,
                   const MenuEntryPtr* entries, const std::vector<MenuGroupPtr>* groups,
                   const MenuGroupOptions* options);

    SpriteCache* m_sprites;
    uint32_t m_background = 0xFF;
    uint32_t m_highlight = 0xFF;
    uint32_t m_textColour = 0xFFFFFFFF;
    uint32_t m_hoverTextColour = 0xFFFF00FF;
    std::array<int32_t, kSlotCount> m_spriteIds { -1, -1, -1, -1, -1 };
    std::vector<Piece> m_pieces;
};

// The framed list's name where the drawing is meant.
using FramedMenuRenderer = SkinnedMenuStyle;

} // namespace hvn
