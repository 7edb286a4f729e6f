#pragma once

#include "gl/GpuTexture.h"
#include "shaders/PostProcessEffect.h"

namespace hvn {

// Unwraps a cube map into an equirectangular image with "EquirectangularFromCubemap.fs". The
// cube map is the effect's own; its creation and the program's come with the post-processing
// chain. Recording thread only.
class EquirectangularFromCubemapEffect : public PostProcessEffect {
public:
    static constexpr uint32_t kKind = 4;

    EquirectangularFromCubemapEffect()
        : PostProcessEffect(kKind, 10)
    {
    }
    // Gives the program back, drops whatever reference is left and deletes the cube map.
    ~EquirectangularFromCubemapEffect() override;

    // Draws nothing until the cube map has a GL texture (and without a program).
    void Run(const PostProcessRunArgs& args) override;
    // Obtains the program(s) from the library file(s) on the current device.
    bool CreatePrograms() override;
    void ReleaseResources() override;
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

    [[nodiscard]] TextureCube& CubeMap() { return m_cubeMap; }
    [[nodiscard]] const SharedPtr<ShaderProgram>& Program() const { return m_program; }

protected:
    SharedPtr<ShaderProgram> m_program;
    TextureCube m_cubeMap;
};

}
