#pragma once

#include "gl/GpuBuffer.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexLayout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace hvn {

// A render context's ten programs that copy a colour and/or depth texture onto the bound
// target with a full-screen quad, from single- or multisampled sources, optionally reducing
// depth to the farthest of four samples; with the quad's vertex buffer and the layout that
// feeds it. Programs whose device capability is missing stay empty. Owned by one context and
// used only on its owner thread with that context current.
class CopyProgramSet {
public:
    enum Index : int32_t {
        kColourDepth = 0,
        kColourDepthDownsample = 1,
        kColour = 2,
        kDepth = 3,
        kDepthDownsample = 4,
        kColourDepthMultisample = 5,
        kColourDepthDownsampleMultisample = 6,
        kColourMultisample = 7,
        kDepthMultisample = 8,
        kDepthDownsampleMultisample = 9,
    };
    static constexpr int32_t kProgramCount = 10;

    CopyProgramSet();
    ~CopyProgramSet();
    CopyProgramSet(const CopyProgramSet&) = delete;
    CopyProgramSet& operator=(const CopyProgramSet&) = delete;

    // Creates the quad buffer and every program the device can run; false when one failed.
    [[nodiscard]] bool Build();
    // Resets the layout, releases the quad buffer and destroys the programs.
    void Release();

    [[nodiscard]] ShaderProgram& Program(int32_t index) { return *m_programs[size_t(index)]; }
    [[nodiscard]] GpuBuffer& QuadBuffer() { return m_quad; }
    [[nodiscard]] VertexLayout& Layout() { return m_layout; }
    // "textureColourDepthCopyShader" and its siblings.
    [[nodiscard]] static const char* ProgramName(int32_t index);
    // The device's GLSL header followed by the program's text ("" for an index outside the set).
    [[nodiscard]] static std::string FragmentText(int32_t index);
    [[nodiscard]] static std::string VertexText();

private:
    GpuBuffer m_quad;
    std::array<std::unique_ptr<ShaderProgram>, kProgramCount> m_programs;
    VertexLayout m_layout;
};

}
