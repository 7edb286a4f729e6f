#pragma once

#include "scene/square/SquareLights.h"

#include <cstdint>

namespace hvn {

class MapSquare;
class Scene;

// The scene's light entities by square and light index, so that a square released and built
// again shows the same entities, and the cleanup that lets go of the ones no square holds. The
// registry itself is the scene's `pointLights` table. Main thread only.
class PointLightRegistry {
public:
    // Square x and z and the index in the square's list; distinct for every square of the
    // world and every index below 2^24.
    [[nodiscard]] static uint64_t Key(int32_t squareX, int32_t squareZ, uint32_t index)
    {
        return uint64_t(uint32_t(squareX) & 0xFFFFFu) << 44 | uint64_t(uint32_t(squareZ) & 0xFFFFFu) << 24
            | uint64_t(index & 0xFFFFFFu);
    }

    // Fills the square's (empty) light list with an entity per record: the registered one when
    // there is one (re-attached to the square's node), else a new one that is registered.
    static void BindSquareLights(Scene& scene, MapSquare& square, const LightRecordList& lights);
    // Drops the entries whose entity no square holds and no one else shares; their last
    // reference goes to the scene's retire list. Answers how many were dropped.
    static size_t Cleanup(Scene& scene);
};

} // namespace hvn
