/*
 * Assembles shader text at run time for atlas lookups and for sRGB-aware cube lookups. Both
 * functions expand a shader file through the shared include resolver and add generated text around
 * it, chosen by device abilities, lookup mode or texel encoding.
 */
#include "shaders/TextureLookupSources.h"

#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"

namespace hvn {

std::string MakeTextureAtlasLookupSource(const DeviceCapabilities& capabilities, TextureLookupMode mode)
{
    const ShaderLanguage language = ShaderLanguage::From(capabilities);
    std::string s;
    if (language.srgbTextures)
        s += "#define SRGB_TEXTURES\n";
    if (language.standardDerivatives)
        s += "#define STANDARD_DERIVATIVES\n";
    if (language.shaderTextureLod) {
        s += "#define TEXTURE_LOD\n";
        if (language.textureGrad)
            s += "#define TEXTURE_GRAD\n";
    }
    if (language.textureMipLimit)
        s += "#define TEXTURE_MIP_LIMIT\n";
    if (mode == TextureLookupMode::Repeat)
        s += "#define LOOKUP_MODE_REPEAT\n";
    else if (mode == TextureLookupMode::Dynamic)
        s += "#define LOOKUP_MODE_DYNAMIC\n";
    else
        s += "#define LOOKUP_MODE_CLAMP\n";
    if (language.maxTexelOffset > 1)
        s += "\n#define TEXTURE_SETTINGS_USE_TEXEL_OFFSETS\n";
    // The library follows the defines because preprocessor conditions see only macros defined
    // above them.
    s += ShaderIncludeResolver::Instance().Expand(kShaderFileTextureAtlasLookup);
    // Placed after the library, so the two macros rewrite only the text that follows it and leave
    // in and out parameter qualifiers inside the library alone.
    if (language.VaryingInOut())
        s += "\n#define in varying\n#define out varying\n";
    return s;
}

std::string MakeTextureCubeSrgbFunctions(bool texelsAreLinear)
{
    // Shared tail that closes each function opened below. Alpha is passed through, since only the
    // colour channels are sRGB-encoded.
    const char* ending = texelsAreLinear ? " return texel;\n}\n" : " return vec4(SRGBToLinear(texel.rgb), texel.a);\n}\n";
    std::string s = ShaderIncludeResolver::Instance().Expand(kShaderFileConversionUtils);
    s += "\nvec4 textureCubeSRGB(samplerCube sampler, vec3 reflDir)\n{\n   vec4 texel = textureCube(sampler, reflDir);\n";
    s += ending;
    s += "\nvec4 textureCubeSRGB(samplerCube sampler, vec3 reflDir, float lod)\n{\n   vec4 texel = textureCube(sampler, reflDir, lod);\n";
    s += ending;
    s += "\nvec4 textureCubeLodSRGB(samplerCube sampler, vec3 reflDir, float lod)\n{\n   vec4 texel = textureCubeLodCompat(sampler, reflDir, lod);\n";
    s += ending;
    return s;
}

}
