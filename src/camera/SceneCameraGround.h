#pragma once

#include "camera/CameraControllers.h"

namespace hvn {

class Scene;

// The ground the camera keeps above, read from a scene: the terrain height where the square's
// terrain has answered, and the raised bit of a tile's level-1 flags. A point the scene cannot
// answer yet (its square still loading), or one outside the scene, has no height.
//
// Main thread only, like the scene it reads.
class SceneCameraGround final : public CameraGround {
public:
    explicit SceneCameraGround(const Scene& scene) : m_scene(scene) {}

    [[nodiscard]] bool GetGroundHeight(int32_t level, double x, double z, double& height) override;
    [[nodiscard]] bool IsRaisedTile(int32_t tileX, int32_t tileZ) override;

private:
    const Scene& m_scene;
};

} // namespace hvn
