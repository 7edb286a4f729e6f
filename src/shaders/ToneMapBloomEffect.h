#pragma once

#include "gl/RenderTargetSet.h"
#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"

#include <array>
#include <cstdint>
#include <map>

namespace hvn {

// Bright pass, bloom blur and tone mapping: a map of program variants, two render targets from
// the renderer's target set and a vertex layout of its own. Its drawing, program creation and
// requirements come with the post-processing chain. Recording thread only.
class ToneMapBloomEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 1;

    // `targets` is the renderer's render-target set, which outlives the effect (null: targets
    // are only dropped).
    explicit ToneMapBloomEffect(RenderTargetSet* targets)
        : PostProcessEffect(kKind, 1)
        , m_targetSet(targets)
    {
    }
    ~ToneMapBloomEffect() override;

    // Gives both targets back to the set and every variant's program back to the cache, empties
    // the variant map and resets the layout.
    void ReleaseResources() override;
    // The colour levels for the bloom; the average luminance for the tone mapping.
    [[nodiscard]] uint32_t Requirements() const override;

    void SetBloomEnabled(bool enabled) { m_bloomEnabled = enabled; }
    void SetToneMappingEnabled(bool enabled) { m_toneMappingEnabled = enabled; }

    [[nodiscard]] const std::map<uint32_t, SharedPtr<ShaderProgram>>& Variants() const { return m_variants; }
    [[nodiscard]] const std::array<RenderTargetPtr, 2>& Targets() const { return m_targets; }

protected:
    RenderTargetSet* m_targetSet;
    std::array<RenderTargetPtr, 2> m_targets;
    std::map<uint32_t, SharedPtr<ShaderProgram>> m_variants;
    VertexLayout m_layout;
    bool m_bloomEnabled = false;
    bool m_toneMappingEnabled = false;
};

}
