#include "renderer/passes/PassSet.h"

namespace hvn {

PassSet::PassSet(RenderTargetSet* targets)
    : geometry(targets, &occlusionImage)
    , queryOcclusion(targets)
    , forward(targets, &geometry)
    , objectHighlight(targets)
    , reflection(targets, &occlusionImage)
    , overlay(targets)
{
    ambientOcclusion.ApplyDeviceValues();
}

} // namespace hvn
