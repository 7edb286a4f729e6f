/*
 * Assembles the fragment texts of the volumetric passes by writing defines and declarations ahead
 * of library files expanded by the include resolver. The ray march goes through the effect-aware
 * stream with shadow and sunlight declarations, while the other three passes use a plain stream
 * and write their effect defines themselves. In both, order matters, because the preprocessor and
 * GLSL only see what stands above a line.
 */
#include "shaders/VolumetricPrograms.h"

#include "core/Assertions.h"
#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShadowSources.h"

namespace hvn {

namespace {

size_t ShadowQualityEffect(int32_t quality)
{
    switch (quality) {
    case 1:
        return kEffectShadowsQualityMed;
    case 2:
        return kEffectShadowsQualityHigh;
    case 3:
        return kEffectShadowsQualityUltra;
    default:
        return kEffectShadowsQualityLow;
    }
}

} // namespace

std::string VolumetricRayMarchFragmentSource(const DeviceCapabilities& capabilities, int32_t shadowQuality,
                                             bool multisampled, int32_t ditherSize, bool scatteringOnly)
{
    // A size of 0 would make the reciprocal below print as infinity, which is no GLSL literal.
    KILN_VERIFY(ditherSize > 0);
    ShaderEffectSet defined;
    defined.Set(ShadowQualityEffect(shadowQuality));
    // The set must be complete before the stream is made from it, since the stream receives it at
    // construction.
    if (multisampled)
        defined.Set(kEffectMsaa);
    EffectShaderSourceStream s(ShaderStageType::Fragment, defined, capabilities);
    // Written before the body is expanded, so that conditionals in the body can see it.
    if (scatteringOnly)
        s << "#define OUTPUT_SCATTERING_ONLY 1\n";
    s << SunlightViewTransformBlock(SunlightMatrixPrecision::Default);
    s << MakeSunlightShadowUniforms(capabilities) << "#define MAX_ATLAS_CASCADES " << kMaxAtlasCascades << "\n";
    s << SunlightBlock();
    // Appending ".0" to the integer makes a float literal: a size of 4 gives vec2(4.0) here and
    // vec2(0.25) for the inverse.
    s << "vec2 DITHER_SIZE = vec2(" << ditherSize << ".0);\n";
    // The stream's default float format: six significant digits.
    s << "vec2 INV_DITHER_SIZE = vec2(" << 1.0f / float(ditherSize) << ");\n";
    s << ShaderIncludeResolver::Instance().Expand(kShaderFileVolumetricScatteringFs);
    return s.str();
}

std::string VolumetricFragmentSource(const DeviceCapabilities& capabilities, VolumetricProgram program,
                                     bool multisampled)
{
    // These are full-screen passes in the manner of post-processing: the library files declare
    // what they read themselves, so no mandatory fragments come before them.
    ShaderSourceStream s(ShaderStageType::Fragment, capabilities);
    ShaderEffectSet defined;
    if (multisampled)
        defined.Set(kEffectMsaa);
    WriteEffectDefines(defined, s);
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    switch (program) {
    case VolumetricProgram::DepthDownsample:
        // The leading line break guarantees that the directive starts its own line, as the
        // preprocessor demands.
        s << "\n#define DEPTH_DOWNSAMPLE_OP max\n" << resolver.Expand(kShaderFileDepthDownsampleFs);
        break;
    case VolumetricProgram::BilateralBlur:
        s << resolver.Expand(kShaderFileBilateralBlurFs);
        break;
    case VolumetricProgram::Composite:
        s << resolver.Expand(kShaderFileBilateralUpsampleFs);
        break;
    }
    return s.str();
}

} // namespace hvn
