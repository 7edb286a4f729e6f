// The highlight of a non-player character: the style its definition gives and the fade that
// draws it on the shown model.
#include "scene/NonPlayerCharacter.h"

#include "definitions/TransformableDefinition.h"
#include "models/Model.h"
#include "scene/CharacterServices.h"

#include <algorithm>
#include <iterator>

namespace hvn {

namespace {

constexpr int32_t kAlternativeStyle = 7;
constexpr int32_t kAutomaticStyle = 9;
constexpr int32_t kMarkedStyle = 4;
constexpr int32_t kPlainStyle = 3;
// Same number as the plain style, used to draw the rest of a fade once no style is held.
constexpr int32_t kFadeOutStyle = 3;

// The definition fields the highlight is read from.
int32_t DefinitionStyle(const TransformableDefinition& d)
{
    return d.byte184;
}
struct HighlightValues {
    int32_t a;
    int32_t b;
    int32_t c;
};
HighlightValues ValuesOf(const TransformableDefinition& d)
{
    return {d.number123, d.number142, d.number95};
}
// Whether the view's mode-1 value gates the marked style of this definition.
bool GatesMarkedStyle(const TransformableDefinition& d)
{
    return d.byte181 != 0;
}

// Whether the view's settings admit the marked style: never in modes 2 and 3; in mode 1 only
// when the view's value reaches the character's level or the definition does not ask for it.
bool ViewAdmitsMarkedStyle(const HighlightSettings& settings, int32_t level, const TransformableDefinition& active)
{
    if (settings.viewMode == 2 || settings.viewMode == 3)
        return false;
    // Modes other than 1, 2 and 3 always admit it. In mode 1 a level of 20 with a view value of 10
    // is refused when the definition gates the style, and admitted once the value is 20.
    return settings.viewMode != 1 || settings.viewModeValue >= level || !GatesMarkedStyle(active);
}

void ClearShownHighlight(Model& model)
{
    ModelDrawParams& params = model.drawParams;
    if (params.highlightColour[3] <= 0.0f && params.highlightScale <= 0.0f)
        return;
    std::fill(std::begin(params.highlightColour), std::end(params.highlightColour), 0.0f);
    params.highlightScale = 0.0f;
}

} // namespace

bool NonPlayerCharacter::ChooseHighlightStyle(int32_t tick)
{
    // The choice holds until nextStyleTick; calls before then return the stored result, even if
    // the mask or settings have changed.
    if (tick < nextStyleTick)
        return highlightStyle != kNoStyle;
    const TransformableDefinition* active = ActiveDefinition().Get();
    // Leaves the timer alone, so the choice is tried again on the next call rather than after a
    // full interval.
    if (active == nullptr || !GetScene() || ShownModel() == nullptr)
        return false;
    highlightStyle = kNoStyle;
    nextStyleTick = tick + kStyleInterval;
    if (alternativeStyle != 0) {
        highlightStyle = kAlternativeStyle;
        return true;
    }
    const int32_t style = DefinitionStyle(*active);
    if (style != kAutomaticStyle) {
        highlightStyle = style;
        return highlightStyle != kNoStyle;
    }
    const auto [a, b, c] = ValuesOf(*active);
    if (b < a && b < c && !HighlightBit(highlightMask, b) &&
        ViewAdmitsMarkedStyle(HighlightSettings::Process(), markedStyleLevel, *active)) {
        highlightStyle = kMarkedStyle;
        return true;
    }
    if ((a == 6 && b == 6 && c != 6) || a > 5)
        return false;
    // Every bit from a up to 5 already shown (or about to be): nothing new to point at.
    uint32_t shown = highlightMask;
    // HighlightBit on a mask with every bit set serves as a range check, keeping a value it
    // rejects out of the shift.
    for (int32_t value : {b, c})
        if (HighlightBit(~0u, value))
            shown |= 1u << uint32_t(value);
    // With a 3, b 4 and c 6 and just bit 3 in the mask, bits 3 and 4 count as shown but 5 does
    // not, so the plain style is chosen. With bit 5 in the mask as well there is no style.
    bool allShown = true;
    for (int32_t bit = a; bit <= 5 && allShown; ++bit)
        allShown = HighlightBit(shown, bit);
    if (allShown)
        return false;
    highlightStyle = kPlainStyle;
    return true;
}

void NonPlayerCharacter::SetHighlightTick(int32_t tick)
{
    (void)ChooseHighlightStyle(tick);
    highlight.markTick = tick;
}

void NonPlayerCharacter::StartHighlightPulse(int32_t tick)
{
    (void)ChooseHighlightStyle(tick);
    highlight.markTick = tick;
    // Restart is the one difference from SetHighlightTick, which leaves the running fade alone.
    highlight.Restart();
}

void NonPlayerCharacter::UpdateHighlight(int32_t tick, bool force, float value)
{
    if (!ChooseHighlightStyle(tick))
        return;
    const HighlightStyle& style = HighlightStyleTable::Process().ForCategory(highlightStyle);
    const bool stamped = style.mode == HighlightStyle::kModeStamped;
    const bool onSetting = style.mode == HighlightStyle::kModeByDistance &&
                           HighlightSettings::Process().objectCondition == 1;
    if (!stamped && !onSetting)
        return;
    // Without force the mark advances just from one tick to the next. A mark at 50 moves to 51 on
    // a call at 51, but a call at 53 leaves it at 50, so a lapsed mark needs force.
    if (force || tick == highlight.markTick + 1)
        highlight.markTick = tick;
    // A negative value keeps the last distance.
    if (value >= 0.0f)
        highlight.distance = value;
}

void NonPlayerCharacter::UpdateHighlight(int32_t tick)
{
    Model* model = ShownModel();
    if (!GetScene() || model == nullptr)
        return;
    const HighlightSettings& settings = HighlightSettings::Process();
    if (!settings.AllEnabled()) {
        ClearShownHighlight(*model);
        return;
    }
    const float seconds = services != nullptr ? services->FrameSeconds() : 0.0f;
    if (highlightStyle == kNoStyle && highlight.IsSettled()) {
        highlight.Advance(settings, tick, seconds);
        ClearShownHighlight(*model);
        return;
    }
    const HighlightStyleTable& table = HighlightStyleTable::Process();
    // A style that has gone may still have an unsettled fade, and the table needs a category to
    // draw it with.
    const HighlightStyle& style = table.ForCategory(highlightStyle == kNoStyle ? kFadeOutStyle : highlightStyle);
    // A stamped style renews its own mark, and does so before Advance so that the step sees the
    // current tick.
    if (style.mode == HighlightStyle::kModeStamped)
        highlight.markTick = tick;
    highlight.Advance(settings, tick, seconds);
    HighlightOutput out;
    // On failure the model keeps the highlight values it already has.
    if (!highlight.Evaluate(style, settings, out, 1.0f))
        return;
    std::copy(std::begin(out.colour), std::end(out.colour), std::begin(model->drawParams.highlightColour));
    model->drawParams.highlightScale = out.width;
}

} // namespace hvn
