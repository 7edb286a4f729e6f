/*
 * Answers effects' device questions through their host, so an effect built without one, such as
 * NullEffect, must not ask them.
 */
#include "shaders/ShaderEffect.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderEffectHost.h"

#include "core/Assertions.h"

namespace hvn {

const DeviceCapabilities& ShaderEffect::Caps() const
{
    KILN_VERIFY(m_host != nullptr);
    return m_host->Capabilities();
}

bool ShaderEffect::UsesUniformBuffers() const
{
    return Caps().uniformBuffers;
}

bool ShaderEffect::ShaderTierAbove2() const
{
    return Caps().shaderLevel > 2;
}

}
