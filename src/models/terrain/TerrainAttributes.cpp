/*
 * Builds the default surface record on the first call and hands every caller a reference to that
 * same one.
 */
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

}
