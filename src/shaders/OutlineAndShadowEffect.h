#pragma once

#include "shaders/PostProcessEffect.h"

namespace hvn {

// Outlines and drop shadows over the view, from "OutlineAndShadow.fs". Its drawing and program
// creation come with the post-processing chain. Recording thread only.
class OutlineAndShadowEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 3;

    OutlineAndShadowEffect()
        : PostProcessEffect(kKind, 0)
    {
    }
    // Gives the program back and drops whatever reference is left.
    ~OutlineAndShadowEffect() override;

    // Obtains the program(s) from the library file(s) on the current device.
    bool CreatePrograms() override;
    void ReleaseResources() override;
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }

protected:
    SharedPtr<ShaderProgram> m_program;
};

}
