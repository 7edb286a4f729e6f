/*
 * Rebuilds a record from a definition, dropping its fill-holes flag; each list is bounded
 * separately, so a shorter one leaves -1 in its remaining entries.
 */
#include "scene/OverheadIconRecord.h"

#include "definitions/TransformableDefinition.h"

namespace hvn {

void OverheadIconRecord::InitFromDefinition(const TransformableDefinition& definition)
{
    Clear();
    for (size_t i = 0; i < kEntries && i < definition.markerIds.Size(); ++i)
        spriteIds[i] = definition.markerIds[i];
    for (size_t i = 0; i < kEntries && i < definition.markerIndices.Size(); ++i)
        frameIndices[i] = definition.markerIndices[i];
}

} // namespace hvn
