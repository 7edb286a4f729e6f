/*
 * Answers a scene's id and redirect queries by reading one shared coordinate map on each call,
 * caching nothing.
 */
#include "scene/SceneMapSource.h"

#include "core/HeapShared.h"
#include "definitions/CoordMapDefinition.h"

#include <utility>

namespace hvn {

// Takes the map unchecked, yet the accessors dereference it, so callers must pass a non-null one.
SceneMapSource::SceneMapSource(SharedPtr<CoordMapDefinition> map) : m_map(std::move(map)) { }

int32_t SceneMapSource::Id() const
{
    return m_map->key;
}

bool SceneMapSource::IsRedirectedSquare(int32_t squareX, int32_t squareZ) const
{
    return m_map->squares.count({squareX, squareZ}) != 0;
}

SharedPtr<SceneMapSource> MakeSceneMapSource(SharedPtr<CoordMapDefinition> map)
{
    if (!map)
        return {};
    return MakeHeapShared<SceneMapSource>(std::move(map));
}

} // namespace hvn
