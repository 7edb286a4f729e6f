#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// What draws a square's water surface: the renderer's object behind it. The scene only holds it.
class SquareWaterDrawable {
public:
    virtual ~SquareWaterDrawable() = default;
    // Once a world tick, from what owns the water: the tick moves the flow maps, `fade` (-1 up
    // to 0 over the owner's fade-in) fades the water in with the ground under it.
    virtual void SetFlowTick(int32_t tick, float fade)
    {
        (void)tick;
        (void)fade;
    }
};

// One water surface of a square: its local box, where it lies in the world and how its plane
// turns. Only a surface with a plane record takes part in the choice of the reflection plane.
struct SquareWaterSurface {
    BoundingBox localBox;
    Matrix44 worldTransform;
    // Quaternion x, y, z, w.
    std::array<float, 4> rotation {0.0f, 0.0f, 0.0f, 1.0f};
    // The surface's world position; y is the surface height.
    Vector3f position;
    bool hasPlane { true };
    SharedPtr<SquareWaterDrawable> drawable;

    // The box of the local box turned into the world.
    [[nodiscard]] BoundingBox WorldBox() const;
    // The y of the surface's up direction (its rotation applied to (0, 1, 0)).
    [[nodiscard]] float UpY() const;
};

// The water surfaces of a square, present once its environment is built and enabled unless
// switched off.
struct SquareWaterSurfaceList {
    uint8_t present { 0 };
    uint8_t enabled { 1 };
    std::vector<SquareWaterSurface> surfaces;

    [[nodiscard]] bool HasWater() const { return present != 0 && enabled != 0 && !surfaces.empty(); }
};

} // namespace hvn
