/*
 * Keeps one status message at a time and draws it in a framed box. Posting goes by id: a lower id
 * holds the single slot until its own Clear, and PostLoadingTexts posts or clears four progress
 * texts on each call. Mode changes put up the entering message under a hold, and
 * ReleaseEnteringMessage takes it down once the hold is released and the world or the interface
 * allows it. Draw resolves sprites and font on demand, sizes the box around the wrapped text, then
 * paints fill, corners, edges and text in that order.
 */
#include "app/StatusBox.h"

#include "gl/GpuTexture.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "gl/DrawState.h"
#include "text/Font.h"
#include "text/FontCache.h"
#include "text/FontFace.h"
#include "text/TextLayout.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "textures/sprites/SpriteRef.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace hvn {

namespace {

// Rows indexed by the language id; ids 4 and 5 have no texts of their own.
constexpr int32_t kLanguageSlots = 7;
using LanguageTexts = std::array<const char*, kLanguageSlots>;

// The format takes the text first and, in the rows that show progress, a number second. Its
// conversion must match the argument PostLoadingTexts passes, because the compiler's format
// warning is switched off there.
struct BuiltInMessage {
    int32_t id;
    const char* format;
    LanguageTexts texts;
};

// The empty strings at indexes 4 and 5 are placeholders that keep the last text at index 6.
constexpr BuiltInMessage kMessages[] = {
    {StatusBox::kEnteringGame, "%s",
     {"Loading - please wait.", "Ladevorgang - bitte warte.", "Chargement en cours. Veuillez patienter.",
      "Carregando. Aguarde.", "", "", "Cargando. Por favor, espera."}},
    {StatusBox::kAutoConfiguration, "%s%d%%",
     {"Running Auto-Configuration...", "Ausführen von Auto-Konfiguration...", "Exécution Auto-Configuration...",
      "Executando Auto-Configuration...", "", "", "Haciendo Auto-Configuración..."}},
    {StatusBox::kWorldPreload, "%s %d%%",
     {"Pre-loading world...", "Vorbereitung der Umgebung...", "Préchargement de l'environnement...",
      "Pré-carregando mundo...", "", "", "Precargando mundo..."}},
    {StatusBox::kIconPreload, "%s%u%%",
     {"Pre-loading inventory icons...", "Vorbereitung der Inventarsymbole...",
      "Préchargement des icônes de l'inventaire...", "Pré-carregando ícones do inventário...", "", "",
      "Precargando iconos del inventario..."}},
    {StatusBox::kShaderPreload, "%s%d%%",
     {"Pre-loading shaders...", "Vorbereitung der Shader...", "Préchargement des nuanceurs...",
      "Pré-carregando sombreadores...", "", "", "Precargando shaders..."}},
};

// Null for an id without a row; BuiltInText then falls back to an empty text and PercentFormat to
// a plain "%s".
const BuiltInMessage* FindMessage(int32_t id)
{
    for (const BuiltInMessage& message : kMessages) {
        if (message.id == id)
            return &message;
    }
    return nullptr;
}

// Half away from zero, then truncated: 49.5 shows 50, -49.5 shows -50.
int32_t RoundPercent(float value)
{
    return int32_t(value < 0.0f ? value - 0.5f : value + 0.5f);
}

// The first frame of a sprite when it is placed in the atlas with a page texture.
const SpriteFrame* PlacedFirstFrame(const SharedSprite& sprite)
{
    if (sprite.frames.empty())
        return nullptr;
    const SpriteFrame& frame = sprite.frames.front();
    const SpriteRef* entry = frame.entry.Get();
    // The order matters: the entry must exist and be placed before its page is read, and the slot
    // is checked against the page's slots because ImageOf indexes them without a check of its own.
    if (!entry || !entry->IsPlaced() || size_t(entry->slot) >= entry->page->slots.size() || !entry->page->texture)
        return nullptr;
    return &frame;
}

struct FrameImage {
    GpuTexture* texture = nullptr;
    float s1 = 0.0f;
    float t1 = 0.0f;
    float s2 = 0.0f;
    float t2 = 0.0f;
    int32_t width = 0;
    int32_t height = 0;
};

// Call it only with a frame that PlacedFirstFrame returned; entry, page and slot are used here
// unchecked.
FrameImage ImageOf(const SpriteFrame& frame)
{
    const SpriteRef& entry = *frame.entry.Get();
    const SpriteAtlasSlot& slot = entry.page->slots[size_t(entry.slot)];
    return {entry.page->texture.Get(), slot.uvLeft, slot.uvTop, slot.uvLeft + slot.uvWidth, slot.uvTop + slot.uvHeight,
            frame.width, frame.height};
}

// Which way an edge image faces. The image is drawn as the left edge: its left column is the
// outer side. Each turn is a quarter counter-clockwise on screen, so the outer side faces up for
// the top edge (three quarters), right for the right edge and down for the bottom edge.
enum class EdgeSide { Left, Top, Right, Bottom };

// Tiles the edge image along one side of the box. The run starts at the corner the image's top
// turns to and the last tile is cut to what is left of the run.
void DrawEdge(Canvas2D& canvas, const FrameImage& image, EdgeSide side, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    using P = Canvas2D::FloatPoint;
    // The image's height runs along the side and its width across it, whichever way it is turned,
    // so the height is the tile length for the top and bottom edges too.
    const int32_t tile = image.height;
    const bool vertical = side == EdgeSide::Left || side == EdgeSide::Right;
    const int32_t run = vertical ? y2 - y1 : x2 - x1;
    if (tile <= 0 || run <= 0)
        return;
    for (int32_t offset = 0; offset < run; offset += tile) {
        // A run of 100 with 32-pixel tiles starts tiles at 0, 32, 64 and 96. The last is 4 long,
        // and t2 then stops at an eighth of the image's height, so the pattern is cut and not
        // squeezed.
        const int32_t length = std::min(tile, run - offset);
        const float t2 = image.t1 + (image.t2 - image.t1) * float(length) / float(tile);
        float left = float(x1);
        float top = float(y1);
        float right = float(x2);
        float bottom = float(y2);
        // The corners are listed in the image's own order: top left, top right, bottom right,
        // bottom left. Starting that list at another corner of the screen rectangle is what turns
        // the image.
        std::array<P, 4> corners;
        switch (side) {
        case EdgeSide::Left:
            top = float(y1 + offset);
            bottom = top + float(length);
            corners = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
            break;
        // The image's top faces right here, so the tiles run from x2 back towards x1 and the cut
        // tile ends up at the left.
        case EdgeSide::Top:
            right = float(x2 - offset);
            left = right - float(length);
            corners = {{{right, top}, {right, bottom}, {left, bottom}, {left, top}}};
            break;
        // The image's top faces down, so this run goes upwards from y2.
        case EdgeSide::Right:
            bottom = float(y2 - offset);
            top = bottom - float(length);
            corners = {{{right, bottom}, {left, bottom}, {left, top}, {right, top}}};
            break;
        case EdgeSide::Bottom:
            left = float(x1 + offset);
            right = left + float(length);
            corners = {{{left, bottom}, {left, top}, {right, top}, {right, bottom}}};
            break;
        }
        canvas.DrawQuad(0xFFFFFFFF, image.texture, false, corners, image.s1, image.t1, image.s2, t2);
    }
}

} // namespace

StatusBox::StatusBox() = default;
StatusBox::~StatusBox() = default;

void StatusBox::Post(int32_t id, const char* text)
{
    // With id 3 in the slot, posting 5 is dropped while 2 or 3 overwrites it. A dropped text is
    // not queued; its caller has to post it again.
    if (m_messageId != kNoMessage && m_messageId < id)
        return;
    m_messageId = id;
    // A null text is stored as empty: the id still occupies the slot, but Draw shows nothing.
    m_text.AssignCString(text ? text : "");
}

void StatusBox::Clear(int32_t id)
{
    // Clearing an id that is not shown does nothing, so callers can clear their own message
    // without knowing what holds the slot.
    if (m_messageId != id)
        return;
    m_messageId = kNoMessage;
    m_text.AssignCString("");
}

void StatusBox::SetLayout(const Layout& layout)
{
    m_layout = layout;
    m_visible = true;
    // The new layout may name other sprites or another font, and IsReady loads only what is
    // missing or released, so the old references must go.
    ResetResolved();
}

void StatusBox::ResetResolved()
{
    m_corner = {};
    m_edge = {};
    m_fill = {};
    m_font = {};
}

const char* StatusBox::BuiltInText(int32_t id, int32_t language)
{
    const BuiltInMessage* message = FindMessage(id);
    // Unknown ids and languages outside 0 to 6 give an empty text, never null, so the result can
    // go straight into a "%s".
    if (!message || language < 0 || language >= kLanguageSlots)
        return "";
    return message->texts[size_t(language)];
}

const char* StatusBox::PercentFormat(int32_t id)
{
    const BuiltInMessage* message = FindMessage(id);
    return message ? message->format : "%s";
}

// Four blocks follow one pattern: post while the work runs, clear once it does not. Which of
// several running ones is shown is left to Post. A text turned away by a message that a later
// block then clears gets its turn on the next call.
void StatusBox::PostLoadingTexts(const Preloads& preloads, int32_t language,
                                 const std::function<void()>& startShaderList)
{
    Text text;
    // The formats come from the table above, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (preloads.worldPreloading) {
        text.AppendFormat(PercentFormat(kWorldPreload), BuiltInText(kWorldPreload, language), preloads.worldPercent);
        Post(kWorldPreload, text.CStr());
        // Set even when Post turned the text away, since it records that a preload ran, not that
        // its text was visible.
        m_worldPreloadShown = true;
    } else {
        Clear(kWorldPreload);
        // True only on the first call after a preload ends, so the shader list is started once per
        // preload and not on each idle call.
        if (m_worldPreloadShown) {
            // The shaders the new surroundings use are loaded once the world is in.
            if (startShaderList)
                startShaderList();
            m_worldPreloadShown = false;
        }
    }

    if (!preloads.iconsDone) {
        // The buffer is shared by the blocks and AppendFormat adds to its end, so it has to be
        // emptied before each further text.
        text.AssignCString("");
        text.AppendFormat(PercentFormat(kIconPreload), BuiltInText(kIconPreload, language), preloads.iconPercent);
        Post(kIconPreload, text.CStr());
    } else {
        Clear(kIconPreload);
    }

    // The count test also guards the division below, and requiring the index to be under the count
    // keeps a started list at 99 percent or less.
    if (preloads.shadersActive && preloads.shaderCount > 0 && preloads.shaderIndex < preloads.shaderCount) {
        text.AssignCString("");
        // The product is formed in 64 bits, as an index above 21474836 times 100 would overflow
        // 32. The result is cut down: 7 of 9 shows 77.
        const int32_t percent = int32_t(int64_t(preloads.shaderIndex) * 100 / preloads.shaderCount);
        text.AppendFormat(PercentFormat(kShaderPreload), BuiltInText(kShaderPreload, language), percent);
        Post(kShaderPreload, text.CStr());
    } else {
        Clear(kShaderPreload);
    }

    if (preloads.autoConfigRunning) {
        text.AssignCString("");
        text.AppendFormat(PercentFormat(kAutoConfiguration), BuiltInText(kAutoConfiguration, language),
                          RoundPercent(preloads.autoConfigPercent));
        Post(kAutoConfiguration, text.CStr());
    } else {
        Clear(kAutoConfiguration);
    }
#pragma GCC diagnostic pop
}

void StatusBox::SetHoldLoading(bool hold)
{
    m_holdLoading = hold;
    // A new hold discards an earlier release, so ReleaseEnteringMessage waits for a fresh one.
    // Ending a hold leaves the flag alone.
    if (hold)
        m_released = false;
}

void StatusBox::ReleaseEnteringMessage(const WorldReadiness& readiness)
{
    if (!m_holdLoading || !m_released)
        return;
    // A pending camera move blocks only up to 94 percent: at 95 the world counts as ready despite
    // it, and without a pending move the percentage does not matter. Both script conditions are
    // needed either way.
    const bool worldReady = (readiness.worldPercent > 94 || !readiness.cameraMovePending) && readiness.scriptReady &&
                            readiness.scriptQueuesEmpty;
    // An empty top-level interface ends the hold without waiting for the world.
    if (!readiness.topLevelInterfaceEmpty && !worldReady)
        return;
    m_holdLoading = false;
    Clear(kEnteringGame);
}

void StatusBox::OnAppModeChange(int32_t oldMode, int32_t newMode, int32_t language)
{
    // Game posts the message only when it follows the login screen or the lobby; coming from
    // ConnectionLost, for example, changes nothing here. GameLogin posts it whatever came before.
    const bool fromLoginOrLobby = oldMode == int32_t(AppMode::LoginScreen) || oldMode == int32_t(AppMode::Lobby);
    if (newMode == int32_t(AppMode::LoginScreen) || newMode == int32_t(AppMode::Lobby)) {
        SetHoldLoading(false);
    } else if (newMode == int32_t(AppMode::GameLogin) || (newMode == int32_t(AppMode::Game) && fromLoginOrLobby)) {
        SetHoldLoading(true);
        // Post leaves a lower id in the slot, so a more important message stays.
        Post(kEnteringGame, BuiltInText(kEnteringGame, language));
    }
}

void StatusBoxModeLink::OnModeChanged(AppMode current, AppMode next)
{
    // The language is asked for at each change, so a later switch is picked up; without a callable
    // it is language 0.
    m_box.OnAppModeChange(int32_t(current), int32_t(next), m_language ? m_language() : 0);
}

// Besides answering, this requests whatever is missing. All four are tried in the same call, so
// one late sprite does not delay the others, and Draw simply asks again next time.
bool StatusBox::IsReady(SpriteCache& sprites, FontCache& fonts)
{
    // A sprite a device release let go is asked again: the cache places its frames anew.
    if (!m_corner || m_corner->released)
        m_corner = sprites.Load(m_layout.cornerSprite, true);
    if (!m_edge || m_edge->released)
        m_edge = sprites.Load(m_layout.edgeSprite, true);
    if (!m_fill || m_fill->released)
        m_fill = sprites.Load(m_layout.fillSprite, true);
    if (!m_font)
        m_font = fonts.GetFont(m_layout.fontId);
    return m_corner && m_edge && m_fill && m_font;
}

StatusBox::Geometry StatusBox::ComputeGeometry(const Layout& layout, int32_t padding, int32_t textWidth,
                                               int32_t textHeight, int32_t screenWidth, int32_t screenHeight)
{
    Geometry box;
    box.padding = padding;
    // Text 200 wide with padding 6 gives 212, unless minWidth is larger. Centred on a screen 800
    // wide, that box starts at 294; with alignment 2 it starts at 588. The layout's own x and y
    // count only for other alignment values.
    box.width = std::max(textWidth + 2 * padding, layout.minWidth);
    box.height = std::max(textHeight + 2 * padding, layout.minHeight);
    auto place = [](int32_t alignment, int32_t given, int32_t screen, int32_t size) {
        switch (alignment) {
        case 1: return (screen - size) / 2;
        case 2: return screen - size;
        default: return given;
        }
    };
    box.x = place(layout.horizontal, layout.x, screenWidth, box.width);
    box.y = place(layout.vertical, layout.y, screenHeight, box.height);
    return box;
}

void StatusBox::DrawFrame(Canvas2D& canvas, const Geometry& box, const SharedSprite& corner, const SharedSprite& edge,
                          const SharedSprite& fill)
{
    const SpriteFrame* cornerFrame = PlacedFirstFrame(corner);
    const SpriteFrame* edgeFrame = PlacedFirstFrame(edge);
    const SpriteFrame* fillFrame = PlacedFirstFrame(fill);
    // The frame is drawn whole or not at all, so a sprite not yet in the atlas never leaves a
    // partial border.
    if (!cornerFrame || !edgeFrame || !fillFrame)
        return;
    const FrameImage cornerImage = ImageOf(*cornerFrame);
    const FrameImage edgeImage = ImageOf(*edgeFrame);
    const FrameImage fillImage = ImageOf(*fillFrame);
    // The edge's width is its thickness on all four sides, since DrawEdge turns the image. The
    // corner's width serves as its height as well.
    const int32_t e = edgeImage.width;
    const int32_t c = cornerImage.width;
    const int32_t x = box.x;
    const int32_t y = box.y;
    const int32_t w = box.width;
    const int32_t h = box.height;

    // The fill reaches one pixel under each edge, so that edges with soft inner sides show no gap.
    const ClipRect saved = canvas.Clip();
    // For a box 200 wide with edges of 8, the fill covers 7 to 193 while the edges cover 0 to 8
    // and 192 to 200: one pixel of overlap at each side.
    const int32_t fillX = x + e - 1;
    const int32_t fillY = y + e - 1;
    const int32_t fillWidth = w - 2 * e + 2;
    const int32_t fillHeight = h - 2 * e + 2;
    // The tiles are drawn at full size, so this clip is what cuts the last row and column.
    canvas.SetClipRect(fillX, fillY, fillWidth, fillHeight);
    // One quad a tile: the shader's wrap inside an atlas slot drifts by a texel over long runs,
    // which shows on a small fill pattern.
    if (fillImage.width > 0 && fillImage.height > 0) {
        for (int32_t ty = fillY; ty < fillY + fillHeight; ty += fillImage.height) {
            for (int32_t tx = fillX; tx < fillX + fillWidth; tx += fillImage.width)
                canvas.DrawTexturedRect(tx, ty, tx + fillImage.width, ty + fillImage.height, 0xFFFFFFFF, fillImage.s1,
                                        fillImage.t1, fillImage.s2, fillImage.t2, fillImage.texture, false);
        }
    }
    // The corners and edges reach outside the fill's clip, so the earlier clip must be back before
    // they are drawn.
    saved.Apply(canvas);

    // One image serves all four corners: swapping s1 and s2 mirrors it left to right, swapping t1
    // and t2 top to bottom.
    const FrameImage& k = cornerImage;
    canvas.DrawTexturedRect(x, y, x + c, y + c, 0xFFFFFFFF, k.s1, k.t1, k.s2, k.t2, k.texture, false);
    canvas.DrawTexturedRect(x + w - c, y, x + w, y + c, 0xFFFFFFFF, k.s2, k.t1, k.s1, k.t2, k.texture, false);
    canvas.DrawTexturedRect(x, y + h - c, x + c, y + h, 0xFFFFFFFF, k.s1, k.t2, k.s2, k.t1, k.texture, false);
    canvas.DrawTexturedRect(x + w - c, y + h - c, x + w, y + h, 0xFFFFFFFF, k.s2, k.t2, k.s1, k.t1, k.texture, false);

    // Each edge spans only the gap between two corners. When the box is no longer than two
    // corners, the run is zero or negative and DrawEdge draws nothing.
    DrawEdge(canvas, edgeImage, EdgeSide::Left, x, y + c, x + e, y + h - c);
    DrawEdge(canvas, edgeImage, EdgeSide::Top, x + c, y, x + w - c, y + e);
    DrawEdge(canvas, edgeImage, EdgeSide::Right, x + w - e, y + c, x + w, y + h - c);
    DrawEdge(canvas, edgeImage, EdgeSide::Bottom, x + c, y + h - e, x + w - c, y + h);
}

void StatusBox::Draw(Canvas2D& canvas, SpriteCache& sprites, FontCache& fonts, int32_t screenWidth,
                     int32_t screenHeight)
{
    // The text is tested before IsReady, so nothing is loaded while there is no message. The
    // frames test protects the front() call used for the padding.
    if (!m_visible || m_text.IsEmpty() || !IsReady(sprites, fonts) || m_edge->frames.empty())
        return;
    Font& font = *m_font;
    const FontFace& face = font.Face();
    // The edge's thickness plus two pixels of air between frame and text.
    const int32_t padding = m_edge->frames.front().width + 2;
    const int32_t textWidth = TextLayout::MeasureLine(m_text.CStr(), m_text.Length(), kWrapWidth, face);
    const int32_t textHeight =
        Font::GetWrappedTextHeight(m_text.CStr(), m_text.Length(), kWrapWidth, face.lineHeight, face, false);
    const Geometry box = ComputeGeometry(m_layout, padding, textWidth, textHeight, screenWidth, screenHeight);

    // Starts from a default state and must be paired with the PopState at the end, so no return
    // belongs between them.
    canvas.PushState(DrawState {});
    DrawFrame(canvas, box, *m_corner, *m_edge, *m_fill);
    CanvasTextTarget target(canvas);
    TextPainter painter(&target);
    // Moves the layout's colour up and puts full opacity in the low byte: 0x102030 becomes
    // 0x102030FF.
    const uint32_t colour = (uint32_t(m_layout.textColour) << 8) | 0xFF;
    const uint32_t shadow = kShadowColour;
    // The text area is the box less its padding, which is larger than the measured text when the
    // layout's minimum size applied.
    painter.DrawInBox(m_text.CStr(), m_text.Length(), box.x + padding, box.y + padding, font, box.width - 2 * padding,
                      box.height - 2 * padding, 1, 1, face.lineHeight, nullptr, colour, &shadow, false);
    canvas.PopState();
}

} // namespace hvn
