#pragma once

#include "gl/GlslHeader.h"

#include <sstream>
#include <string>

namespace hvn {

struct DeviceCapabilities;
struct ShaderLanguage;

enum class ShaderStageType : unsigned {
    Vertex = 0x8B31,   // GL_VERTEX_SHADER
    Fragment = 0x8B30, // GL_FRAGMENT_SHADER
};

// One stage's GLSL source while it is assembled. The constructor writes the device-fitted
// header, so one body of shader text compiles from GLSL 1.10 to 4.60; callers then write the
// rest with << and take str(). Lives on one thread's stack.
class ShaderSourceStream : public std::ostringstream {
public:
    ShaderSourceStream(ShaderStageType stage, const DeviceCapabilities& capabilities);
    ShaderSourceStream(ShaderStageType stage, const ShaderLanguage& language);
    virtual ~ShaderSourceStream();

    [[nodiscard]] ShaderStageType Stage() const { return m_stage; }

private:
    void WriteHeader(const ShaderLanguage& language);

    ShaderStageType m_stage;
};

// The header text alone, as the stream's constructor writes it.
[[nodiscard]] std::string MakeGlslHeader(ShaderStageType stage, const ShaderLanguage& language);

// Removes the header's in/out -> varying definitions (GLSL 1.20 and older only) before text that
// declares functions with in/out parameters; "" on newer GLSL.
[[nodiscard]] std::string MakeUndefineInOut(const ShaderLanguage& language);
[[nodiscard]] std::string MakeUndefineInOut(const DeviceCapabilities& capabilities);

}
