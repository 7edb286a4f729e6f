/*
 * Runs and draws a check box with a label beside it. A click, from the pointer through Update or
 * from an operation through OnClick, flips ticked and raises clickPending at once, so unlike the
 * animation the result never waits for a timer. Draw advances the fade and lets tickedShown catch
 * up with ticked halfway through, while SetEnabled and SetSelected cut the animation short and
 * bring the two together.
 */
#include "ui/CheckboxComponent.h"

#include "core/PacketBuffer.h"
#include "renderer/canvas/Canvas2D.h"
#include "text/Font.h"
#include "text/TextPainter.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/InterfaceStore.h"
#include "ui/Skin.h"
#include "ui/SkinRows.h"

namespace hvn {

namespace {

bool ReadCheckboxFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

// Skin key indexes of the check box group.
constexpr int32_t kCheckboxTintRgb = 22;
constexpr int32_t kCheckboxTintAlpha = 23;
constexpr int32_t kSprite = 24;
constexpr int32_t kSpriteRgb = 25;
constexpr int32_t kSpriteAlpha = 26;
constexpr int32_t kCheckboxTextFont = 27;
constexpr int32_t kCheckboxTextRgb = 28;
constexpr int32_t kCheckboxTextAlpha = 29;
constexpr int32_t kCheckboxTextShadow = 30;
constexpr int32_t kAlignment = 31;
constexpr int32_t kBoxSize = 32;
// Pixels between the box and the label.
constexpr int32_t kLabelGap = 5;

} // namespace

void CheckboxComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    interactive = ReadCheckboxFlag(buffer) ? 1 : 0;
    ticked = ReadCheckboxFlag(buffer) ? 1 : 0;
    // A decoded state is shown as it is, without a press animation.
    tickedShown = ticked;
    // Read as signed because -1 is a meaningful alignment in Place.
    alignment = buffer.ReadS8();
    boxSize = buffer.ReadU8();
    alpha = uint8_t(~buffer.ReadU8());
    colour = buffer.ReadU32();
    skin.Decode(buffer, version);
    text.Decode(buffer, version);
}

void CheckboxComponent::ApplySkin()
{
    if (skinId == -1 || store == nullptr || store->Skins() == nullptr)
        return;
    SharedPtr<Skin> found = store->Skins()->Get(skinId);
    if (!found)
        return;
    const Skin& s = *found;
    if (auto v = s.Byte(kCheckboxTintAlpha, true))
        alpha = *v;
    if (auto v = s.Value(kCheckboxTintRgb, true))
        colour = uint32_t(*v);
    if (auto v = s.Byte(kBoxSize, true))
        boxSize = *v;
    // The skin supplies an unsigned byte, so the cast is what turns 255 back into -1.
    if (auto v = s.Byte(kAlignment, true))
        alignment = int8_t(*v);
    if (auto v = s.Value(kCheckboxTextFont, true))
        text.fontId = *v;
    if (auto v = s.Value(kCheckboxTextRgb, true))
        text.colour = uint32_t(*v);
    if (auto v = s.Byte(kCheckboxTextAlpha, true))
        text.opacity = *v;
    if (auto v = s.Value(kCheckboxTextShadow, true))
        text.shadow = *v == 1;
    if (auto v = s.Value(kSprite, true)) {
        skin.spriteId = *v;
        // The cached key belongs to the former sprite, so it is dropped together with the id.
        skin.cachedAtlasKey = -1;
    }
    if (auto v = s.Value(kSpriteRgb, true))
        skin.colour = uint32_t(*v);
    if (auto v = s.Byte(kSpriteAlpha, true))
        skin.alpha = *v;
}

void CheckboxComponent::Click()
{
    ticked ^= 1;
    clickPending = 1;
    fade.Press();
}

// The hover state is stored after the click, and heldNow stays 0 because a check box acts on the
// press itself and has no held phase.
void CheckboxComponent::Update(int32_t, int32_t, bool pressInside, bool, bool inside, uint8_t)
{
    if (!Enabled())
        return;
    if (pressInside)
        Click();
    fade.hoveredNow = inside ? 1 : 0;
    fade.heldNow = 0;
}

// Disabling withdraws a pending click but keeps the tick it made: ticked is not restored, and
// tickedShown jumps to it.
void CheckboxComponent::SetEnabled(bool on)
{
    interactive = on ? 1 : 0;
    if (on)
        return;
    fade.Reset();
    clickPending = 0;
    tickedShown = ticked;
}

// While a click is pending, a repeated call returns true without flipping the tick a second time.
// Otherwise an enabled box is clicked here, with hover and hold cleared since no pointer is
// involved.
bool CheckboxComponent::OnClick()
{
    if (clickPending)
        return true;
    if (!Enabled())
        return false;
    Click();
    fade.hoveredNow = 0;
    fade.heldNow = 0;
    return true;
}

// A change made here is not a click, so it shows without animation and clears clickPending.
// Setting the current value returns early and leaves a pending click in place.
void CheckboxComponent::SetSelected(bool on)
{
    if (uint8_t(on) == ticked)
        return;
    ticked = on ? 1 : 0;
    tickedShown = ticked;
    fade.Reset();
    clickPending = 0;
}

CheckboxComponent::Placement CheckboxComponent::Place(int32_t x, int32_t y) const
{
    Placement p;
    // A box size of 0 means a square as tall as the component. Otherwise the box is centred
    // vertically: size 12 in a height of 20 starts 4 below y.
    p.boxSize = boxSize != 0 ? boxSize : computedHeight;
    p.boxY = boxSize != 0 ? y + (computedHeight - p.boxSize) / 2 : y;
    // Alignments -1 and 2 put the box on the left, others on the right. In a width of 100 with a
    // box of 12, a left box leaves the label 83 pixels from x + 17; a right box sits at x + 88 and
    // the label starts at x.
    const bool boxLeft = alignment == -1 || alignment == 2;
    p.boxX = boxLeft ? x : x + computedWidth - p.boxSize;
    p.labelX = boxLeft ? x + p.boxSize + kLabelGap : x;
    p.labelWidth = computedWidth - p.boxSize - kLabelGap;
    // Alignments 1 and 2 share the label setting 2, though their boxes are on opposite sides.
    p.labelAlignment = alignment == 1 || alignment == 2 ? 2 : 0;
    return p;
}

void CheckboxComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds)
{
    // Returning before the fade advances does not hold up a click, since clickPending does not
    // depend on the timer.
    if (alpha == 0)
        return;
    if (Enabled())
        fade.Advance(seconds);
    DrawServices* services = pass.services;
    const Placement place = Place(x, y);
    SpriteAtlas* atlas = services != nullptr ? services->Atlas() : nullptr;
    if (atlas != nullptr && skin.GetSprite(*atlas, this) == ArchiveStatus::Ready) {
        const PressFade::Weights weights = fade.RowWeights(alpha);
        // Taken over only past the halfway point, so until then the two tick states passed below
        // can differ.
        if (Enabled() && weights.pastHalf)
            tickedShown = ticked;
        DrawSkinRows(pass.canvas, skin, place.boxX, place.boxY, place.boxSize, place.boxSize, colour, alpha,
                     !Enabled(), weights, ticked != 0, tickedShown != 0);
    }
    if (text.fontId == -1 || services == nullptr)
        return;
    Font* font = services->GetFont(text.fontId);
    if (font == nullptr)
        return;
    const String label = services->IsLoadingMessageComponent(*this) ? String(LoadingMessage(services->Language()))
                                                                     : text.text;
    const uint32_t textColour =
        Canvas2D::ModulateColour((colour << 8) | alpha, (text.colour << 8) | text.opacity);
    const uint32_t shadow = alpha;
    CanvasTextTarget target(pass.canvas);
    TextPainter painter(&target);
    painter.DrawInBox(label.CStr(), label.Length(), place.labelX, y, *font, place.labelWidth, computedHeight,
                      place.labelAlignment, 1, 0, nullptr, textColour, text.shadow ? &shadow : nullptr, false);
}

} // namespace hvn
