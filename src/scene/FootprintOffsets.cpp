// How the objects standing on tiles raise them: footprint contributions to the per-tile object
// height offsets of the squares, added and withdrawn across square borders.
#include "scene/MapSquare.h"
#include "scene/Scene.h"

namespace hvn {

namespace {

constexpr int32_t kSquareTiles = 64;

void ChangeFootprint(Scene& scene, int32_t level, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ,
                     int32_t firstAdd, int32_t secondAdd, bool add)
{
    const int32_t sx = tileX / kSquareTiles;
    const int32_t sz = tileZ / kSquareTiles;
    if (sx < scene.MinSquareX() || sx > scene.MaxSquareX() || sz < scene.MinSquareZ() || sz > scene.MaxSquareZ())
        return;
    // A negative tile number still names square 0 by the division above; its local tile is then
    // negative and the square clips the rectangle at its first tile.
    const int32_t lx = tileX % kSquareTiles;
    const int32_t lz = tileZ % kSquareTiles;
    auto apply = [&](int32_t x, int32_t z, int32_t x0, int32_t z0, int32_t width, int32_t depth) {
        MapSquare* square = MapSquare::FromCell(scene, x, z);
        if (square == nullptr)
            return false;
        if (add)
            square->AddTileOffsets(level, x0, z0, width, depth, firstAdd, secondAdd);
        else
            square->SubtractTileOffsets(level, x0, z0, width, depth, firstAdd, secondAdd);
        return true;
    };
    apply(sx, sz, lx, lz, sizeX, sizeZ);
    bool spilledX = false;
    if (lx + sizeX >= kSquareTiles && sx < scene.MaxSquareX())
        spilledX = apply(sx + 1, sz, 0, lz, lx + sizeX - kSquareTiles, sizeZ);
    if (lz + sizeZ >= kSquareTiles && sz < scene.MaxSquareZ()) {
        if (apply(sx, sz + 1, lx, 0, sizeX, lz + sizeZ - kSquareTiles) && spilledX)
            apply(sx + 1, sz + 1, 0, 0, lx + sizeX - kSquareTiles, lz + sizeZ - kSquareTiles);
    }
}

} // namespace

void Scene::AddFootprintOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ,
                               int32_t firstAdd, int32_t secondAdd)
{
    ChangeFootprint(*this, level, tileX, tileZ, sizeX, sizeZ, firstAdd, secondAdd, true);
}

void Scene::RemoveFootprintOffset(int32_t level, int32_t tileX, int32_t tileZ, int32_t sizeX, int32_t sizeZ,
                                  int32_t firstAdd, int32_t secondAdd)
{
    ChangeFootprint(*this, level, tileX, tileZ, sizeX, sizeZ, firstAdd, secondAdd, false);
}

} // namespace hvn
