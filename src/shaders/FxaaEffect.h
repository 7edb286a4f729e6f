#pragma once

#include "gl/VertexLayout.h"
#include "shaders/PostProcessEffect.h"

namespace hvn {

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
