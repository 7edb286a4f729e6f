/*
 * Condenses a device's capability table into the plain value that the shader text generators test.
 */
#include "gl/ShaderLanguage.h"

#include "gl/DeviceCapabilities.h"

namespace hvn {

ShaderLanguage ShaderLanguage::From(const DeviceCapabilities& capabilities)
{
    ShaderLanguage language;
    // A reported major of 0 leaves the default 1.10 in place.
    if (capabilities.shadingLanguageMajor > 0) {
        language.major = capabilities.shadingLanguageMajor;
        language.minor = capabilities.shadingLanguageMinor;
    }
    language.textureGather = capabilities.textureGather;
    language.shaderTextureLod = capabilities.shaderTextureLod;
    // VaryingInOut reads the version, so this must follow the assignments above: 1.20 clears the
    // flag, 1.30 leaves it equal to the LOD support.
    language.textureGrad = capabilities.shaderTextureLod && !language.VaryingInOut();
    language.textureMipLimit = false;
    language.multisampleTextures = capabilities.multisampleTextures;
    language.maxTexelOffset = capabilities.maxProgramTexelOffset;
    language.uniformBuffers = capabilities.uniformBuffers;
    language.depthTextures = capabilities.depthTextures;
    language.shadowSamplers = capabilities.shadowSamplers;
    language.srgbTextures = capabilities.srgbTextures;
    language.standardDerivatives = true;
    language.vendor = capabilities.vendor;
    return language;
}

}
