#pragma once

#include "gl/GpuResource.h"
#include "renderer/passes/RenderPass.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace hvn {

class RenderTargetSet;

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

    // `targets` is the renderer's render-target set the occlusion targets come from (not owned,
    // may be null where no targets are ever made).
    OcclusionPass(uint32_t passId, RenderTargetSet* targets);
    ~OcclusionPass() override;

    // The shared bookkeeping; passes that override Prepare call it first.
    void Prepare(Renderer* renderer, const ShaderEffectSet& effects, const RenderView& view,
                 RenderItemLists& lists) override;

    // On: the targets are made (when the device can read them back). Off: they are released.
    void SetOcclusionEnabled(bool enabled);
    [[nodiscard]] bool OcclusionEnabled() const { return m_occlusionEnabled; }

    // The base name of the pass's occlusion targets.
    [[nodiscard]] virtual const char* OcclusionName() const = 0;
    // Makes the targets of the occlusion image.
    virtual void CreateOcclusionTargets();
    // CreateOcclusionTargets when occlusion is on.
    virtual void RestoreOcclusion();
    virtual void ReleaseOcclusion();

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
    std::array<std::atomic<uint32_t>, kStatisticCount> m_sums {};
    std::array<std::atomic<uint32_t>, kStatisticCount> m_published {};
    uint32_t m_windowCounter = 0;
    bool m_occlusionEnabled = false;
    bool m_participating = true;
    int32_t m_participationThreshold = 0;
};

}
