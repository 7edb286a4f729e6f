#pragma once

#include "renderer/passes/RenderPass.h"

#include <cstdint>

namespace hvn {

// The one pass of the map view's render view: it draws the top-down terrain and scenery of a
// map square into the map buffer. Begin binds the view's target and viewports (scissored when
// the viewport is not the whole target) and clears what the view asks; Draw runs the opaque
// buckets 0 and 1, then the blended buckets 3 and 2, each sorted by key alone. Main thread only.
class MapPass final : public RenderPass {
public:
    // The map view's pass id, which is also its bit in the view mask.
    static constexpr uint32_t kMapPassId = 5;
    // The buckets in the order they draw, and whether each is blended.
    struct Step {
        uint32_t bucket;
        bool blended;
    };
    static constexpr Step kSteps[] = {{0, false}, {1, false}, {3, true}, {2, true}};

    explicit MapPass(uint32_t passId = kMapPassId)
        : RenderPass(passId)
    {
    }

    [[nodiscard]] bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet& effects,
                             const RenderView& view, RenderItemLists& lists) override;
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override;
    void VisitBucketSources(RenderItemLists& lists) override;

    // The map level the squares are drawn for; the map view sets it before each render.
    int32_t level = 0;
};

}
