/*
 * Decides whether one cube face of a point light's shadow has to be drawn again, and draws its
 * casters into the face's atlas tile. FitPointLightFace turns the item lists into a depth range, a
 * projection and two hashes; Evaluate compares the hashes with those of the last draw and fills
 * the camera and shader values; Begin binds and clears the tile; Draw uses what Evaluate left
 * behind. SetFaceView must come first, and the view it points to is not owned, so it has to live
 * through the draw.
 */
#include "renderer/shadows/PointLightShadowFacePass.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "renderer/Renderer.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowFitting.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace hvn {

namespace {

constexpr uint32_t kCasterFlag = 1;
constexpr uint32_t kReceiverFlag = 2;
constexpr uint32_t kAnimatedFlag = 0x10;

// Bounds start inverted, at FLT_MAX and -FLT_MAX, and fail this test until Grow has added a box. A
// flat box passes, as equal sides count.
bool ValidBounds(const Vector3f& min, const Vector3f& max)
{
    return max.x >= min.x && max.y >= min.y && max.z >= min.z;
}

void Grow(Vector3f& min, Vector3f& max, const Vector3f& addMin, const Vector3f& addMax)
{
    min = {std::min(min.x, addMin.x), std::min(min.y, addMin.y), std::min(min.z, addMin.z)};
    max = {std::max(max.x, addMax.x), std::max(max.y, addMax.y), std::max(max.z, addMax.z)};
}

}

// +0 and -0 compare equal but differ in their bits, and NaN has many bit patterns; giving them one
// value avoids redraws for no visible change.
uint64_t HashShadowFloat(float value)
{
    if (value == 0.0f || std::isnan(value))
        return 0;
    // A 64-bit finaliser of the bit pattern.
    uint64_t h = std::bit_cast<uint32_t>(value);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// The seed is shifted into the sum, so order matters, and a zero hash still leaves a trace: seed 0
// with hash 0 gives 0x9e3779b9.
uint64_t CombineShadowHash(uint64_t seed, uint64_t hash)
{
    return seed ^ (hash + 0x9e3779b9ull + (seed << 6) + (seed >> 2));
}

uint64_t CombineShadowBox(uint64_t seed, const Vector3f& min, const Vector3f& max)
{
    uint64_t low = 0;
    low = CombineShadowHash(low, HashShadowFloat(min.x));
    low = CombineShadowHash(low, HashShadowFloat(min.y));
    low = CombineShadowHash(low, HashShadowFloat(min.z));
    seed = CombineShadowHash(seed, low);
    uint64_t high = 0;
    high = CombineShadowHash(high, HashShadowFloat(max.x));
    high = CombineShadowHash(high, HashShadowFloat(max.y));
    high = CombineShadowHash(high, HashShadowFloat(max.z));
    return CombineShadowHash(seed, high);
}

PointLightFaceFit FitPointLightFace(const RenderItemLists& lists, uint32_t passId, const PointLightFaceView& face,
                                    bool fitDepthRange)
{
    PointLightFaceFit fit;
    Vector3f casterMin {FLT_MAX, FLT_MAX, FLT_MAX};
    Vector3f casterMax {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    Vector3f receiverMin = casterMin;
    Vector3f receiverMax = casterMax;
    // Items of each bucket count towards the fit and the hashes, although Draw submits bucket 0
    // alone.
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
        for (const RenderItemEntry& entry : lists.Bucket(passId, bucket).entries) {
            if (!entry.item)
                continue;
            // A copy, because the transform works in place and the item's own bounds must stay as
            // they are.
            OrientedBox box = entry.item->occlusionBounds;
            OrientedBox::Transform(box, face.view);
            Vector3f min;
            Vector3f max;
            OrientedBoxBounds(box, min, max);
            // The flags are tested independently, so one item can be caster and receiver at once.
            const uint32_t flags = entry.item->flags;
            if ((flags & kCasterFlag) != 0) {
                Grow(casterMin, casterMax, min, max);
                fit.casterHash = CombineShadowBox(fit.casterHash, min, max);
            }
            if ((flags & kReceiverFlag) != 0) {
                Grow(receiverMin, receiverMax, min, max);
                // Hashing the grown bounds makes receivers that move inside them cost no redraw:
                // after one spanning z 1 to 10, a smaller one going from 3..4 to 5..6 within the
                // same x and y folds in the same box. Casters hash their own box above, since a
                // move of theirs changes the shadow.
                fit.receiverHash = CombineShadowBox(fit.receiverHash, receiverMin, receiverMax);
            }
            if ((flags & kAnimatedFlag) != 0)
                fit.animated = true;
        }
    }
    float nearDepth = face.nearDepth;
    float farDepth = face.farDepth;
    if (ValidBounds(casterMin, casterMax)) {
        // With a face near plane of 0.1, a nearest caster at 3 gives 3, and one reaching behind
        // the light to -2 leaves 0.1.
        nearDepth = std::max(face.nearDepth, casterMin.z);
        fit.casterHash = CombineShadowHash(fit.casterHash, HashShadowFloat(nearDepth));
    }
    if (ValidBounds(receiverMin, receiverMax)) {
        // With a face far plane of 100, receivers ending at 20 give 20.1 and receivers ending at
        // 250 give 100.1. Without receivers the face's own far plane stays.
        farDepth = std::min(face.farDepth, receiverMax.z) + 0.1f;
        fit.receiverHash = CombineShadowHash(fit.receiverHash, HashShadowFloat(farDepth));
    }
    // Comes after hashing, so the hashes hold the fitted planes whichever way this flag is set.
    if (!fitDepthRange) {
        nearDepth = face.nearDepth;
        farDepth = face.farDepth;
    }
    fit.nearDepth = nearDepth;
    fit.farDepth = farDepth;
    Matrix44& p = fit.projection;
    std::fill(std::begin(p.m), std::end(p.m), 0.0f);
    const float width = float(face.tile.width);
    const float height = float(face.tile.height);
    // A square tile gives 1 on both axes, a 90 degree view, as one side of a cube needs.
    p.m[0] = width != 0.0f ? height / width : 1.0f;
    p.m[5] = 1.0f;
    const float depth = farDepth - nearDepth;
    // Maps the near plane to depth 0 and the far plane to 1. For 1 and 5 the terms are 1.25 and
    // -1.25: z = 1 gives 0 / 1 = 0 and z = 5 gives 5 / 5 = 1. Equal planes leave both terms at 0
    // instead of dividing by zero.
    if (depth != 0.0f) {
        p.m[10] = farDepth / depth;
        p.m[14] = -nearDepth * farDepth / depth;
    }
    p.m[11] = 1.0f;
    return fit;
}

PointLightShadowFacePass::PointLightShadowFacePass(PointLightShadow* owner)
    : OcclusionPass(kPassId, nullptr), m_owner(owner)
{
}

PointLightShadowFacePass::~PointLightShadowFacePass() = default;

void PointLightShadowFacePass::Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                                       RenderItemLists& lists)
{
    OcclusionPass::Prepare(renderer, effects, view, lists);
}

// Refreshes the fit, camera and shader values even when it then returns false. Without a face view
// it changes nothing, so a forced redraw stays pending.
bool PointLightShadowFacePass::Evaluate(const RenderItemLists& lists)
{
    if (!m_face)
        return false;
    const bool fitDepth = !m_owner || m_owner->fitDepthRange != 0;
    m_fit = FitPointLightFace(lists, Id(), *m_face, fitDepth);
    CameraMatrices::Set(m_camera, m_face->view, m_fit.projection);
    const float near0 = m_face->nearDepth;
    const float far0 = m_face->farDepth;
    std::copy(m_face->transform.begin(), m_face->transform.end(), m_faceBlock.begin());
    m_faceBlock[16] = m_face->position.x;
    m_faceBlock[17] = m_face->position.y;
    m_faceBlock[18] = m_face->position.z;
    m_faceBlock[19] = 1.0f;
    // These four come from the face's own planes, not the fitted ones, so distances keep one scale
    // while the fit changes. A far plane of 100 gives 10000, 0.0001 and 0.01 after the near
    // distance.
    m_faceBlock[20] = near0;
    m_faceBlock[21] = far0 * far0;
    m_faceBlock[22] = far0 != 0.0f ? 1.0f / (far0 * far0) : 0.0f;
    m_faceBlock[23] = far0 != 0.0f ? 1.0f / far0 : 0.0f;
    m_depthParams = {m_fit.farDepth * m_fit.nearDepth, m_fit.nearDepth - m_fit.farDepth, m_fit.farDepth,
                     m_fit.nearDepth};
    // The tile rectangle and target are not hashed, so moving a face to another tile needs
    // ForceRedraw. An animated item redraws the face each time, as its shape can change within the
    // same bounds.
    if (!m_forceRedraw && !m_fit.animated && m_fit.casterHash == m_casterHash && m_fit.receiverHash == m_receiverHash)
        return false;
    m_forceRedraw = false;
    // The hashes are kept before anything is drawn: a second call with the same lists returns
    // false unless the face is animated, so a true result must be followed by the draw.
    m_casterHash = m_fit.casterHash;
    m_receiverHash = m_fit.receiverHash;
    return true;
}

bool PointLightShadowFacePass::Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&,
                                     const RenderView&, RenderItemLists& lists)
{
    if (!Evaluate(lists))
        return false;
    TargetState& target = drawState.MutableTargetState();
    target.SetViewports(&m_face->tile, 1);
    FrameBuffer* atlasTarget = m_face->target.Get();
    target.SetFrameBuffer(context, atlasTarget);
    // Clears this tile alone, as the rest of the target holds other faces whose depth may be
    // reused.
    ClearShadowTile(context, atlasTarget, m_face->tile, false);
    return true;
}

void PointLightShadowFacePass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                                    const RenderView& view, RenderItemLists& lists)
{
    // The casters are drawn through the face's own camera, fitted by Begin to what it saw, and
    // its light block (the distances the depth program writes); each block uploads only what
    // changed.
    if (renderer != nullptr) {
        ShaderEffectRegistry& registry = renderer->Effects();
        ViewTransformsBlockData block;
        SceneRenderer::FillViewTransforms(block, m_camera);
        block.zBufferParams = m_depthParams;
        registry.EffectAs<ViewTransformsEffect>(kEffectViewTransforms).WriteBlock(block);
        PointLightShadowPassBlockData light;
        // Splits the 24 floats as Evaluate laid them out: 16 for the transform, 4 for the
        // position, 4 for the distance terms.
        std::copy(m_faceBlock.begin(), m_faceBlock.begin() + 16, light.lightViewProjTrans.begin());
        std::copy(m_faceBlock.begin() + 16, m_faceBlock.begin() + 20, light.lightPos.begin());
        std::copy(m_faceBlock.begin() + 20, m_faceBlock.end(), light.lightNearFarClip.begin());
        registry.EffectAs<PointLightShadowPassEffect>(kEffectPointLightShadowsPass).WriteBlock(light);
    }
    // Mesh parts combine their own matrix with the camera of the view they are drawn with: that
    // must be the fitted camera too, the one whose depth range the face was cleared and hashed for.
    RenderView fitted = view;
    fitted.camera = m_camera;
    // The casters' programs write the squared light distance as their depth, and the shadow
    // depth remap (z - 0.5) x 2 is exact only for an orthographic w of 1: through the face's
    // perspective it pushes every caster past the far plane. Clamped rather than clipped, the
    // casters reach the square with the depth their program wrote.
    DrawState state;
    PipelineState& pipeline = BeginCasterDraw(state, drawState, StockStates::FillNoCullNoMultisample());
    // If this state is not available, the pipeline keeps the depth state it already has.
    if (const DepthStencilState* unclipped = StockStates::DepthLessUnclipped())
        pipeline.depthStencil = unclipped;
    lists.DrawBucket(renderer, state, fitted, 0, Id(), effects);
    state.Release();
}

}
