#pragma once

#include "scene/Scene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// The arithmetic of the window of map squares a scene keeps built around a position: which
// squares it holds, in what order they are processed, and how the loading answer is made.
namespace map_square_window {

inline constexpr int32_t kSquareUnits = 32768;
inline constexpr int32_t kZoneUnits = 4096;
inline constexpr int32_t kTileUnits = 512;
// The view-flag bit that lets pending lighting captures hold the answer down.
inline constexpr uint64_t kLightingCaptureFlag = 0x20;

// Inclusive square bounds; no column when maxX < minX.
struct Bounds {
    int32_t minX { 0 };
    int32_t maxX { -1 };
    int32_t minZ { 0 };
    int32_t maxZ { -1 };
};

// A world coordinate divided by `unit`, rounded down.
[[nodiscard]] int32_t FloorUnits(float value, int32_t unit);
// The window's half size in squares: the draw distance of `index` in squares, rounded up and at
// least 1; 1 for an index past the last distance.
[[nodiscard]] int32_t Radius(uint8_t index, const std::array<int32_t, Scene::kDrawDistanceCount>& distances);
// The squares within `radius` of the position's square, clamped to the grid.
[[nodiscard]] Bounds WindowAround(float x, float z, int32_t radius, const Bounds& grid);
// One entry per window square, x outer and z inner: the four squares touching the point half a
// square from the position come first (priority 0), the others by their square distance from the
// position's square; squares off both the position's row and column carry the window edges they
// lie on.
void Fill(std::vector<Scene::WindowEntry>& list, float x, float z, const Bounds& window);
// By priority, ascending; equal priorities keep their order.
void SortByPriority(std::vector<Scene::WindowEntry>& list);

// What the loading answer is made of.
struct AnswerInputs {
    size_t entries { 0 };
    // Entries whose square is finished (and lit, when lighting was asked for).
    size_t finished { 0 };
    // Whether every priority-0 entry has a built terrain at its band.
    bool nearBuilt { false };
    float loadWeight { 0.0f };
    float loadReady { 0.0f };
    uint64_t viewFlags { 0 };
    int32_t lightingRequest { 0 };
    size_t lightingPending { 0 };
};
// The percentage of the window that is ready (0..100).
[[nodiscard]] int32_t Answer(const AnswerInputs& in);

} // namespace map_square_window

} // namespace hvn
