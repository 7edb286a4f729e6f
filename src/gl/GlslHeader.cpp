/*
 * Builds the preamble of a GLSL stage by appending text blocks chosen from the language's facts.
 * Order is part of the result: the version line comes first, extensions precede declarations, and
 * a macro or function is emitted before the helper functions that call it. Fragment stages
 * additionally get the sampling helpers and, on modern languages, the colour output.
 */
#include "gl/GlslHeader.h"

#include "gl/ShaderLanguage.h"

#include <sstream>

namespace hvn {

namespace {

// Minor versions are written with two digits, so 4 and 30 give #version 430, while 3 and 3 match
// nothing. An unlisted pair answers null and no line is written, which GLSL treats as version
// 1.10.
const char* VersionLine(int major, int minor)
{
    if (major == 1) {
        switch (minor) {
        case 10: return "\n#version 110\n";
        case 20: return "\n#version 120\n";
        case 30: return "\n#version 130\n";
        case 40: return "\n#version 140\n";
        case 50: return "\n#version 150\n";
        default: return nullptr;
        }
    }
    if (major == 3)
        return minor == 30 ? "\n#version 330\n" : nullptr;
    if (major == 4) {
        switch (minor) {
        case 0: return "\n#version 400\n";
        case 10: return "\n#version 410\n";
        case 20: return "\n#version 420\n";
        case 30: return "\n#version 430\n";
        case 40: return "\n#version 440\n";
        case 50: return "\n#version 450\n";
        case 60: return "\n#version 460\n";
        default: return nullptr;
        }
    }
    return nullptr;
}

constexpr const char kRule[] = "/***************************************************/\n";

}

// The size only becomes part of the macro names: 4 gives GetConstantIndex4 and
// GetVec4ArrayElementByNonConst4. The expansions index directly and check no bounds.
std::string MakeNonConstIndexMacros(int size)
{
    std::string n = std::to_string(size);
    return "\n#define GetConstantIndex" + n + "(index) (index)\n#define GetVec4ArrayElementByNonConst" + n +
           "(index, vectorArray) (vectorArray[index])\n#define GetVec4ArrayElementByNonConstHighP" + n +
           "(index, vectorArray) (vectorArray[index])\n";
}

std::string MakeGlslStageHeader(bool fragmentStage, const ShaderLanguage& language)
{
    const bool modern = language.Modern();
    const bool shadowAsTexture = language.ShadowAsTexture();
    const bool lod = language.shaderTextureLod;
    const bool gather = language.textureGather;
    std::ostringstream out;
    // GLSL allows only comments and white space before #version, so nothing may be written ahead
    // of it.
    if (const char* version = VersionLine(language.major, language.minor))
        out << version;
    out << "\n" << kRule << "/***************** GLSL Header *********************/\n" << kRule;
    // Extension directives must come before any non-preprocessor token, hence before the first
    // function below. Each is guarded by the macro a driver defines when it supports the
    // extension.
    out << "#ifdef GL_EXT_gpu_shader4\n\t#extension GL_EXT_gpu_shader4 : enable\n#endif\n"
           "#ifdef GL_ARB_gpu_shader5\n\t#extension GL_ARB_gpu_shader5 : enable\n#endif\n"
           "#ifdef GL_ARB_derivative_control\n\t#extension GL_ARB_derivative_control : enable\n#endif\n";
    if (gather)
        out << "\n#ifdef GL_ARB_texture_gather\n    #extension GL_ARB_texture_gather : enable\n#endif\n";
    out << "\n#define OGL_BACKEND\n";
    if (modern) {
        out << "\n#undef attribute\n#define attribute in\n";
        out << "\n#undef gl_FragColor\n#define gl_FragColor FragColor\n";
    }
    // texture() and textureLod() only exist from GLSL 1.30; on 1.20 the shadow fetch keeps the
    // shadow2D function form, which that version has.
    const bool shadowTextureFunctions = language.TextureAliases();
    // shadow2D returns a vec4 and texture on a shadow sampler a float, so the function form takes
    // .x to give callers a float either way.
    if (shadowTextureFunctions)
        out << "\n#define shadow2DCompat texture\n";
    else
        out << "\nfloat shadow2DCompat(sampler2DShadow shadowMap, vec3 texCoord)\n{\n    return shadow2D(shadowMap, texCoord).x;\n}\n";
    if (language.TextureAliases()) {
        out << "\n#undef textureCube\n#define textureCube texture\n\n#undef texture2D\n#define texture2D texture\n\n"
               "#undef texture3D\n#define texture3D texture\n\n#undef texture2DLod\n#define texture2DLod textureLod\n\n"
               "#undef textureCubeLod\n#define textureCubeLod textureLod\n\n#undef texture2DGrad\n#define texture2DGrad textureGrad\n";
    }
    // Maps in and out back to varying, and makes the interpolation qualifiers vanish unless they
    // are already macros.
    if (language.VaryingInOut()) {
        out << "#define in varying\n#define out varying\n\n";
        out << "#if !defined(flat)\n    #define flat\n#endif\n#if !defined(smooth)\n    #define smooth\n#endif\n"
               "#if !defined(noperspective)\n    #define noperspective\n#endif\n\n";
    }
    if (language.multisampleTextures)
        out << "\n#define MSAA_AVAILABLE\n";
    if (language.maxTexelOffset > 1)
        out << "\n#define TEXTURE_OFFSET_AVAILABLE\n";
    // Defining the precision words as empty lets the highp declarations at the end of the header
    // compile where the language lacks them.
    out << "#if !defined(lowp)\n    #define lowp\n#endif\n#if !defined(mediump)\n    #define mediump\n#endif\n"
           "#if !defined(highp)\n    #define highp\n#endif\n\n";
    out << "\n#define GRAPHICS_QUALITY_LOW 0\n#define GRAPHICS_QUALITY_MEDIUM 1\n#define GRAPHICS_QUALITY_HIGH 2\n"
           "#define GRAPHICS_QUALITY_ULTRA 3\n";
    if (fragmentStage) {
        out << "\n#define SHADER_TYPE_PIXEL\n";
        // With both facts set, the name expands through texture2DLod to textureLod, which accepts
        // shadow samplers. Otherwise the level argument is dropped.
        if (lod && shadowTextureFunctions)
            out << "\n#define shadow2DLodCompat texture2DLod\n";
        else
            out << "\n#define shadow2DLodCompat(shadowMap, texCoord, lod) shadow2DCompat(shadowMap, texCoord)\n";
        // In the fallback the third argument of texture2D is a bias on the automatically chosen
        // level, not a level; 0.0 then means no bias. The cube variant behaves alike.
        if (lod)
            out << "\n#define texture2DLodCompat texture2DLod\n";
        else
            out << "\n#define texture2DLodCompat(sampler, texCoord, lod) texture2D(sampler, texCoord, lod)\n";
        if (lod)
            out << "\n#define textureCubeLodCompat textureCubeLod\n";
        else
            out << "\n#define textureCubeLodCompat(sampler, texCoord, lod) textureCube(sampler, texCoord, lod)\n";
        // Both forms return the texels in the order base, +x, +y, +x+y. textureGather delivers
        // them as +y, +x+y, +x, base, which .wzxy rearranges. The fallback samples one texel at a
        // time, using viewportScale as the step, and float() keeps the red component that
        // textureGather reads by default.
        if (gather) {
            out << "\n#define textureGatherCompat(sampler, texCoord, viewportScale) textureGather(sampler, texCoord).wzxy\n";
        } else {
            out << "\nvec4 textureGatherCompat(sampler2D sampler, vec2 texCoord, vec2 viewportScale)\n{\n"
                   "   vec2 uv10 = texCoord + vec2(viewportScale.x, 0.0);\n"
                   "   vec2 uv01 = texCoord + vec2(0.0, viewportScale.y);\n"
                   "   vec2 uv11 = texCoord + viewportScale.xy;\n"
                   "   vec4 gatherResult;\n"
                   "   gatherResult[0] = float(texture2DLodCompat(sampler, texCoord, 0.0));\n"
                   "   gatherResult[1] = float(texture2DLodCompat(sampler, uv10, 0.0));\n"
                   "   gatherResult[2] = float(texture2DLodCompat(sampler, uv01, 0.0));\n"
                   "   gatherResult[3] = float(texture2DLodCompat(sampler, uv11, 0.0));\n"
                   "   return gatherResult;\n}\n";
        }
        // The macro above rewrites this name, so the compiler sees an output called FragColor and
        // not a reserved gl_ name.
        if (modern)
            out << "\nout vec4 gl_FragColor;\n";
    }
    if (language.UniformBlocks())
        out << "\n#define UNIFORM_BUFFER_BEGIN(name) layout (std140) uniform name { \n#define UNIFORM_BUFFER_END }; \n";
    else
        out << "\n#define UNIFORM_BUFFER_BEGIN(name) \n#define UNIFORM_BUFFER_END\n";
    // Both forms take the upper-left 3x3 part, column by column. The long one avoids building a
    // matrix from a matrix, which GLSL 1.10 does not allow.
    if (shadowAsTexture) {
        out << "\nmat3 Mat4ToMat3(const mat4 inputMatrix)\n{\n    return mat3(inputMatrix);\n}\n";
    } else {
        out << "\nmat3 Mat4ToMat3(const mat4 inputMatrix)\n{\n    return mat3(inputMatrix[0][0], inputMatrix[0][1], "
               "inputMatrix[0][2], inputMatrix[1][0], inputMatrix[1][1], inputMatrix[1][2], inputMatrix[2][0], "
               "inputMatrix[2][1], inputMatrix[2][2]);\n}\n";
    }
    // NaN fails every comparison, so only NaN reaches true: 2.0 satisfies 0.0 < val and gives
    // false. The macro form has no newline of its own and relies on the ones that open the next
    // block.
    if (modern)
        out << "\n#define isNaN isnan";
    else
        out << "\nbool isNaN(float val)\n{\n    return (val < 0.0 || 0.0 < val || val == 0.0) ? false : true;\n}\n";
    // Where the derivative extension is absent, the Fine names fall back to the plain derivatives.
    out << "\n\n#ifndef GL_ARB_derivative_control\n    #define dFdxFine dFdx\n    #define dFdyFine dFdy\n"
           "    #define fwidthFine fwidth\n#endif\n\n";
    // Only sizes 4 and 32 exist; shader text that indexes with another size in the macro name
    // needs a further call here.
    out << MakeNonConstIndexMacros(4) << MakeNonConstIndexMacros(32);
    out << "\nfloat GetVec4ElementByNonConst(int index, const vec4 vector)\n{\n   return vector[index];\n}\n\n"
           "highp float GetVec4ElementByNonConstHighP(int index, const highp vec4 vector)\n{\n   return vector[index];\n}\n";
    out << "\n" << kRule << "\n";
    return out.str();
}

}
