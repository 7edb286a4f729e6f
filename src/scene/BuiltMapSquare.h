#pragma once

#include "scene/MapSquare.h"
#include "scene/Scene.h"

#include <cstdint>

namespace hvn {

// The built map square of a cell of the scene's grid; null without a scene, outside the grid or
// while the cell's square is not built. Main thread.
[[nodiscard]] inline MapSquare* BuiltMapSquare(Scene* scene, int32_t squareX, int32_t squareZ)
{
    if (scene == nullptr)
        return nullptr;
    MapSquareCell* cell = scene->FindMapSquareCell(squareX, squareZ);
    if (cell == nullptr || !cell->square)
        return nullptr;
    return dynamic_cast<MapSquare*>(cell->square.Get());
}

} // namespace hvn
