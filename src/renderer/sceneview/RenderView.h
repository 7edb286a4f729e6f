#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/SharedPtr.h"
#include "gl/DrawStateRecords.h"
#include "gl/InlineList.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstdint>

namespace hvn {

class FrameBuffer;
class RenderPass;

// One view to render: its camera and clip frustum, the target with its clear values, the
// viewports, the passes that run in it (with the mask of their ids) and the switches the passes
// read. The scene view builds one per main, shadow, reflection or sprite view and hands it to a
// SceneRenderer. Holds the passes and the target without owning them. Main thread only.
class RenderView {
public:
    // Bits of `clearFlags`.
    static constexpr uint32_t kClearColour = 1;
    static constexpr uint32_t kClearDepth = 2;
    static constexpr uint32_t kClearStencil = 4;
    // Bit of `flags`: render items wait for programs that are still compiling before they draw.
    static constexpr uint32_t kWaitForPrograms = 4;
    // Bit of `flags`: the view is drawn without the environment's steps (a model sprite's), so
    // the forward pass draws no light shafts into it.
    static constexpr uint32_t kNoEnvironment = 8;
    // The passes a view holds without allocating.
    static constexpr size_t kInlinePasses = 8;

    RenderView() { Init(); }

    // Every field back to its initial value; the frustum is that of two identity matrices. The
    // pass and viewport lists are emptied (heap room they took stays theirs).
    void Init();

    // Appends the pass and sets bit (pass id AND 31) of the view mask.
    void AddPass(RenderPass* pass);
    // Removes the last pass and clears its bit; nothing on an empty list. Passes leave in the
    // reverse order of their adding, so a bit two passes share goes with the last of them.
    void RemoveLastPass();
    [[nodiscard]] const InlineList<RenderPass*, kInlinePasses>& Passes() const { return m_passes; }
    [[nodiscard]] uint32_t ViewMask() const { return m_viewMask; }

    void AddViewport(const ViewportRect& viewport) { m_viewports.PushBack(viewport); }
    [[nodiscard]] const InlineList<ViewportRect, 1>& Viewports() const { return m_viewports; }

    CameraMatrices camera;
    Frustum frustum;
    // The frame buffer the view's first pass draws into; none by default.
    SharedPtr<FrameBuffer> target;
    std::array<float, 4> clearColour {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t clearFlags = kClearColour;
    float depthClearValue = 1.0f;
    int32_t stencilClearValue = 0;
    // The depth of this view was laid down by a depth pre-pass.
    uint8_t depthPrepassDone = 0;
    // 0 forbids the passes' occlusion read-back and visibility test in this view.
    uint8_t occlusionAllowed = 0;
    // Thresholds of the occlusion visibility test.
    float occlusionMinimumExtent = 0.0f;
    float occlusionEnlargeLimit = 0.0f;
    // Uploaded as "uStippleTransparencyClipNearParams" and "...FarParams" when the stipple clip
    // plane fade is on.
    std::array<float, 2> stippleClipNear {0.0f, 0.01f};
    std::array<float, 2> stippleClipFar {0.0f, 0.01f};
    // The scene view's flags word.
    uint32_t flags = 0;
    // What the entities collected for this view are told it is (RenderSubmission's secondary and
    // shadow bits): a shadow view leaves out what casts no shadow, a secondary view what is shown
    // only in the main one. 0 for the main and sprite views.
    uint32_t submissionFlags = 0;
    // The shader features the view's items draw with, copied from the registry's active set.
    ShaderEffectSet effects;

private:
    InlineList<ViewportRect, 1> m_viewports;
    InlineList<RenderPass*, kInlinePasses> m_passes;
    uint32_t m_viewMask = 0;
};

}
