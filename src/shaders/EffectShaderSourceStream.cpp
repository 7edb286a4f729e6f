/*
 * Writes the opening of an effect shader's source into the stream while it is being constructed.
 * Both constructors write the feature defines, then the shared constants and the expanded utility
 * files, and differ only in where the feature set comes from. Text streamed in afterwards can
 * therefore use the constants and test the defines.
 */
#include "shaders/EffectShaderSourceStream.h"

#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"
#include "shaders/ShaderSourceGenerator.h"

namespace hvn {

namespace {

constexpr const char kRule[] = "/***************************************************/\n";

// The utility files in the order later files rely on earlier ones.
constexpr size_t kMandatoryFiles[] = {
    kShaderFileMathUtils,          kShaderFileConversionUtils,        kShaderFilePackUtils,
    kShaderFileUnpackUtils,        kShaderFileMultisampleTexture,     kShaderFileViewportLookupScaleUniforms,
};

}

EffectShaderSourceStream::EffectShaderSourceStream(ShaderStageType stage, const ShaderSourceGenerator& generator,
                                                   const ShaderEffectSet& effects, const DeviceCapabilities& capabilities)
    : ShaderSourceStream(stage, capabilities)
{
    WriteEffectDefines(generator.DefinedEffects(effects), *this);
    AppendMandatoryFragments();
}

EffectShaderSourceStream::EffectShaderSourceStream(ShaderStageType stage, const ShaderEffectSet& defined,
                                                   const DeviceCapabilities& capabilities)
    : ShaderSourceStream(stage, capabilities)
{
    WriteEffectDefines(defined, *this);
    AppendMandatoryFragments();
}

EffectShaderSourceStream::~EffectShaderSourceStream() = default;

// Appends at the stream's current end, so a second call would write the constants again. The slot
// numbers fit the 128-texel texture: 42 x 3 = 126 texels across, which leaves 2 over, and 32 x 4 =
// 128 down.
void EffectShaderSourceStream::AppendMandatoryFragments()
{
    *this << "\n" << kRule << "/********** Mandatory Shader Fragments *************/\n" << kRule;
    *this << "\n#define GRAPHICS_QUALITY_LOW 0\n#define GRAPHICS_QUALITY_MEDIUM 1\n#define GRAPHICS_QUALITY_HIGH 2\n"
             "#define GRAPHICS_QUALITY_ULTRA 3\n";
    // The material-settings texture holds 42 x 32 slots of 3 x 4 texels.
    *this << "\n#define MATERIAL_SETTINGS_SLOT_PIXEL_RESOLUTION_X 3.0\n#define MATERIAL_SETTINGS_SLOT_PIXEL_RESOLUTION_Y 4.0\n"
             "#define MATERIAL_SETTINGS_SLOTS_DIMENSION_COUNT_X 42.0\n#define MATERIAL_SETTINGS_SLOTS_DIMENSION_COUNT_Y 32.0\n"
             "#define MATERIAL_SETTINGS_TEXTURE_RESOLUTION 128.0\n";
    // The files go in by the order of kMandatoryFiles, because GLSL needs a function declared
    // before its first use.
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    for (size_t file : kMandatoryFiles)
        *this << resolver.Expand(file);
    *this << "\n" << kRule << "\n";
}

}
