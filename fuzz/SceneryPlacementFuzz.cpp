// Decodes arbitrary bytes as a scenery placement file. Nothing may read outside the input; a
// refused file must leave no record, wall or decoration behind, and an accepted one only records
// of levels 0..3 and tiles 0..63.
#include "scene/square/SceneryPlacement.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SceneryBuildContext context;
    SceneryList list;
    const bool ok = SceneryPlacement::DecodeBytes(context, list, data, size, int32_t(size & 1));
    if (!ok && (!list.empty() || !context.walls.empty() || !context.decorations.empty()))
        std::abort();
    for (const auto& record : list)
        if (record->level < 0 || record->level > 3 || record->tileX > 63 || record->tileZ > 63 || record->definitionId < 0)
            std::abort();
    return 0;
}
