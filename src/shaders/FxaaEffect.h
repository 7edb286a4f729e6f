#pragma once

#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"

namespace hvn {

struct DeviceCapabilities;

// Fast approximate anti-aliasing over the whole view: one program, drawn as a four-vertex strip
// through a vertex layout of its own. The program's texts (and so CreatePrograms) come with the
// post-processing chain. Recording thread only.
class FxaaEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 2;

    FxaaEffect()
        : PostProcessEffect(kKind, 0)
    {
    }
    ~FxaaEffect() override;

    // Draws nothing without a program.
    void Run(const PostProcessRunArgs& args) override;
    // Builds the program at quality type 1 on the current device.
    bool CreatePrograms() override;
    // Rebuilds the program for a quality type (0, 1, 2, other: presets 10, 15, 25, 39) unless the
    // type is the current one and its program exists. Devices below shading level 3 get no program, so the effect never
    // runs there; the type is recorded either way.
    void SetQuality(int32_t qualityType, const DeviceCapabilities& capabilities);
    [[nodiscard]] int32_t QualityType() const { return m_qualityType; }
    [[nodiscard]] bool IsEnabled() const override { return m_enabled && m_program; }
    void ReleaseResources() override;
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }
    [[nodiscard]] const VertexLayout& Layout() const { return m_layout; }

protected:
    SharedPtr<ShaderProgram> m_program;
    // The quality the program was built for; -1 so that the first creation builds one.
    int32_t m_qualityType = -1;
    VertexLayout m_layout;
};

}
