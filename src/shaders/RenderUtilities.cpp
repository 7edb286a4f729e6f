#include "shaders/RenderUtilities.h"

#include "gl/DeviceCapabilities.h"
#include "gl/SamplerState.h"

namespace hvn {

namespace {

// Filter-mode rows of the sampler table.
constexpr uint32_t kFilterNearest = 0;
constexpr uint32_t kFilterLinear = 7;
constexpr uint32_t kFilterDepthCompare = 16;
constexpr uint32_t kLessOrEqual = 0x0203;
constexpr float kHalfRoot2 = 0.70710677f;

}

void SetShadowMapDefaults(SamplerState& state, const DeviceCapabilities& caps)
{
    if (caps.shadowSamplers)
        state.filter = kFilterDepthCompare;
    else
        state.filter = caps.depthTextureFiltering ? kFilterLinear : kFilterNearest;
    state.SetWrap(SamplerState::kClampToEdge);
    state.lodBias = 0.0f;
    state.maxAnisotropy = 1.0f;
    state.compareFunc = caps.shadowSamplers ? kLessOrEqual : SamplerState::kNever;
    state.borderColour = {0.0f, 0.0f, 0.0f, 0.0f};
    state.minLod = 0.0f;
    state.maxLod = 0.0f;
}

std::array<Quaternion, 6> MakeCubeFaceOrientations(const Quaternion& base)
{
    const Quaternion none {0.0f, 0.0f, 0.0f, 1.0f};
    const Quaternion plusY {0.0f, kHalfRoot2, 0.0f, kHalfRoot2};
    const Quaternion minusY {0.0f, -kHalfRoot2, 0.0f, kHalfRoot2};
    const Quaternion plusX {kHalfRoot2, 0.0f, 0.0f, kHalfRoot2};
    const Quaternion minusX {-kHalfRoot2, 0.0f, 0.0f, kHalfRoot2};
    const Quaternion halfX {1.0f, 0.0f, 0.0f, 0.0f};
    const Quaternion halfY {0.0f, 1.0f, 0.0f, 0.0f};
    const Quaternion halfZ {0.0f, 0.0f, 1.0f, 0.0f};
    const std::array<std::array<Quaternion, 2>, 6> turns {{
        {plusY, halfX},
        {minusY, halfX},
        {minusX, halfZ},
        {plusX, halfZ},
        {none, halfZ},
        {halfY, halfZ},
    }};
    std::array<Quaternion, 6> faces;
    for (size_t k = 0; k < faces.size(); ++k) {
        Quaternion::Multiply(faces[k], base, turns[k][0]);
        Quaternion::Multiply(faces[k], faces[k], turns[k][1]);
    }
    return faces;
}

}
