#pragma once

#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"

#include <array>
#include <cstdint>

namespace hvn {

// One pass of the outline and shadow effect: the colour it paints, whether it is a shadow pass
// (only where the diagonal neighbour is covered) or the final clamp pass, and whether it writes
// the effect's target or its temporary.
struct OutlineAndShadowPass {
    std::array<float, 4> colour {};
    bool shadow = false;
    bool clamp = false;
    bool writesTarget = false;
};

// Outline rings and a drop shadow around the visible (alpha above 0.02) texels of an image with a
// transparent background, such as the sprites of models and objects: each pass grows the shape
// by one texel, the passes ping-pong between the target and the pooled temporary
// "OutlineAndShadowRT", and the last makes every texel fully opaque or fully transparent. Runs
// last in the chain. Recording thread only.
class OutlineAndShadowEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 3;

    OutlineAndShadowEffect()
        : PostProcessEffect(kKind, 0)
    {
    }
    // Gives the program back and drops whatever reference is left.
    ~OutlineAndShadowEffect() override;

    // Draws the passes from the input, the last into the target within the viewport. When the
    // temporary cannot be had (or the run has no render-target set) only the clamp pass is drawn,
    // from the input into the target: the effect runs last, so the target must still be written.
    // The passes that read back what an earlier one wrote into the target read a second
    // temporary instead when the target cannot be read that way (the default frame buffer, or a
    // viewport that is not the whole of the target's colour texture).
    void Run(const PostProcessRunArgs& args) override;
    // Runs only with its program: the effect runs last, and an effect that cannot draw must
    // leave the target to the effects before it (or to the chain's copy) rather than unwritten,
    // as while the device is lost.
    [[nodiscard]] bool IsEnabled() const override { return m_enabled && m_program; }
    // Obtains the program from "OutlineAndShadow.fs" on the current device.
    bool CreatePrograms() override;
    void ReleaseResources() override;
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

    // P rings of R passes each; the shadow colour is packed 0xAARRGGBB, 0 for no shadow.
    void SetOutline(int32_t ringCount, int32_t ringWidth, uint32_t shadowColour)
    {
        m_ringCount = ringCount;
        m_ringWidth = ringWidth;
        m_shadowColour = shadowColour;
    }
    [[nodiscard]] int32_t RingCount() const { return m_ringCount; }
    [[nodiscard]] int32_t RingWidth() const { return m_ringWidth; }
    [[nodiscard]] uint32_t ShadowColour() const { return m_shadowColour; }

    // The number of passes: (P + (shadow ? 1 : 0) + 1) x R, with a negative P counted as 0. A
    // ring width of 0 or less still leaves the clamp pass, 1: the effect runs last, so drawing
    // nothing would leave the caller's target unwritten.
    [[nodiscard]] static uint32_t PassCount(int32_t ringCount, int32_t ringWidth, uint32_t shadowColour);
    // Pass `index` of `count` = PassCount(...) passes.
    [[nodiscard]] static OutlineAndShadowPass PassAt(uint32_t index, uint32_t count, int32_t ringCount, int32_t ringWidth,
                                                     uint32_t shadowColour);

    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }

protected:
    SharedPtr<ShaderProgram> m_program;
    VertexLayout m_layout;
    int32_t m_ringCount = 0;
    int32_t m_ringWidth = 1;
    uint32_t m_shadowColour = 0;
};

}
