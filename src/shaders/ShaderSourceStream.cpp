/*
 * Starts a stage's GLSL source with a header fitted to the device's shading language. Both
 * constructors end in WriteHeader, so whatever callers stream in afterwards follows the header.
 */
#include "shaders/ShaderSourceStream.h"

#include "gl/ShaderLanguage.h"

namespace hvn {

std::string MakeUndefineInOut(const ShaderLanguage& language)
{
    if (!language.VaryingInOut())
        return std::string();
    // Afterwards in and out are plain parameter qualifiers again, so stage inputs and outputs that
    // rely on the definitions must be declared before this text.
    return "\n#ifdef in\n#undef in\n#endif\n#ifdef out\n#undef out\n#endif\n";
}

std::string MakeUndefineInOut(const DeviceCapabilities& capabilities)
{
    return MakeUndefineInOut(ShaderLanguage::From(capabilities));
}

std::string MakeGlslHeader(ShaderStageType stage, const ShaderLanguage& language)
{
    return MakeGlslStageHeader(stage == ShaderStageType::Fragment, language);
}

ShaderSourceStream::ShaderSourceStream(ShaderStageType stage, const DeviceCapabilities& capabilities)
    : m_stage(stage)
{
    WriteHeader(ShaderLanguage::From(capabilities));
}

ShaderSourceStream::ShaderSourceStream(ShaderStageType stage, const ShaderLanguage& language)
    : m_stage(stage)
{
    WriteHeader(language);
}

ShaderSourceStream::~ShaderSourceStream() = default;

void ShaderSourceStream::WriteHeader(const ShaderLanguage& language)
{
    // Assembled apart and written in one piece.
    *this << MakeGlslHeader(m_stage, language);
}

}
