/*
 * Runs and draws a button whose click may have to wait for its press animation. Update hands the
 * tick's pointer state to Input, which moves state from kIdle through kPressed to kClicked, or
 * straight to kClicked in mode 1; OnClick enters the same path without a pointer. Draw advances
 * fade, and Input tests that timer on later ticks, so outside mode 1 a click completes only while
 * the animation is being advanced. A press flips selectedShown at once, but typeFlag takes the
 * flipped value only when the click completes.
 */
#include "ui/ButtonComponent.h"

#include "core/PacketBuffer.h"
#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"
#include "renderer/canvas/NineSliceSkin.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/InterfaceStore.h"
#include "ui/ComponentServices.h"
#include "ui/ItemIcon.h"
#include "ui/Skin.h"
#include "ui/SkinRows.h"

#include <algorithm>

namespace hvn {

namespace {

// Only a byte of exactly 1 is true; 2 reads as false, like 0.
bool ReadButtonFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

// Skin key indexes of the button group.
constexpr int32_t kTintRgb = 0;
constexpr int32_t kTintAlpha = 1;
constexpr int32_t kTextFont = 2;
constexpr int32_t kTextRgb = 3;
constexpr int32_t kTextAlpha = 4;
constexpr int32_t kTextShadow = 5;
constexpr int32_t kAlignHorizontal = 6;
constexpr int32_t kAlignVertical = 7;
// left, right, top, bottom in the key table; textOffsets keeps left, top, right, bottom.
constexpr int32_t kOffsetKeys[4] = { 8, 10, 9, 11 };

} // namespace

ButtonComponent::ButtonComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 10, contentKind)
{
    text.horizontalAlignment = 1;
    text.verticalAlignment = 1;
}

ButtonComponent::~ButtonComponent() = default;

void ButtonComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    interactive = ReadButtonFlag(buffer) ? 1 : 0;
    toggles = ReadButtonFlag(buffer);
    mode = buffer.ReadU8();
    showsItem = ReadButtonFlag(buffer);
    useItemText = ReadButtonFlag(buffer);
    for (uint8_t& value : textOffsets)
        value = buffer.ReadU8();
    // The byte holds the inverse of alpha: 0 decodes to 255, fully opaque, and 255 to 0, for which
    // Draw returns early.
    alpha = uint8_t(~buffer.ReadU8());
    colour = buffer.ReadU32();
    skin.Decode(buffer, version);
    text.Decode(buffer, version);
}

// An empty lookup leaves its field as it was, so earlier settings stay wherever the skin gives no
// value.
void ButtonComponent::ApplySkin()
{
    if (skinId == -1 || store == nullptr || store->Skins() == nullptr)
        return;
    SharedPtr<Skin> found = store->Skins()->Get(skinId);
    if (!found)
        return;
    const Skin& s = *found;
    if (auto v = s.Byte(kTintAlpha, true))
        alpha = *v;
    if (auto v = s.Value(kTintRgb, true))
        colour = uint32_t(*v);
    if (auto v = s.Value(kTextFont, true))
        text.fontId = *v;
    if (auto v = s.Value(kTextRgb, true))
        text.colour = uint32_t(*v);
    if (auto v = s.Byte(kTextAlpha, true))
        text.opacity = *v;
    if (auto v = s.Value(kTextShadow, true))
        text.shadow = *v == 1;
    // Only the value 1 centres; any other value aligns left or top.
    if (auto v = s.Value(kAlignHorizontal, true))
        text.horizontalAlignment = *v == 1 ? 1 : 0;
    if (auto v = s.Value(kAlignVertical, true))
        text.verticalAlignment = *v == 1 ? 1 : 0;
    for (int32_t i = 0; i < 4; ++i) {
        // For i = 1 the table gives key 10, the top amount; reading keys 8 to 11 straight through
        // would swap top and right.
        if (auto v = s.Byte(kOffsetKeys[i], true))
            textOffsets[i] = *v;
    }
    skin.ApplySkin(SkinKey::kButtonSprite, s);
}

void ButtonComponent::Update(int32_t, int32_t, bool pressInside, bool pressed, bool inside, uint8_t)
{
    // The walk reports the button held only while the pointer is over it; a press-and-release
    // button stays held while the primary button is down anywhere, so that leaving and coming
    // back before the release still completes the click.
    if (mode == 2 && fade.heldNow != 0 && !pressed && store != nullptr && store->Services() != nullptr)
        pressed = store->Services()->PrimaryButtonDown();
    if (Enabled())
        Input(pressInside, pressed, inside);
}

void ButtonComponent::Input(bool clicked, bool held, bool hovered)
{
    // Cleared before the click test, so that a click in this same call can start a new press.
    if (state == kDelivered)
        state = kIdle;
    // Mode 1 accepts a click even during the animation; the other modes ignore it until the timer
    // has reached PressFade::kIdle, so a running press is not restarted.
    if (clicked && (mode == 1 || fade.pressTimer >= PressFade::kIdle)) {
        fade.Press();
        if (toggles)
            selectedShown ^= 1;
        fade.hoveredNow = hovered ? 1 : 0;
        fade.heldNow = mode == 2 && held ? 1 : 0;
        if (state == kIdle) {
            if (mode == 1) {
                state = kClicked;
                if (toggles)
                    typeFlag = selectedShown;
            } else {
                state = kPressed;
            }
        }
        return;
    }
    fade.hoveredNow = hovered ? 1 : 0;
    fade.heldNow = mode == 2 && held ? 1 : 0;
    if (state == kPressed && fade.pressTimer >= PressFade::kIdle) {
        if (mode == 2 && !hovered) {
            // Released off the button: the click is cancelled, and the interface manager drops
            // the operations that wait for it.
            state = kIdle;
            // Undoes the flip made when the press began; typeFlag still holds the old selection.
            selectedShown = typeFlag;
            clickCancelled = 1;
        } else {
            // Must be set by the time the click is deliverable, because DeliveryValues reports
            // typeFlag.
            typeFlag = selectedShown;
            state = kClicked;
        }
    }
}

// Disabling drops a running press and a click not yet delivered, and returns both shown selections
// to typeFlag, which undoes the flip of an unfinished toggle. Enabling changes nothing but the
// flag.
void ButtonComponent::SetEnabled(bool on)
{
    interactive = on ? 1 : 0;
    if (on)
        return;
    fade.Reset();
    state = kIdle;
    selectedShown = typeFlag;
    selectedShownLate = typeFlag;
}

// A click that is ready or delivered answers true without starting another press. From kIdle, an
// enabled mode 1 button reaches kClicked within this call; other modes get no further than
// kPressed, so the call returns false and a later one can return true only after Input has
// completed the press.
bool ButtonComponent::OnClick()
{
    switch (state) {
    case kPressed: return false;
    case kClicked:
    case kDelivered: return true;
    default: break;
    }
    if (!Enabled())
        return false;
    Input(true, false, false);
    return state == kClicked;
}

// Setting the current value again returns early and leaves a running press alone. A real change
// drops the press and any waiting click, and makes all three selection values agree.
void ButtonComponent::SetSelected(bool on)
{
    if (uint8_t(on) == typeFlag)
        return;
    typeFlag = on ? 1 : 0;
    selectedShown = typeFlag;
    selectedShownLate = typeFlag;
    fade.Reset();
    state = kIdle;
}

// The icon block is kept across items, so the sprite and atlas key found for the former item are
// cleared here.
void ButtonComponent::SetItemId(int32_t id)
{
    itemId = id;
    if (itemIcon) {
        itemIcon->replacementSprite.Reset();
        itemIcon->cachedAtlasKey = -1;
    }
}

// The second value is the opposite of the first: a toggle button gives 1 and 0 when selected, 0
// and 1 when not, and a plain button gives 1 and 0.
void ButtonComponent::DeliveryValues(int32_t& first, int32_t& second) const
{
    first = toggles ? typeFlag : 1;
    second = first ^ 1;
}

void ButtonComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds)
{
    // Comes before the return for zero opacity because Input waits on this timer; a press on a
    // fully transparent button would otherwise not finish here.
    if (Enabled())
        fade.Advance(seconds);
    DrawServices* services = pass.services;
    uint8_t opacity = alpha;
    // Dragging halves the alpha: 255 becomes 127, and 1 becomes 0, which draws nothing.
    if (pass.dragged == this)
        opacity = uint8_t(alpha / 2);
    if (opacity == 0)
        return;
    SpriteAtlas* atlas = services != nullptr ? services->Atlas() : nullptr;
    if (atlas != nullptr && skin.GetSprite(*atlas, this) == ArchiveStatus::Ready) {
        const PressFade::Weights weights = fade.RowWeights(opacity);
        if (Enabled() && weights.pastHalf)
            selectedShownLate = selectedShown;
        DrawSkinRows(pass.canvas, skin, x, y, computedWidth, computedHeight, colour, opacity, !Enabled(), weights,
                     selectedShown != 0, selectedShownLate != 0);
    }
    if (showsItem && itemId != -1 && services != nullptr) {
        // RequestIcon must run first, since it creates the itemIcon used below. The tint carries
        // opacity in its low byte: colour 0x336699 at opacity 255 gives 0x336699ff.
        if (RequestIcon(services->Icons()) == ArchiveStatus::Ready)
            pass.canvas.DrawSprite(x, y, computedWidth, computedHeight, (colour << 8) | opacity,
                                   *itemIcon->replacementSprite, false);
    }
    DrawLabel(pass, x, y, opacity);
}

bool ButtonComponent::SpriteRowSource(const std::array<float, 4>& frame, int32_t row, bool enabled, bool selected,
                                      int32_t width, int32_t height, std::array<float, 4>& out)
{
    constexpr int32_t kDisabledRow = 3;
    constexpr int32_t kSelectedRows = 4;
    if (width <= 0 || height <= 0)
        return false;
    // Resolved before the selected offset is added: a disabled, selected button turns 9 into 3 and
    // then 7, so in a frame of height 1 its row starts 0.875 past frame[1].
    if (row == kDefaultRow)
        row = enabled ? 0 : kDisabledRow;
    if (selected)
        row += kSelectedRows;
    const float rowHeight = frame[3] * 0.125f;
    out = {frame[0], frame[1] + float(row) * rowHeight, frame[2], rowHeight};
    return true;
}

void ButtonComponent::DrawSpriteRow(Canvas2D& canvas, const std::array<float, 4>& frame, GpuTexture* texture,
                                    int32_t x, int32_t y, int32_t row) const
{
    std::array<float, 4> source {};
    if (!SpriteRowSource(frame, row, Enabled(), selectedShown != 0, computedWidth, computedHeight, source))
        return;
    const NineSliceSkin nine = NineSliceOf(skin);
    // All bits set: the skin's colour applies unchanged.
    canvas.DrawNineSlice(nine, x, y, computedWidth, computedHeight, 0.0f, 0xffffffffu, source, texture);
}

ArchiveStatus ButtonComponent::RequestIcon(ObjectSprites* icons)
{
    // The appearance is copied from the skin only when the block is made, not on each request.
    if (!itemIcon) {
        itemIcon = std::make_unique<GraphicProperties>();
        itemIcon->playerAppearance = skin.playerAppearance;
    }
    return RequestItemIcon(icons, *itemIcon, itemId, itemCount);
}

void ButtonComponent::NotDrawn(DrawServices* services)
{
    if (showsItem && itemId != -1 && services != nullptr)
        (void)RequestIcon(services->Icons());
}

void ButtonComponent::DrawLabel(const DrawPass& pass, int32_t x, int32_t y, uint8_t opacity)
{
    DrawServices* services = pass.services;
    if (text.fontId == -1 || services == nullptr)
        return;
    Font* font = services->GetFont(text.fontId);
    if (font == nullptr)
        return;
    String label;
    if (useItemText && itemId != -1)
        label = services->ItemText(itemId, itemCount);
    else if (services->IsLoadingMessageComponent(*this))
        label = LoadingMessage(services->Language());
    else
        label = text.text;
    int32_t left = x;
    int32_t top = y;
    int32_t right = x + computedWidth;
    int32_t bottom = y + computedHeight;
    // Each margin is the skin's edge less the text offset, but at least 0: an edge of 10 with
    // offset 4 moves the text in by 6, and with offset 12 by 0, so an offset cannot push the
    // label's box outside the button.
    if (skin.spriteId != -1) {
        left += std::max(int32_t(skin.edgeLeft) - textOffsets[0], 0);
        top += std::max(int32_t(skin.edgeTop) - textOffsets[1], 0);
        right -= std::max(int32_t(skin.edgeRight) - textOffsets[2], 0);
        bottom -= std::max(int32_t(skin.edgeBottom) - textOffsets[3], 0);
    }
    const uint32_t textColour =
        Canvas2D::ModulateColour((colour << 8) | alpha, (text.colour << 8) | text.opacity);
    // The upper 24 bits stay zero, which makes the shadow black; its alpha is the product of both
    // opacities, so 128 and 127 give 63.
    const uint32_t shadow = uint32_t(text.opacity) * opacity / 255u;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    painter.DrawInBox(label.CStr(), label.Length(), left, top, *font, right - left, bottom - top,
                      text.horizontalAlignment, text.verticalAlignment, 0, nullptr, textColour,
                      text.shadow ? &shadow : nullptr, false);
}

} // namespace hvn
