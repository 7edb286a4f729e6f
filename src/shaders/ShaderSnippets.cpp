/*
 * Supplies pieces of GLSL text for program generators to paste into a stage's source. Most are
 * string literals, which last for the whole run and need no freeing; ShadowDepthRemap builds its
 * text from the device's capabilities, and ExpandFile asks the include resolver. Some pieces rely
 * on others: the spherical harmonic function uses macros that IrradianceCoefficients defines, so
 * that text must come first.
 */
#include "shaders/ShaderSnippets.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderIncludeResolver.h"

namespace hvn {

const char* ViewTransformsBlock()
{
    // UNIFORM_BUFFER_BEGIN and UNIFORM_BUFFER_END are not part of GLSL, so the source must define
    // them as macros before this text.
    return "\nUNIFORM_BUFFER_BEGIN(ViewTransforms)\n"
           "   uniform highp vec3 uCameraPosition;\n"
           "   uniform highp mat4 uViewMatrix;\n"
           "   uniform highp mat4 uProjectionMatrix;\n"
           "   uniform highp mat4 uViewProjMatrix;\n"
           "   uniform highp vec4 uZBufferParams;\n"
           "UNIFORM_BUFFER_END\n";
}

const char* SunlightBlock()
{
    // Under std140 rules uSunColour takes bytes 32 to 43 and uDummy fills the four left in that
    // slot, giving 48 bytes.
    return "\nUNIFORM_BUFFER_BEGIN(Sunlight)\n"
           "   uniform highp vec3 uInvSunDirection;\n"
           "   uniform mediump vec3 uAmbientColour;\n"
           "   uniform mediump vec3 uSunColour;\n"
           "   uniform mediump float uDummy;\n"
           "UNIFORM_BUFFER_END\n";
}

const char* SunlightViewTransformBlock(SunlightMatrixPrecision precision)
{
    // Without a qualifier the matrix takes the default float precision in force where the text is
    // pasted.
    if (precision == SunlightMatrixPrecision::Default)
        return "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)\n   uniform mat4 uSunlightViewMatrix;\nUNIFORM_BUFFER_END\n";
    return "UNIFORM_BUFFER_BEGIN(SunlightViewTransform)\n   uniform highp mat4 uSunlightViewMatrix;\nUNIFORM_BUFFER_END\n";
}

const char* PointLightDataUniforms()
{
    // POINT_LIGHTING_VERTEX_DATA must be defined before this text to have any effect; it removes
    // the last two uniforms.
    return "\n   uniform float uPointLightData[256];\n"
           "uniform sampler2D uPointLightIndicesMap;\n"
           "#if !defined(POINT_LIGHTING_VERTEX_DATA)\n"
           "uniform float uPointLightIndicesLevel;\n"
           "uniform highp vec4 uPointLightIndicesClampLimits;\n"
           "#endif\n";
}

const char* IrradianceCoefficients()
{
    // Seven vec4 carry nine coefficients for each colour channel: four linear, four quadratic and
    // one from the shared last vector, whose fourth component the evaluation does not read.
    return "\n#define IRRADIANCE_COEFFICIENT_TERMS 7\n"
           "#define IRRADIANCE_LINEAR_RED_COEF_INDEX 0\n"
           "#define IRRADIANCE_LINEAR_GREEN_COEF_INDEX 1\n"
           "#define IRRADIANCE_LINEAR_BLUE_COEF_INDEX 2\n"
           "#define IRRADIANCE_QUADRATIC_RED_COEF_INDEX 3\n"
           "#define IRRADIANCE_QUADRATIC_GREEN_COEF_INDEX 4\n"
           "#define IRRADIANCE_QUADRATIC_BLUE_COEF_INDEX 5\n"
           "#define IRRADIANCE_QUADRATIC_RGB_COEF_INDEX 6\n"
           "\nuniform mediump vec4 uIrradianceSHCoefs[IRRADIANCE_COEFFICIENT_TERMS];\n";
}

const char* SphericalHarmonicEvaluation()
{
    // Expects a unit normal and does not clamp the sum. For (0, 0, 1), vB is (0, 0, 1, 0) and the
    // x3 factor is 0, so each channel is the z and w of its linear vector plus the z of its
    // quadratic one.
    return "\nvec3 EvaluateSHLighting2ndOrder(vec3 normal, mediump vec4 irradianceSHCoefs[IRRADIANCE_COEFFICIENT_TERMS])\n"
           "{\n"
           "   vec4 n = vec4(normal, 1.0);\n"
           "   vec3 x1;\n"
           "   x1.r = dot(irradianceSHCoefs[IRRADIANCE_LINEAR_RED_COEF_INDEX], n);\n"
           "   x1.g = dot(irradianceSHCoefs[IRRADIANCE_LINEAR_GREEN_COEF_INDEX], n);\n"
           "   x1.b = dot(irradianceSHCoefs[IRRADIANCE_LINEAR_BLUE_COEF_INDEX], n);\n"
           "   vec4 vB = n.xyzz * n.yzzx;\n"
           "   vec3 x2;\n"
           "   x2.r = dot(irradianceSHCoefs[IRRADIANCE_QUADRATIC_RED_COEF_INDEX], vB);\n"
           "   x2.g = dot(irradianceSHCoefs[IRRADIANCE_QUADRATIC_GREEN_COEF_INDEX], vB);\n"
           "   x2.b = dot(irradianceSHCoefs[IRRADIANCE_QUADRATIC_BLUE_COEF_INDEX], vB);\n"
           "   vec3 x3 = irradianceSHCoefs[IRRADIANCE_QUADRATIC_RGB_COEF_INDEX].rgb * (n.x * n.x - n.y * n.y);\n"
           "   return x1 + x2 + x3;\n"
           "}\n";
}

const char* HdrScaleFunction()
{
    // A ratio of 0 leaves the colour as it is, 0.5 multiplies it by 16.5 and 1 by 32; alpha is
    // kept.
    return "\nvec4 HDRScale(vec4 inputColour, float hdrScaleRatio)\n"
           "{\n"
           "   return vec4(inputColour.rgb * (1.0 + (hdrScaleRatio * 31.0)), inputColour.a);\n"
           "}\n";
}

const char* TextureAtlasUniforms(AtlasGridSize gridSize)
{
    // Besides leaving out uGridSize, this form declares uAtlasMeta without its mediump qualifier.
    if (gridSize == AtlasGridSize::Omitted)
        return "uniform vec4 uAtlasMeta;\nuniform sampler2D uTextureAtlas;\nuniform sampler2D uTextureAtlasSettings;\n";
    return "uniform highp float uGridSize;\nuniform mediump vec4 uAtlasMeta;\nuniform sampler2D uTextureAtlas;\n"
           "uniform sampler2D uTextureAtlasSettings;\n";
}

const char* CausticsUniforms()
{
    return "uniform sampler2D uCausticsMap;\nuniform highp float uCausticsPlaneHeight;\n"
           "uniform highp mat4 uCausticsViewProjMatrix;\nuniform vec2 uCausticsOverWaterFade;\n";
}

const char* StippleCutoutUniforms()
{
    return "   uniform highp vec4 uStippleCutoutPosDepthVisibility;\n   uniform highp vec4 uStippleCutoutStartRangeAndMinAlpha;\n";
}

std::string ShadowDepthRemap(const DeviceCapabilities& capabilities)
{
    // These are statements for a vertex main, to be placed after gl_Position is set. Depths 0, 0.5
    // and 1 become -1, 0 and 1, which holds for a w of 1, as an orthographic projection gives.
    std::string s = "   gl_Position.z = (gl_Position.z - 0.5) * 2.0;\n";
    // The limit is in the remapped range, so this must follow the remap: a depth of -1.4 is
    // flattened onto -1. The local constant allows the text only once per scope.
    if (!capabilities.depthClamp)
        s += "    const float shadowProjMatNearClip = -1.0;\n    gl_Position.z = max(shadowProjMatNearClip, gl_Position.z);\n";
    return s;
}

const char* BoneArrays()
{
    // 168 vectors hold the bone matrices the model utilities unpack; one colour delta per label.
    return "uniform vec4 uBoneTransforms[168];\nuniform vec4 uLabelDeltas[32];\n";
}

const char* ModelAttributes()
{
    // Vertex stages only, since GLSL does not allow attributes in a fragment shader.
    return "attribute vec4 aVertexPosition_BoneLabel;\n"
           "attribute vec2 aTextureUV;\n"
           "attribute vec4 aVertexNormal_BatchFlags;\n"
           "attribute vec4 aVertexTangent;\n"
           "attribute vec4 aVertexColour;\n"
           "attribute vec4 aVertexColourUnwhitenedRGB_TilePositionLevel;\n"
           "attribute vec4 aMaterialSettingsSlotXY_TilePositionXZ;\n";
}

const char* ExpandFile(size_t index)
{
    // Unlike the literals above, this text belongs to the shared resolver, and the index must be
    // one it knows.
    return ShaderIncludeResolver::Instance().Expand(index);
}

}
