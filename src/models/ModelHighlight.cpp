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
    if (model.drawParams.highlightColour[3] > 0.0f)
        ClearModelHighlight(model);
}

} // namespace hvn
