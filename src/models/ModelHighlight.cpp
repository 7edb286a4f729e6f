/*
 * Writes highlight colours and outline widths into a model's draw parameters, and decides for a
 * character which highlight it shows. The setters and clearers only touch drawParams, a clear
 * being all zeros. UpdateCharacterHighlight picks a style, moves the caller's HighlightFade on and
 * passes its result to the setter, or clears a highlight still showing.
 */
#include "models/ModelHighlight.h"

#include "models/Model.h"

#include <algorithm>

namespace hvn {

void ClearModelHighlight(Model& model)
{
    std::fill(std::begin(model.drawParams.highlightColour), std::end(model.drawParams.highlightColour), 0.0f);
    model.drawParams.highlightScale = 0.0f;
}

void SetModelHighlight(Model& model, const HighlightOutput& output)
{
    std::copy(std::begin(output.colour), std::end(output.colour), std::begin(model.drawParams.highlightColour));
    model.drawParams.highlightScale = output.width;
}

void ClearModelSecondHighlight(Model& model)
{
    std::fill(std::begin(model.drawParams.secondHighlightColour), std::end(model.drawParams.secondHighlightColour),
              0.0f);
    model.drawParams.secondHighlightScale = 0.0f;
}

void SetModelSecondHighlight(Model& model, const HighlightOutput& output)
{
    std::copy(std::begin(output.colour), std::end(output.colour),
              std::begin(model.drawParams.secondHighlightColour));
    model.drawParams.secondHighlightScale = output.width;
}

void ClearShownModelHighlight(Model& model)
{
    // With alpha at 0 nothing is written, so the RGB and the scale may still hold older values.
    if (model.drawParams.highlightColour[3] > 0.0f)
        ClearModelHighlight(model);
}

void UpdateCharacterHighlight(Model& model, HighlightFade& fade, int32_t highlightType, bool localPlayer,
                              int32_t tick, float seconds, const HighlightStyleTable& styles,
                              const HighlightSettings& settings)
{
    constexpr int32_t kSelectionType = 8;
    constexpr size_t kSelectionStyle = 2;
    if (!settings.AllEnabled()) {
        ClearShownModelHighlight(model);
        return;
    }
    if (localPlayer) {
        const HighlightStyle& own = styles.styles[0];
        HighlightOutput output;
        output.width = own.width;
        std::copy(std::begin(own.colour), std::end(own.colour), output.colour);
        // The alpha copied from the style is replaced by one derived from the width. This branch
        // returns without touching the fade.
        output.colour[3] = HighlightAlphaFactor(own.width);
        SetModelHighlight(model, output);
        return;
    }
    const HighlightStyle& style =
        highlightType == kSelectionType ? styles.styles[kSelectionStyle] : styles.ForCategory(highlightType);
    // Tested before Advance, so a settled selection is not stepped again.
    if (highlightType == kSelectionType && fade.IsSettled()) {
        ClearShownModelHighlight(model);
        return;
    }
    // Advance has to come before Evaluate, which then sees this frame's time.
    fade.Advance(settings, tick, seconds);
    HighlightOutput output;
    if (fade.Evaluate(style, settings, output, 1.0f))
        SetModelHighlight(model, output);
    else
        ClearShownModelHighlight(model);
}

} // namespace hvn
