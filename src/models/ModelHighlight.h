#pragma once

#include "core/HighlightFade.h"

namespace hvn {

class Model;

// The outline a model is drawn with (its first highlight) and the second one of the object
// highlight pass. Main thread only.
void ClearModelHighlight(Model& model);
void SetModelHighlight(Model& model, const HighlightOutput& output);
void ClearModelSecondHighlight(Model& model);
void SetModelSecondHighlight(Model& model, const HighlightOutput& output);
// Clears the first highlight only when it shows (alpha above 0).
void ClearShownModelHighlight(Model& model);

// A character's highlight for this frame. Without all three switches the shown highlight is
// cleared. The local player gets style 0 without fade; others the style of their highlight type
// (types above 8 use style 0, type 8 style 2 and no highlight once settled), advanced at `tick`
// by `seconds` and evaluated with factor 1.
void UpdateCharacterHighlight(Model& model, HighlightFade& fade, int32_t highlightType, bool localPlayer,
                              int32_t tick, float seconds, const HighlightStyleTable& styles,
                              const HighlightSettings& settings);

} // namespace hvn
