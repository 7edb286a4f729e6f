/*
 * Turns a position and a draw distance into an ordered list of map squares, and build counts into
 * a percentage. Radius feeds WindowAround, Fill walks the resulting bounds, and SortByPriority
 * orders what Fill added. Answer stands apart and is asked once the entries have been processed.
 * No state is kept here; Fill appends, so the caller clears the list first.
 */
#include "scene/MapSquareWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn::map_square_window {

int32_t FloorUnits(float value, int32_t unit)
{
    // Flooring keeps negative coordinates apart: -100 falls in square -1, where a plain cast would
    // give 0.
    return int32_t(std::floor(double(value) / double(unit)));
}

int32_t Radius(uint8_t index, const std::array<int32_t, Scene::kDrawDistanceCount>& distances)
{
    if (index >= Scene::kDrawDistanceCount)
        return 1;
    const uint32_t distance = uint32_t(distances[index]);
    // Widened so the rounding sum cannot overflow. A distance of 40000 gives 72767 / 32768 = 2
    // squares.
    const int32_t squares = int32_t((uint64_t(distance) + kSquareUnits - 1) / kSquareUnits);
    return std::max(squares, 1);
}

Bounds WindowAround(float x, float z, int32_t radius, const Bounds& grid)
{
    const int32_t squareX = FloorUnits(x, kSquareUnits);
    const int32_t squareZ = FloorUnits(z, kSquareUnits);
    Bounds window;
    // A position far off the grid gives an empty range: square 10, radius 2 and a grid from 20
    // yield 20 to 12.
    window.minX = std::max(squareX - radius, grid.minX);
    window.maxX = std::min(squareX + radius, grid.maxX);
    window.minZ = std::max(squareZ - radius, grid.minZ);
    window.maxZ = std::min(squareZ + radius, grid.maxZ);
    return window;
}

void Fill(std::vector<Scene::WindowEntry>& list, float x, float z, const Bounds& window)
{
    const int32_t squareX = FloorUnits(x, kSquareUnits);
    const int32_t squareZ = FloorUnits(z, kSquareUnits);
    // The squares that touch the point half a square from the position (integer parts, toward 0).
    const float half = float(kSquareUnits / 2);
    // For x = 40000 these are 56384 / 32768 = 1 and 23616 / 32768 = 0, so columns 1 and 0 are
    // near.
    const int32_t nearX[2] = {int32_t((x + half) / float(kSquareUnits)), int32_t((x - half) / float(kSquareUnits))};
    const int32_t nearZ[2] = {int32_t((z + half) / float(kSquareUnits)), int32_t((z - half) / float(kSquareUnits))};
    for (int32_t sx = window.minX; sx <= window.maxX; ++sx) {
        for (int32_t sz = window.minZ; sz <= window.maxZ; ++sz) {
            Scene::WindowEntry entry;
            entry.squareX = sx;
            entry.squareZ = sz;
            const bool nearColumn = sx == nearX[0] || sx == nearX[1];
            const bool nearRow = sz == nearZ[0] || sz == nearZ[1];
            entry.priority = nearColumn && nearRow ? 0 : std::abs(squareX - sx) + std::abs(squareZ - sz);
            if (sx != squareX && sz != squareZ) {
                entry.edgeFlags = (sz == window.maxZ ? 0x1 : 0) | (sx == window.maxX ? 0x2 : 0)
                    | (sz == window.minZ ? 0x4 : 0) | (sx == window.minX ? 0x8 : 0);
            }
            list.push_back(entry);
        }
    }
}

void SortByPriority(std::vector<Scene::WindowEntry>& list)
{
    for (size_t i = 1; i < list.size(); ++i) {
        const Scene::WindowEntry moving = list[i];
        size_t j = i;
        // The strict comparison keeps equal priorities in Fill's order.
        while (j > 0 && list[j - 1].priority > moving.priority) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = moving;
    }
}

int32_t Answer(const AnswerInputs& in)
{
    // With 2 of 4 entries finished, near terrain built and 3 of 4 load weight ready, f is 0.5 *
    // 0.01 * 75 = 0.375, answered as 37. An empty window with no load weight answers 100.
    float f = 0.01f;
    bool weigh = true;
    if (in.entries != 0) {
        f = float(in.finished) / float(in.entries);
        if (in.nearBuilt)
            f *= 0.01f;
        else
            weigh = false;
    }
    if (weigh)
        f *= in.loadWeight > 0.0f ? in.loadReady / in.loadWeight * 100.0f : 100.0f;
    if ((in.viewFlags & kLightingCaptureFlag) != 0 && in.lightingRequest != 0 && in.lightingPending != 0) {
        f *= 1.0f - float(in.lightingPending) / float(std::max<size_t>(in.entries, 1));
        f = std::min(f, 0.75f);
    }
    return int32_t(f * 100.0f);
}

} // namespace hvn::map_square_window
