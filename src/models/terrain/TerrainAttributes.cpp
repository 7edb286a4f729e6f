#include "models/terrain/TerrainAttributes.h"

namespace hvn {

const TerrainAttributes& DefaultTerrainAttributes()
{
    static const TerrainAttributes record = [] {
        TerrainAttributes made;
        made.textureId = -1;
        made.textureScale = 512.0f;
        made.mayOverride = 1;
        made.priority = -1;
        return made;
    }();
    return record;
}

const TerrainAttributes* SelectAttributes(bool preferLater, std::initializer_list<const TerrainAttributes*> candidates)
{
    if (candidates.size() == 0)
        return nullptr;
    const TerrainAttributes* pick = *candidates.begin();
    for (const TerrainAttributes* candidate : candidates) {
        if (candidate == nullptr || !candidate->IsVisible())
            continue;
        if (pick == nullptr) {
            pick = candidate;
            continue;
        }
        if (candidate->mayOverride != 0
            && (candidate->priority > pick->priority || (candidate->priority == pick->priority && preferLater)))
            pick = candidate;
    }
    return pick;
}

}
