#pragma once
// A camera looking straight down at flat ground: the fake scene mouse picks are tested over.

#include "core/Matrix44.h"
#include "world/WorldPick.h"

#include <cstdint>

namespace kiln_test {

inline constexpr float kNear = 50.0f;
inline constexpr float kFar = 20000.0f;

// A camera at `eye` looking down -y: view = (x - ex, z - ez, ey - y), then a 90-degree
// perspective with the depth range kNear..kFar.
struct DownCamera {
    hvn::Matrix44 view;
    hvn::Matrix44 projection;
    hvn::Matrix44 viewProjection;

    explicit DownCamera(const hvn::Vector3f& eye)
    {
        view.m[5] = 0.0f;
        view.m[6] = -1.0f;
        view.m[8] = 0.0f;
        view.m[9] = 1.0f;
        view.m[10] = 0.0f;
        view.m[12] = -eye.x;
        view.m[13] = -eye.z;
        view.m[14] = eye.y;
        const float a = (kFar + kNear) / (kFar - kNear);
        const float b = -2.0f * kFar * kNear / (kFar - kNear);
        projection.m[10] = a;
        projection.m[11] = 1.0f;
        projection.m[14] = b;
        projection.m[15] = 0.0f;
        hvn::Matrix44::Multiply(viewProjection, view, projection);
    }
};

class FlatGround : public hvn::PickGround {
public:
    explicit FlatGround(float height) : m_height(height) {}
    bool LocalPlayerLevel(int32_t& level) const override
    {
        level = 0;
        return hasPlayer;
    }
    bool TileRaised(int32_t, int32_t) const override { return false; }
    float GroundHeight(int32_t level, float, float) const override
    {
        ++samples;
        return level == 0 ? m_height : m_height + 1000.0f;
    }
    bool hasPlayer = true;
    mutable int32_t samples = 0;

private:
    float m_height;
};

} // namespace kiln_test
