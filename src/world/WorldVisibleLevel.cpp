// The frame's visible level, the roofs taken off toward the camera and the scene's ground options.
#include "scene/Scene.h"
#include "scene/TileFlagGrid.h"
#include "world/RoofRemoval.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

namespace hvn {

namespace {

// Lets ChooseVisibleLevel read tile flags and ground heights from a scene. It keeps a reference to
// that scene, so an instance may not outlive it; UpdateVisibleLevel builds one on the stack for a
// single call.
class SceneRoofQueries final : public RoofQueries {
public:
    explicit SceneRoofQueries(const Scene& scene) : m_scene(scene), m_flags(scene) {}
    int32_t TileFlags(int32_t level, int32_t tileX, int32_t tileZ) override
    {
        return m_flags.GetFlags(level, tileX, tileZ);
    }
    int32_t GroundHeight(int32_t level, int32_t x, int32_t z) override
    {
        // The status of the height lookup is dropped, so the starting 0 is the answer whenever the
        // lookup writes nothing.
        int32_t height = 0;
        (void)m_scene.GetGroundHeight(height, level, x, z, 1, 0);
        return height;
    }

private:
    const Scene& m_scene;
    TileFlagGrid m_flags;
};

// Hides roof tiles on the player's level through the scene's hidden-region fill, which does
// nothing while the scene's upper levels are not hidden.
class SceneRoofSink final : public RoofTileSink {
public:
    SceneRoofSink(Scene& scene, int32_t level, uint32_t frame) : m_scene(scene), m_flags(scene), m_level(level), m_frame(frame) {}
    bool Counts(int32_t tileX, int32_t tileZ) override
    {
        const int32_t flags = m_flags.GetFlags(m_level, tileX, tileZ);
        // The -1 test has to stay: as an int32_t, -1 has every bit set, so a tile answering it
        // would otherwise pass the covered mask and count as roofed.
        return flags != -1 && (flags & RoofQueries::kCovered) != 0;
    }
    void Hide(int32_t tileX, int32_t tileZ) override { m_scene.MarkHiddenRegion(m_frame, m_level, tileX, tileZ); }

private:
    Scene& m_scene;
    TileFlagGrid m_flags;
    int32_t m_level;
    uint32_t m_frame;
};

constexpr int32_t kEveryLevel = 4;

} // namespace

// Returns the level to draw up to. With removeRoof 2 it hides single tiles in the scene and still
// returns 4; with other values ChooseVisibleLevel picks the level. Without a player no roof work
// is done, but the scene's flags are still written.
int32_t WorldState::UpdateVisibleLevel(Scene* scene, ControlledCamera& active, const WorldRenderPlayer& player,
                                       const WorldGroundOptions& options, uint32_t frame)
{
    int32_t visible = kEveryLevel;
    // With no scene there are no tiles to query, so only option 1 narrows the answer: a player on
    // level 1 gives 1, and any other option gives 4.
    if (scene == nullptr) {
        if (player.present && options.removeRoof == 1)
            visible = player.level;
        return visible;
    }

    // The flag first: the roofs hidden below only mark the mask while it is set.
    scene->upperLevelsHidden = options.removeRoof == 2 ? 1 : 0;
    if (player.present) {
        Vector3d eye;
        Vector3d target;
        Vector3d direction;
        (void)active.GetEyePosition(eye);
        (void)active.GetTargetPosition(target);
        (void)active.GetViewDirection(direction);
        const Vector3f eyePoint { float(eye.x), float(eye.y), float(eye.z) };
        const Vector3f targetPoint { float(target.x), float(target.y), float(target.z) };
        if (options.removeRoof == 2) {
            // An override level of -1 means none is set, and roofs are hidden from the player
            // toward the camera. Any other level marks the override's own tile instead, and the
            // camera plays no part.
            if (roofOverride.level == -1) {
                SceneRoofSink sink(*scene, player.level, frame);
                HideRoofsTowardCamera(UsesCloseNearPlane(active), &player.position, eyePoint, targetPoint, sink);
            } else {
                scene->MarkHiddenRegion(frame, roofOverride.level, roofOverride.tileX, roofOverride.tileZ);
            }
        } else {
            RoofCamera camera;
            camera.eyePoint = eyePoint;
            camera.targetPoint = targetPoint;
            camera.eyePosition[0] = eye.x;
            camera.eyePosition[1] = eye.y;
            camera.eyePosition[2] = eye.z;
            camera.viewDirection[0] = direction.x;
            camera.viewDirection[1] = direction.y;
            camera.viewDirection[2] = direction.z;
            SceneRoofQueries queries(*scene);
            visible = ChooseVisibleLevel(options.removeRoof, player.level, camera, fixedPoseSet, keepLevel.load(),
                                         queries);
        }
    }

    scene->playerLevel = player.present ? player.level : -1;
    scene->groundDecorHidden = options.groundDecor == 0 ? 1 : 0;
    const uint8_t blending = options.groundBlending == 1 ? 1 : 0;
    // Blending is applied only when the value differs from the scene's, so an unchanged option
    // costs nothing per frame. Options other than 1 count as 0.
    if (blending != scene->groundBlending)
        scene->ApplyGroundBlending(blending);
    return visible;
}

} // namespace hvn
