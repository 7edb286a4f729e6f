#pragma once

#include "gl/GpuResource.h"
#include "renderer/passes/RenderPass.h"

#include "core/OrientedBox.h"
#include "core/SharedPtr.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class FrameBuffer;
class GpuTexture;
class RenderTargetSet;
class TextureReadback;

// What a developer sees of a pass's occlusion depth: a float texture of 4 x sqrt(nearness) per
// pixel, refreshed on request. Main thread only.
class OcclusionDebugImage {
public:
    OcclusionDebugImage(uint32_t width, uint32_t height, const std::vector<float>* current,
                        const std::vector<float>* pending);
    ~OcclusionDebugImage();
    OcclusionDebugImage(const OcclusionDebugImage&) = delete;
    OcclusionDebugImage& operator=(const OcclusionDebugImage&) = delete;

    // Makes the texture; false when the device could not.
    [[nodiscard]] bool CreateTexture();
    // Fills the values from the current depth and uploads them when the texture exists. Decoded
    // values can lie a little below 0 (a byte pair of 254, 255); they count as 0.
    void Refresh();

    [[nodiscard]] const std::vector<float>& Values() const { return m_values; }
    [[nodiscard]] GpuTexture* Texture() const { return m_texture.Get(); }

private:
    uint32_t m_width;
    uint32_t m_height;
    const std::vector<float>* m_current;
    const std::vector<float>* m_pending;
    std::vector<float> m_values;
    SharedPtr<GpuTexture> m_texture;
};

// A pass that draws scene buckets and can cull them against a small occlusion image read back
// from an earlier frame. It hears of device loss (its occlusion targets go, the switch stays)
// and restoration (the targets come back when the switch is on). Main thread only, apart from
// the statistics (see AddStatistic).
class OcclusionPass : public RenderPass, public GpuResource {
public:
    // The occlusion image the targets are made for.
    static constexpr uint32_t kOcclusionWidth = 192;
    static constexpr uint32_t kOcclusionHeight = 108;
    // Prepare publishes the statistics once the window counter passes this, divided by it: the
    // window is one call longer than the divisor.
    static constexpr uint32_t kStatisticsDivisor = 16;
    static constexpr size_t kStatisticCount = 3;
    // The statistics: boxes tested, boxes projected into the depth image, boxes found visible.
    static constexpr size_t kTested = 0;
    static constexpr size_t kProjected = 1;
    static constexpr size_t kVisible = 2;
    static constexpr size_t kTargetSlots = 3;
    // Frames an item that enters the pass is drawn untested.
    static constexpr uint32_t kGraceFrames = 30;

    // `targets` is the renderer's render-target set the occlusion targets come from (not owned,
    // may be null where no targets are ever made).
    OcclusionPass(uint32_t passId, RenderTargetSet* targets);
    ~OcclusionPass() override;

    // The shared bookkeeping; passes that override Prepare call it first.
    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;

    // On while off: the targets are made (when the device can read them back). Off while on:
    // they are released. Anything else changes nothing.
    void SetOcclusionEnabled(bool enabled);
    [[nodiscard]] bool OcclusionEnabled() const { return m_occlusionEnabled; }

    // The base name of the pass's occlusion targets.
    [[nodiscard]] virtual const char* OcclusionName() const = 0;
    // Makes the targets of the occlusion image when the device can read them back.
    virtual void CreateOcclusionTargets();
    // Sizes the image, then makes the read-back with its three targets "<name>0" to "<name>2" of
    // (width / 2) x height packed texels. False when a target could not be made: the read-back
    // is then dropped and the pass culls nothing until its targets are made again.
    bool MakeOcclusionTargets(const char* name, uint32_t width, uint32_t height);
    // Gives the targets back and drops the read-back and the debug image; the current depth
    // stays. Harmless when there is nothing to release.
    void ReleaseOcclusionTargets();
    // CreateOcclusionTargets when occlusion is on.
    virtual void RestoreOcclusion();
    virtual void ReleaseOcclusion();

    // Enabled, participating, supported and with a read-back.
    [[nodiscard]] bool IsOcclusionActive() const;
    [[nodiscard]] bool IsOcclusionActiveForView(const RenderView& view) const;
    // The current depth was installed at most 4 frames ago (unsigned arithmetic: never in frames
    // 0 to 4).
    [[nodiscard]] bool HasRecentOcclusion() const;
    // The read-back step of Prepare: counts the row's entries for participation, then, when a
    // finished read-back is waiting, decodes and installs it.
    void ReadBackOcclusion(const RenderView& view, const RenderItemLists& lists);
    // Decodes a packed image of (width / 2) x height texels whose rows lie `rowPitch` bytes apart
    // into the pending depth; installs it as the current depth (at the current frame) when its
    // range exceeds 0.05. `format` is the read-back's texture format.
    void InstallPackedImage(const uint8_t* data, uint32_t rowPitch, uint32_t format);
    // Whether an item with these occlusion bounds (half extents times `boxScale`) may show in
    // front of the current depth: true = draw it. Any thread (the counters are atomic).
    [[nodiscard]] bool TestBox(const OrientedBox& box, const RenderView& view, float boxScale);
    // Keeps the visibility frame of every entry's source in the row: a source not seen last frame
    // gets F + 30 of grace, one seen gets F; without active occlusion every source gets F + 30.
    void UpdateVisibilityFrames(RenderItemLists& lists);
    // Uploads the debug image when its switch is on and the device reads back.
    void RefreshDebugImage();
    // Starts the read-back of the image the pass just drew into its current target.
    void StartReadback();
    // Whether the read-back's ring can take a new image: its oldest slot is ready to be read.
    // Starting while it is not would move the ring past a slot still counting down, and with
    // one start per frame no slot would ever become ready.
    [[nodiscard]] bool CanStartReadback() const;

    // Sizes the occlusion image and its depth buffers without making targets.
    void SizeOcclusionImage(uint32_t width, uint32_t height);
    [[nodiscard]] uint32_t OcclusionWidth() const { return m_imageWidth; }
    [[nodiscard]] uint32_t OcclusionHeight() const { return m_imageHeight; }
    [[nodiscard]] const std::vector<float>& CurrentDepth() const { return m_currentDepth; }
    [[nodiscard]] const std::vector<float>& PendingDepth() const { return m_pendingDepth; }
    [[nodiscard]] float NearestValue() const { return m_nearestValue; }
    [[nodiscard]] uint32_t LastUpdateFrame() const { return m_lastUpdateFrame; }
    [[nodiscard]] TextureReadback* Readback() const { return m_readback.get(); }
    // The framebuffer the pass draws its next occlusion image into, or null.
    [[nodiscard]] FrameBuffer* OcclusionTarget() const;
    [[nodiscard]] const std::array<SharedPtr<FrameBuffer>, kTargetSlots>& OcclusionTargets() const
    {
        return m_occlusionTargets;
    }
    [[nodiscard]] OcclusionDebugImage* DebugImage() const { return m_debugImage.get(); }
    void SetDebugImageSwitch(bool on) { m_debugImageSwitch = on; }

    // The region around the local player whose items are never culled, made from the half
    // extents (5000 on each axis) around `centre`.
    void SetAlwaysVisibleCentre(const Vector3f& centre);
    [[nodiscard]] const std::array<float, 6>& AlwaysVisibleRegion() const { return m_alwaysVisible; }

    // The renderer's frame number as the pass last saw it; Prepare takes it from the renderer.
    [[nodiscard]] uint32_t FrameNumber() const { return m_frameNumber; }
    void SetFrameNumber(uint32_t frame) { m_frameNumber = frame; }

    void ReleaseGLObjects() override { ReleaseOcclusion(); }
    // 0: lost, the targets go; 1: restored, they come back when occlusion is on; other phases
    // change nothing.
    void OnDeviceReset(int32_t phase) override;
    void OnWindowResize(int32_t, int32_t) override {}

    // Any thread: adds to one of the three statistics sums of the current window.
    void AddStatistic(size_t index, uint32_t value) { m_sums[index].fetch_add(value, std::memory_order_relaxed); }
    // Any thread: the last published per-frame average of a statistic.
    [[nodiscard]] uint32_t PublishedStatistic(size_t index) const
    {
        return m_published[index].load(std::memory_order_seq_cst);
    }
    // Any thread: the running sum of a statistic in the current window.
    [[nodiscard]] uint32_t StatisticSum(size_t index) const { return m_sums[index].load(std::memory_order_seq_cst); }
    [[nodiscard]] uint32_t WindowCounter() const { return m_windowCounter; }

    // Whether the occlusion test is used in this frame, and the least number of entries the
    // pass's row must hold for it.
    [[nodiscard]] bool Participating() const { return m_participating; }
    void SetParticipating(bool participating) { m_participating = participating; }
    [[nodiscard]] int32_t ParticipationThreshold() const { return m_participationThreshold; }
    void SetParticipationThreshold(int32_t threshold) { m_participationThreshold = threshold; }

protected:
    [[nodiscard]] RenderTargetSet* Targets() const { return m_targets; }

private:
    RenderTargetSet* m_targets = nullptr;
    bool m_debugImageSwitch = false;
    // Minimum x, y, z then maximum x, y, z.
    std::array<float, 6> m_alwaysVisible {};
    std::array<float, 3> m_alwaysVisibleHalf {5000.0f, 5000.0f, 5000.0f};
    std::vector<float> m_currentDepth;
    std::vector<float> m_pendingDepth;
    float m_nearestValue = 3.4028235e38f;
    std::unique_ptr<OcclusionDebugImage> m_debugImage;
    uint32_t m_imageWidth = 0;
    uint32_t m_imageHeight = 0;
    uint32_t m_lastUpdateFrame = 0;
    uint32_t m_frameNumber = 0;
    std::unique_ptr<TextureReadback> m_readback;
    std::array<SharedPtr<FrameBuffer>, kTargetSlots> m_occlusionTargets;
    std::array<std::atomic<uint32_t>, kStatisticCount> m_sums {};
    std::array<std::atomic<uint32_t>, kStatisticCount> m_published {};
    uint32_t m_windowCounter = 0;
    bool m_occlusionEnabled = false;
    bool m_participating = true;
    int32_t m_participationThreshold = 0;
};

}
