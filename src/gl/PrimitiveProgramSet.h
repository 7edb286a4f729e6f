#pragma once

#include "gl/GpuResource.h"
#include "gl/ShaderProgram.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace hvn {

// The seventeen small built-in programs for coloured and textured primitives: quads, the
// start-up screen, texture copies and views of every texture kind. Each takes "uWorldMat" and
// "uViewProjMat" (except the depth copy) and is picked by its fixed index. Programs whose device
// capability is missing stay empty. Gives its programs up when the device releases its GL objects
// or loses its context and builds them again on restore. Main thread, with a current context.
class PrimitiveProgramSet final : public GpuResource {
public:
    static constexpr int32_t kProgramCount = 17;

    // Creates, registers and builds the process-wide set; answers null (and keeps none) when a
    // program that should exist failed. The device must exist.
    static PrimitiveProgramSet* Create();
    static void Destroy();
    [[nodiscard]] static PrimitiveProgramSet* Instance();

    ~PrimitiveProgramSet() override;

    // Creates every program whose capability the device reports; false when one failed.
    [[nodiscard]] bool Build();
    [[nodiscard]] ShaderProgram& Program(int32_t index) { return *m_programs[size_t(index)]; }
    // The name text of a program index ("PRIM_SHADER_COLOUR" ...).
    [[nodiscard]] static const char* ProgramName(int32_t index);
    // Both GLSL texts of a program index, each after the device's GLSL header.
    [[nodiscard]] static std::string VertexText(int32_t index);
    [[nodiscard]] static std::string FragmentText(int32_t index);

    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

private:
    PrimitiveProgramSet();

    std::array<std::unique_ptr<ShaderProgram>, kProgramCount> m_programs;
};

}
