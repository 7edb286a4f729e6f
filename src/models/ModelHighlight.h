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

} // namespace hvn
