#pragma once

#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "gl/DrawStateRecords.h"
#include "renderer/passes/OcclusionPass.h"

#include <array>
#include <cstdint>

namespace hvn {

class FrameBuffer;
class PointLightShadow;

// Hash of one float: 0 for +0, -0 and NaN, else a fixed mix of its bits (the same on every
// run and platform).
[[nodiscard]] uint64_t HashShadowFloat(float value);
// seed ^ (hash + 0x9e3779b9 + (seed << 6) + (seed >> 2)).
[[nodiscard]] uint64_t CombineShadowHash(uint64_t seed, uint64_t hash);
// Folds a box into a running hash: the three minima hashed from 0 and combined, then the three
// maxima likewise.
[[nodiscard]] uint64_t CombineShadowBox(uint64_t seed, const Vector3f& min, const Vector3f& max);

// What the placement code hands a face pass each frame.
struct PointLightFaceView {
    Matrix44 view;
    float nearDepth = 0.1f;
    float farDepth = 100.0f;
    std::array<float, 16> transform {};
    Vector3f position;
    ViewportRect tile;
    SharedPtr<FrameBuffer> target;
};

// One face's fitted depth range, projection and the hashes of what it saw.
struct PointLightFaceFit {
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    uint64_t casterHash = 0;
    uint64_t receiverHash = 0;
    bool animated = false;
    Matrix44 projection;
};

// Walks the ten buckets of row `passId`: each item's box taken into the face's view space; items
// with bit 0 grow the caster bounds (and hash their own bounds), bit 1 the receiver bounds (hashing
// the bounds grown so far), bit 4 mark the face animated. The near plane moves out to the nearest
// caster, the far plane in to the farthest receiver (+0.1), unless `fitDepthRange` is 0.
[[nodiscard]] PointLightFaceFit FitPointLightFace(const RenderItemLists& lists, uint32_t passId,
                                                  const PointLightFaceView& face, bool fitDepthRange);

// One cube face of a shadowed point light: draws the casters of the face into its atlas tile,
// and declines while nothing that can change the face's shadow changed since it was drawn. Pass
// id 0. Main thread.
class PointLightShadowFacePass final : public OcclusionPass {
public:
    static constexpr uint32_t kPassId = 0;
    static constexpr uint64_t kUnsetHash = 4294967295u;

    explicit PointLightShadowFacePass(PointLightShadow* owner);
    ~PointLightShadowFacePass() override;

    [[nodiscard]] const char* OcclusionName() const override { return "PointLightFace"; }
    // The frame statistics of the pass base only.
    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    // False while the face's tile is still valid; otherwise sets the tile, clears its depth and
    // keeps the new hashes.
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // Bucket 0 of the pass's row.
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;

    // The fit and the redraw decision of Begin without GL work: true when the face must be drawn,
    // in which case the hashes are kept.
    [[nodiscard]] bool Evaluate(const RenderItemLists& lists);

    // The next Evaluate draws the face whatever it sees (a level change or an atlas reset).
    void ForceRedraw()
    {
        m_casterHash = kUnsetHash;
        m_receiverHash = kUnsetHash;
        m_forceRedraw = true;
    }
    [[nodiscard]] bool RedrawForced() const { return m_forceRedraw; }
    void SetFaceView(const PointLightFaceView* face) { m_face = face; }
    [[nodiscard]] PointLightShadow* Owner() const { return m_owner; }
    [[nodiscard]] uint64_t CasterHash() const { return m_casterHash; }
    [[nodiscard]] uint64_t ReceiverHash() const { return m_receiverHash; }
    [[nodiscard]] const CameraMatrices& Camera() const { return m_camera; }
    [[nodiscard]] const PointLightFaceFit& LastFit() const { return m_fit; }
    // The view blocks of the last Begin: transform, position and depth terms; then the camera's
    // (far x near, near - far, far, near).
    [[nodiscard]] const std::array<float, 24>& FaceBlock() const { return m_faceBlock; }
    [[nodiscard]] const std::array<float, 4>& DepthParams() const { return m_depthParams; }

private:
    PointLightShadow* m_owner = nullptr;
    const PointLightFaceView* m_face = nullptr;
    CameraMatrices m_camera;
    PointLightFaceFit m_fit;
    std::array<float, 24> m_faceBlock {};
    std::array<float, 4> m_depthParams {};
    uint64_t m_casterHash = kUnsetHash;
    uint64_t m_receiverHash = kUnsetHash;
    // Unset hashes alone could match a face that sees nothing; the flag makes the redraw certain.
    bool m_forceRedraw = false;
};

}
