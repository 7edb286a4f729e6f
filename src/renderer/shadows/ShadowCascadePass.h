#pragma once

#include "core/CameraMatrices.h"
#include "core/Matrix44.h"
#include "gl/DrawStateRecords.h"
#include "renderer/passes/OcclusionPass.h"
#include "renderer/shadows/ShadowFitting.h"

#include <array>
#include <cstdint>
#include <future>
#include <vector>

namespace hvn {

class FrameBuffer;
class ShadowMapAtlas;
class ThreadPool;

// Clears one tile of a shadow atlas, scissored to the tile: depth to 1.0 (and the stencil when the
// depth format carries one), and with `colour` the colour to (1, 0, 0, 0). Recording thread.
void ClearShadowTile(RenderContext& context, FrameBuffer* target, const ViewportRect& tile, bool colour);
// Copies `source` into `state` with the fixed states shadow casters draw with: opaque blend,
// depth LESS with writes, and `raster`. Answers the pipeline block for further changes.
PipelineState& BeginCasterDraw(DrawState& state, const DrawState& source, const RasterState* raster);

// One sun cascade: fits its light view and projection to a slice of the camera's view depth,
// draws the casters of its slice into its tile of the shadow atlas, and builds on a worker a
// coarse grid of the receivers the camera saw, one frame ahead of its use. Pass id 0. Main
// thread, apart from the grid jobs, which write only their own slot.
class ShadowCascadePass final : public OcclusionPass {
public:
    static constexpr uint32_t kPassId = 0;
    static constexpr std::array<uint32_t, 4> kDrawnBuckets {0, 1, 5, 2};

    // The depth image a receiver-grid job reads, with the view-projection it was drawn with.
    struct ReceiverSource {
        std::vector<float> depth;
        int32_t width = 0;
        int32_t height = 0;
        Matrix44 viewProjection;
    };

    // `pool` runs the receiver-grid jobs (null: the jobs run at once on the caller's thread).
    ShadowCascadePass(int32_t cascadeIndex, ShadowMapAtlas* atlas, RenderTargetSet* targets, ThreadPool* pool);
    // Waits for every job it started.
    ~ShadowCascadePass() override;

    [[nodiscard]] const char* OcclusionName() const override { return m_name; }
    // Names the read-back "Cascade<i>Occlusion" and marks it configured; the grid jobs start
    // only once this was done. The cascade pass makes no debug image of its own.
    void SetUpOcclusionReadback();
    [[nodiscard]] bool ReadbackConfigured() const { return m_readbackConfigured; }

    // The base bookkeeping, then the receiver-grid jobs from the renderer's geometry read-back
    // when there is one.
    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;
    // Viewport and atlas target; clears the tile when `needsRender`; fits the projection to the
    // submitted items and fills the view block. Always true.
    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    // Buckets 0 (front faces culled), then 1, 5 and 2 (nothing culled).
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;

    // Fits the cascade to the slice near..far of the camera's view depth lit by `sunView`, with
    // the atlas's settings for this cascade.
    void Fit(const CameraMatrices& camera, const Matrix44& sunView, float nearSplit, float farSplit);
    // Narrows the stored bounds to the items of the pass's row (fit mode 1), rebuilds the
    // projection, snaps it to the tile's texels, and stores the view transforms.
    void FitProjection(const RenderItemLists& lists);

    // One frame of receiver-grid work: with a source, starts a job into the current slot and
    // flips the slot; then, when the job of the slot flipped to was started a frame earlier,
    // waits for it and publishes its grid (else publishes a zero grid). Without a source no job
    // starts: both slots' jobs are waited for and forgotten and a zero grid is published.
    void RunReceiverJobs(const ReceiverSource* source);
    [[nodiscard]] const ReceiverGrid& PublishedGrid() const { return m_published; }
    [[nodiscard]] float PublishedOcclusionValue() const { return m_publishedValue; }
    [[nodiscard]] bool OcclusionValid() const { return m_occlusionValid; }

    void SetViewport(const ViewportRect& viewport) { m_viewport = viewport; }
    [[nodiscard]] const ViewportRect& Viewport() const { return m_viewport; }
    void SetDilationRadius(int32_t radius) { m_dilationRadius = radius; }
    [[nodiscard]] int32_t DilationRadius() const { return m_dilationRadius; }
    [[nodiscard]] int32_t CascadeIndex() const { return m_cascadeIndex; }
    [[nodiscard]] const CascadeFit& Fitted() const { return m_fit; }
    [[nodiscard]] CascadeFit& Fitted() { return m_fit; }
    // The view block of the last Begin: the cascade camera and (far x near, near - far, far, near).
    [[nodiscard]] const CameraMatrices& ViewBlock() const { return m_viewBlock; }
    [[nodiscard]] const std::array<float, 4>& DepthParams() const { return m_depthParams; }

    // Set by the scene view when the cascade was refitted this frame: Begin clears the tile.
    bool needsRender = false;
    bool skipPass = false;

private:
    [[nodiscard]] CascadeFitSettings FitSettings() const;

    int32_t m_cascadeIndex = 0;
    ShadowMapAtlas* m_atlas = nullptr;
    ThreadPool* m_pool = nullptr;
    char m_name[24] {};
    CascadeFit m_fit;
    CameraMatrices m_viewBlock;
    std::array<float, 4> m_depthParams {};
    ViewportRect m_viewport;
    std::array<ReceiverGrid, 2> m_rawGrids {};
    std::array<ReceiverGrid, 2> m_receiverGrids {};
    std::array<float, 2> m_minReceiverValue {};
    std::array<ReceiverSource, 2> m_sources;
    std::array<std::future<void>, 2> m_jobs;
    std::array<bool, 2> m_jobPending {};
    int32_t m_jobSlot = 0;
    int32_t m_dilationRadius = 3;
    ReceiverGrid m_published {};
    float m_publishedValue = 0.0f;
    bool m_readbackConfigured = false;
    bool m_occlusionValid = false;
};

}
