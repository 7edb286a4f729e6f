/*
 * Fills used slots that still lack a model, asking the source afresh on each call.
 */
#include "scene/RenderModelSlots.h"

#include "models/Model.h"
#include "models/requests/ModelRequest.h"

namespace hvn {

void RenderModelSlots::FinishPending()
{
    if (source == nullptr)
        return;
    for (RenderModelSlot& slot : slots) {
        if (slot.definitionId < 0 || slot.model)
            continue;
        AssetHandle handle;
        // A model whose resources are not ready is dropped with the handle, leaving the slot
        // empty.
        if (source->RequestModel(slot.definitionId, handle) == ArchiveStatus::Ready && handle.GetModel()
            && handle.GetModel()->AreResourcesReady())
            slot.model = handle.GetModel();
        handle.Reset();
    }
}

} // namespace hvn
