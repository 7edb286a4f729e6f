/*
 * Limits how much of the upper storeys is drawn, either through one highest level for the whole
 * scene or by hiding roofs tile by tile. ChooseVisibleLevel turns the setting into a level and
 * needs the camera and the tile flags only for setting 3, which CoverLevel works out.
 * HideRoofsTowardCamera is independent of that and walks the tiles from the eye to the target.
 * Nothing is kept between calls: the scene is read through the two interfaces passed in, and
 * hidden tiles are reported to the sink.
 */
#include "world/RoofRemoval.h"

#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

constexpr int32_t kAllLevels = 4;
constexpr int32_t kTopLevel = 3;
// pi / 8 as a float, widened: steeper views than this from straight down keep the upper levels.
constexpr double kSteepView = double(0.39269909262657166f);

// -1 has every bit set, so without the first test a tile outside the loaded squares would count as
// covered.
bool Covered(int32_t flags)
{
    return flags != -1 && (flags & RoofQueries::kCovered) != 0;
}

int32_t CoverLevel(int32_t playerLevel, const RoofCamera& camera, bool fixedPose, bool keepLevel,
                   RoofQueries& queries)
{
    // A fixed pose is judged by the eye's tile alone and is the one case here that answers 4
    // instead of 3 when there is no cover.
    if (fixedPose) {
        const int32_t flags = queries.TileFlags(playerLevel, RoofTileOf(float(camera.eyePosition[0])),
                                                RoofTileOf(float(camera.eyePosition[2])));
        return Covered(flags) ? playerLevel : kAllLevels;
    }
    if (keepLevel)
        return playerLevel;
    const Vector3f& t = camera.targetPoint;
    if (Covered(queries.TileFlags(playerLevel, RoofTileOf(t.x), RoofTileOf(t.z))))
        return playerLevel;
    const Vector3f& e = camera.eyePoint;
    const int32_t flags = queries.TileFlags(playerLevel, RoofTileOf(e.x), RoofTileOf(e.z));
    if (flags == -1)
        return kTopLevel;
    if ((flags & RoofQueries::kRaised) != 0) {
        const int32_t ground = queries.GroundHeight(kTopLevel, int32_t(e.x), int32_t(e.z));
        return float(ground) > e.y ? playerLevel : kTopLevel;
    }
    // The angle is 0 looking straight down and grows toward the horizon: a direction y of -1 gives
    // acos(1) = 0 and level 3, while y = 0 gives pi / 2 and the player's level.
    if ((flags & RoofQueries::kCovered) != 0)
        return std::acos(-camera.viewDirection[1]) > kSteepView ? playerLevel : kTopLevel;
    return kTopLevel;
}

} // namespace

int32_t ChooseVisibleLevel(int32_t removeRoof, int32_t playerLevel, const RoofCamera& camera, bool fixedPose,
                           bool keepLevel, RoofQueries& queries)
{
    switch (removeRoof) {
    case 1:
        return playerLevel;
    case 3:
        return CoverLevel(playerLevel, camera, fixedPose, keepLevel, queries);
    default:
        return kAllLevels;
    }
}

void HideRoofsTowardCamera(bool close, const Vector3f* player, const Vector3f& eye, const Vector3f& target,
                           RoofTileSink& sink)
{
    if (!close && player)
        sink.Hide(RoofTileOf(player->x), RoofTileOf(player->z));
    const int32_t eyeX = RoofTileOf(eye.x);
    const int32_t eyeZ = RoofTileOf(eye.z);
    const int32_t targetX = RoofTileOf(target.x);
    const int32_t targetZ = RoofTileOf(target.z);
    if (!close)
        sink.Hide(eyeX, eyeZ);
    if (eyeX == targetX && eyeZ == targetZ)
        return;
    sink.Hide(targetX, targetZ);

    // The walk runs along the axis with the larger difference (z on a tie); `major` and `minor`
    // address the coordinates of the current tile through that choice.
    const bool alongX = std::abs(targetX - eyeX) > std::abs(targetZ - eyeZ);
    int32_t x = eyeX;
    int32_t z = eyeZ;
    int32_t& major = alongX ? x : z;
    int32_t& minor = alongX ? z : x;
    const int32_t majorEnd = alongX ? targetX : targetZ;
    const int32_t minorEnd = alongX ? targetZ : targetX;
    const int32_t majorDifference = std::abs(majorEnd - major);
    const int32_t minorDifference = std::abs(minorEnd - minor);
    const int32_t majorStep = majorEnd > major ? 1 : -1;
    // Minor movement per major step in 1/512 tile. The early return above rules out a zero
    // divisor, and since major is the larger difference the step is at most 512, so one minor move
    // per turn is enough. From (10,10) to (14,12) it is 2 * 512 / 4 = 256; starting at 256, the
    // accumulator reaches 512 on the first and third steps, which move z to 11 and 12.
    const int32_t step = minorDifference * 512 / majorDifference;
    int32_t accumulator = 256;

    // Tests the tile `offset` along the minor axis; true when the walk ends with it.
    auto test = [&](int32_t offset) {
        const int32_t tileX = alongX ? x : x + offset;
        const int32_t tileZ = alongX ? z + offset : z;
        if (!sink.Counts(tileX, tileZ))
            return false;
        sink.Hide(tileX, tileZ);
        return close;
    };
    while (major != majorEnd) {
        major += majorStep;
        // The centre tile goes first. In close mode the first covered tile ends the walk;
        // otherwise `test` returns false and all three tiles are visited.
        if (test(0) || test(1) || test(-1))
            return;
        accumulator += step;
        if (accumulator > 511) {
            accumulator -= 512;
            if (minor < minorEnd) {
                // Offset 2 from the old minor is offset 1 from the new one, so the band stays
                // complete at this major position before the line shifts.
                if (test(2))
                    return;
                minor += 1;
            } else if (minor > minorEnd) {
                if (test(-2))
                    return;
                minor -= 1;
            }
        }
    }
}

} // namespace hvn
