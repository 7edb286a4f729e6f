#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// The parts of the renderer that other subsystems supply. Each has a fixed place in the
// renderer's device-loss, restore and frame-end orders, given beside it; the renderer calls an
// empty slot's place as a no-op, so a part joins by being set and nothing else moves.
//
// Enumerated in the order the renderer holds them; they are destroyed in the reverse order.
enum class RendererSlot : uint8_t {
    // The three shared GPU-object caches: emptied on loss, fourth.
    GpuObjectCaches,
    // The upload scheduler and the texture managers: release on loss, fifth; on restore the
    // managers update and the scheduler takes its deadline again, seventh.
    Uploads,
    // The render-item lists: their occlusion query sets are polled at frame end, fourth.
    RenderItemLists,
    // Water, terrain, particle, mesh, billboard, scattering-quad and light-set geometry: released
    // right after the frame targets, built again right before them.
    SharedGeometry,
    // The ten passes with the ambient-occlusion parameters, whose defaults come back on restore
    // once the frame targets exist.
    PassSet,
    // The post-processing chain: second on loss; on restore its luminance stage and programs,
    // after the pass parameters.
    PostProcessChain,
    // The chain's effects: on restore each builds its program, after the chain.
    PostProcessEffects,
    // The tone-map effect: first on loss; last on restore (its neutral colour lookup).
    ToneMap,
};

inline constexpr size_t kRendererSlotCount = size_t(RendererSlot::ToneMap) + 1;

// One part of the renderer that the renderer owns and calls at its slot's places. The default
// of each call is to do nothing. Main thread only.
class RendererMember {
public:
    virtual ~RendererMember() = default;

    // The device was lost or is released: drop every GL object.
    virtual void ReleaseDeviceResources() {}
    // The device was restored: build them again.
    virtual void RestoreDeviceResources() {}
    // Once per frame, at the end of the frame.
    virtual void EndFrame() {}
};

} // namespace hvn
