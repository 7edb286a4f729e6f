#pragma once

#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/RenderItem.h"

#include <cstdint>

namespace hvn {

template <typename T>
class IndexPool;
class RenderItemLists;
class RenderView;
struct SkyBoxModel;
struct ShaderEffectSet;
class VertexAttributeSet;

// The sky's share of the cross-fade at `now` (frame-clock units): 0 without a fade window, the
// elapsed fraction while the window runs and the view has transitions on, else 1.
[[nodiscard]] float SkyBoxFadeFactor(const SkyBoxModel& sky, uint64_t now, const ShaderEffectSet& effects);

// What the sky's submission reads beyond the view: the key services (no cache: slots are not
// prepared), the layout of the sky quad, and whether the current render target keeps HDR values.
struct SkyBoxSubmitSettings {
    SortKeyServices services;
    const VertexAttributeSet* skyLayout = nullptr;
    bool hdrTarget = true;
    // The frame clock, in the units of the sky's fade window.
    uint64_t now = 0;
};

// The sort key of a sky item: its program id, order byte 255 and the order class in the top byte
// (class 2 sorts the sky before the scene's class-2 items, class 1 after everything else).
[[nodiscard]] RenderSortKey SkyBoxSortKey(uint16_t programId, uint32_t orderClass);

// Files the sky's items (bucket 3 of the reflection pass, and with `includeShadowPass` of the
// forward pass) and prepares its models' programs. Main thread.
void SubmitSkyBox(SkyBoxModel& sky, RenderItemLists& lists, const SkyBoxSubmitSettings& settings,
                  const RenderView& view, const ShaderEffectSet& effects, bool includeShadowPass);

// One sky draw in one pass: the cube maps cross-faded at `fade`, after the sky models. Items come
// from a pool of 64 (the heap beyond) and go back through Release. Main thread only.
class SkyBoxRenderItem final : public RenderItem {
public:
    static constexpr int32_t kPoolCapacity = 64;

    [[nodiscard]] static RenderItemPtr Create(SkyBoxModel* owner, float fade);
    [[nodiscard]] static int32_t PooledCount();

    void Release() override;
    void Draw(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t passId,
              const ShaderEffectSet& effects) override;

    SkyBoxModel* owner = nullptr;
    float fade = 0.0f;

private:
    friend class IndexPool<SkyBoxRenderItem>;

    SkyBoxRenderItem() = default;
    ~SkyBoxRenderItem() override = default;
};

} // namespace hvn
