#pragma once
// What the filing tests give a view: passes that draw nothing, and a camera at the origin looking
// along +z.

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"

#include <algorithm>
#include <iterator>

namespace hvn {

class IdlePass final : public RenderPass {
public:
    explicit IdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

// A camera at the origin looking along +z (view space is world space), 90 degrees wide, near 1,
// far 100,000.
inline void LookDownZ(RenderView& view)
{
    Matrix44 identity;
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = 1.0f;
    const float f = 100000.0f;
    projection.m[0] = 1.0f;
    projection.m[5] = 1.0f;
    projection.m[10] = (f + n) / (f - n);
    projection.m[11] = 1.0f;
    projection.m[14] = -2.0f * f * n / (f - n);
    CameraMatrices::Set(view.camera, identity, projection);
    Frustum::FromMatrices(view.frustum, identity, projection);
}

} // namespace hvn
