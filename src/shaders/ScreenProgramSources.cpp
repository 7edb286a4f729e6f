/*
 * Writes the GLSL text of the programs that draw the sky and process whole images: copying,
 * occlusion, cube-map blending, shadow helpers and depth down-sampling. Each function opens a
 * source stream for its stage, appends declarations, helper functions and a main, and returns the
 * text. Stages whose text depends on effect defines use the effect stream, which also takes the
 * generator and the effect set; the others use the plain stream. A vertex stage and its fragment
 * stage are linked by the names and types of their varyings, so the two change together.
 */
#include "shaders/ScreenProgramSources.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/ShadowSources.h"
#include "shaders/TextureLookupSources.h"

namespace hvn {

namespace {

// The sky scatters light only when both the sun and the scattering feature are on.
bool SkyScattering(const ShaderEffectSet& e)
{
    // Both sky stages ask this one function, so the scattering varying is either declared in both
    // or in neither. Separate tests could drift apart and leave a fragment input without a
    // matching vertex output.
    return e.Has(kEffectSunlightDirectLighting) && e.Has(kEffectLightScattering);
}

// Wraps a complete shader file for the fragment stages that need nothing but the effect stream in
// front of it. The stream comes first so that its defines are in force when the preprocessor
// reaches the file.
std::string FileAfterEffectStream(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                  const DeviceCapabilities& caps, size_t file)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << ExpandFile(file);
    return s.str();
}

}

std::string SkyBoxVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet& e, const DeviceCapabilities& caps)
{
    // This stage uses the plain stream and gets no effect defines, so the choice is made here in
    // C++ and not with #ifdef in the text.
    const bool scattering = SkyScattering(e);
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << "attribute vec2 aVertexPosition2D;\nattribute vec3 aVertexNormal;\nattribute vec3 aScatteringViewDirection;\n"
         "uniform mat4 uProjectionMatrix;\nout vec3 vViewSpaceNormal;\n";
    if (scattering)
        s << "out vec4 vViewVectorAndLength;\n";
    // The sky lies on the far plane.
    s << "void main()\n{\n"
         "   vec4 projVertex = uProjectionMatrix * vec4(aVertexPosition2D, 1.0, 1.0);\n"
         "   projVertex /= projVertex.w;\n"
         "   gl_Position = vec4(projVertex.x, projVertex.y, 1.0, 1.0);\n"
         "   vViewSpaceNormal = aVertexNormal;\n";
    // The unit direction goes in xyz and the length in w: (0, 3, 4) becomes (0, 0.6, 0.8, 5). The
    // fragment stage gets the length separately and need not recover it from an interpolated
    // direction.
    if (scattering)
        s << "   vViewVectorAndLength = vec4(normalize(aScatteringViewDirection), length(aScatteringViewDirection));\n";
    s << "}\n";
    return s.str();
}

// Assembles the text in dependency order: uniforms, varyings, helper functions, then the file with
// the sky's own code. GLSL resolves names from top to bottom, so a piece moved above what it uses
// would not compile. Fog and scattering are independent, which gives four possible combinations of
// pieces.
std::string SkyBoxFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                 const DeviceCapabilities& caps)
{
    const bool scattering = SkyScattering(e);
    const bool fog = e.Has(kEffectFogDistance);
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    s << "uniform samplerCube uSkyBoxMap1;\nuniform samplerCube uSkyBoxMap2;\nuniform bool uSkyBoxUseFirst;\n"
         "uniform bool uSkyBoxUseSecond;\nuniform float uSkyBoxInterpolant;\nuniform float uExposure;\n";
    if (scattering)
        s << SunlightBlock();
    // The fog uniforms and the fog functions are two files under the same test. Adding one without
    // the other would leave the functions without their inputs.
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogUniforms);
    s << "in vec3 vViewSpaceNormal;\n";
    // Must match the output SkyBoxVertexSource declares under the same condition, in both name and
    // type.
    if (scattering)
        s << "in vec4 vViewVectorAndLength;\n";
    // Added with or without sRGB textures; the capability decides which form of the functions is
    // written, so the sky file can call them in either case.
    s << MakeTextureCubeSrgbFunctions(caps.srgbTextures);
    if (fog)
        s << ExpandFile(kShaderFileDistanceFogFunctions);
    // The two files named for the vertex stage are included in this fragment stage as well,
    // because here the scattering is evaluated per fragment. Uniforms precede the functions, and
    // the fragment functions come last.
    if (scattering)
        s << ExpandFile(kShaderFileLightScatteringVsUniforms) << ExpandFile(kShaderFileLightScatteringVsFunctions)
          << ExpandFile(kShaderFileLightScatteringFsFunctions);
    // Stays last, as it may use any of the pieces above.
    s << ExpandFile(kShaderFileSkyBoxFs);
    return s.str();
}

// Transforms a flat quad by the projection matrix at depth 0 and passes the texture coordinate
// through. The caller's matrix therefore decides which part of the target is covered.
std::string TextureCopyVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << "attribute vec2 aVertexPosition2D;\nattribute vec2 aTextureUV;\nuniform mat4 uProjectionMatrix;\nout vec2 vTextureUV;\n"
         "void main()\n{\n"
         "   gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 0.0, 1.0);\n"
         "   vTextureUV = aTextureUV;\n"
         "}\n";
    return s.str();
}

std::string TextureCopyFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Fragment, caps);
    // The texel is written as it was fetched, alpha included, with no colour conversion in the
    // shader.
    s << "uniform sampler2D uColorTexture;\nin vec2 vTextureUV;\n"
         "void main()\n{\n   gl_FragColor = texture2D(uColorTexture, vTextureUV);\n}\n";
    return s.str();
}

// One vertex text serves the blur, HBAO and SSAO programs. A change to the outputs of its file has
// to suit all three fragment files.
std::string OcclusionVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << ExpandFile(kShaderFileSsaoVs);
    return s.str();
}

std::string GeometryAwareBlurFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                            const DeviceCapabilities& caps)
{
    // The blur, HBAO and SSAO stages differ just in the file they name; their effect defines come
    // through the generator passed along.
    return FileAfterEffectStream(generator, e, caps, kShaderFileGeometryAwareBlurFs);
}

std::string HbaoFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                               const DeviceCapabilities& caps)
{
    return FileAfterEffectStream(generator, e, caps, kShaderFileHbaoFs);
}

std::string SsaoFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                               const DeviceCapabilities& caps)
{
    return FileAfterEffectStream(generator, e, caps, kShaderFileSsaoFs);
}

// Draws one cube face at a time: positions are taken as clip coordinates, and uCubemapFace names
// the face being filled. Each branch fixes one axis at 1 or -1 and spreads the other two over
// -1..1. For face 0 the coordinate (0, 0) is flipped to (1, 1) and gives the direction (1, 1, 1),
// while the centre (0.5, 0.5) gives (1, 0, 0). The direction needs no normalising for a cube-map
// lookup. A face number outside 0 to 5 leaves it at zero, which points nowhere.
std::string CubemapBlendVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    // Each face's texture coordinate is turned into the direction of its texel on the unit cube.
    s << "attribute vec3 aPos;\nattribute vec2 aTexCoord;\nuniform int uCubemapFace;\nout vec3 vTexCoord;\n"
         "\nconst int CUBEMAP_FACE_POS_X = 0;\nconst int CUBEMAP_FACE_NEG_X = 1;\nconst int CUBEMAP_FACE_POS_Y = 2;\n"
         "const int CUBEMAP_FACE_NEG_Y = 3;\nconst int CUBEMAP_FACE_POS_Z = 4;\nconst int CUBEMAP_FACE_NEG_Z = 5;\n"
         "\nvoid main()\n{\n"
         "   gl_Position = vec4(aPos, 1.0);\n"
         "   vec2 s = aTexCoord;\n"
         "   vTexCoord = vec3(0.0, 0.0, 0.0);\n"
         "   if (uCubemapFace == CUBEMAP_FACE_POS_X)\n   {\n"
         "      s.x = 1.0 - s.x;\n      s.y = 1.0 - s.y;\n"
         "      vTexCoord = vec3(1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);\n   }\n"
         "   else if (uCubemapFace == CUBEMAP_FACE_NEG_X)\n   {\n"
         "      s.y = 1.0 - s.y;\n"
         "      vTexCoord = vec3(-1.0, 2.0 * s.y - 1.0, 2.0 * s.x - 1.0);\n   }\n"
         "   else if (uCubemapFace == CUBEMAP_FACE_POS_Y)\n   {\n"
         "      vTexCoord = vec3(2.0 * s.x - 1.0, 1.0, 2.0 * s.y - 1.0);\n   }\n"
         "   else if (uCubemapFace == CUBEMAP_FACE_NEG_Y)\n   {\n"
         "      s.y = 1.0 - s.y;\n"
         "      vTexCoord = vec3(2.0 * s.x - 1.0, -1.0, 2.0 * s.y - 1.0);\n   }\n"
         "   else if (uCubemapFace == CUBEMAP_FACE_POS_Z)\n   {\n"
         "      s.y = 1.0 - s.y;\n"
         "      vTexCoord = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, 1.0);\n   }\n"
         "   else if (uCubemapFace == CUBEMAP_FACE_NEG_Z)\n   {\n"
         "      s.x = 1.0 - s.x;\n      s.y = 1.0 - s.y;\n"
         "      vTexCoord = vec3(2.0 * s.x - 1.0, 2.0 * s.y - 1.0, -1.0);\n   }\n"
         "}\n";
    return s.str();
}

// Mixes two cube maps along the direction from the vertex stage; uLerpValue 0 gives map A and 1
// gives map B. The output alpha is 1 whatever the maps hold.
std::string CubemapBlendFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    // With sRGB textures both maps are fetched as linear colour, blended and stored back as sRGB;
    // without them the stored values are blended as they are.
    const bool srgb = caps.srgbTextures;
    ShaderSourceStream s(ShaderStageType::Fragment, caps);
    // Needed for the sRGB branch below, which calls textureCubeSRGB; the other branch uses the
    // built-in lookup and goes without these functions.
    if (srgb)
        s << MakeTextureCubeSrgbFunctions(true);
    s << "in vec3 vTexCoord;\nuniform samplerCube sTextureCubeA;\nuniform samplerCube sTextureCubeB;\nuniform float uLerpValue;\n"
         "void main()\n{\n";
    // The space matters for the result: halfway between black and white is 0.5 in linear light,
    // stored as about 0.735 in sRGB, whereas blending the stored values gives 0.5.
    if (srgb)
        s << "   vec3 sampleA = textureCubeSRGB(sTextureCubeA, vTexCoord).rgb;\n"
             "   vec3 sampleB = textureCubeSRGB(sTextureCubeB, vTexCoord).rgb;\n"
             "   vec4 finalColour = vec4(LinearToSRGB(mix(sampleA, sampleB, uLerpValue)), 1.0);\n";
    else
        s << "   vec3 sampleA = textureCube(sTextureCubeA, vTexCoord).rgb;\n"
             "   vec3 sampleB = textureCube(sTextureCubeB, vTexCoord).rgb;\n"
             "   vec4 finalColour = vec4(mix(sampleA, sampleB, uLerpValue), 1.0);\n";
    // Shared by both branches, so each of them has to declare finalColour.
    s << "   gl_FragColor = finalColour;\n}\n";
    return s.str();
}

std::string ShadowCascadeSelectionVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&,
                                               const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    // The cascade index functions go ahead of the file so that its code can call them.
    s << MakeShadowCascadeIndexFunctions() << ExpandFile(kShaderFileShadowCascadeSelectionVs);
    return s.str();
}

std::string ShadowCascadeSelectionFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&,
                                                 const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Fragment, caps);
    // The flat qualifier turns interpolation off, so a triangle carries one unblended value. The
    // vertex stage must declare vColor as a flat float too. The value goes to red, and the other
    // channels are left unwritten.
    s << "flat in float vColor;\nvoid main()\n{\n   gl_FragColor.r = vColor;\n}\n";
    return s.str();
}

// The text is the stream's opening and the file, with no effect defines, so the same capabilities
// give the same vertex text for any effect set.
std::string DeferredShadowsVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << ExpandFile(kShaderFileDeferredShadowsVs);
    return s.str();
}

std::string DepthDownsampleVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    // There is no projection matrix: xy must already be clip coordinates, and the z of the
    // attribute is replaced by 0. The texture row is mirrored, so v = 0.25 is read at 0.75.
    s << "attribute vec3 aVertexPosition;\nattribute vec2 aTextureUV;\nout vec2 vTextureUV;\n"
         "void main()\n{\n"
         "   gl_Position = vec4(aVertexPosition.xy, 0.0, 1.0);\n"
         "   vTextureUV = aTextureUV;\n"
         "   // The consumer of the down-sampled depth expects rows top-down, as a DirectX-style viewport stores them.\n"
         "   vTextureUV.y = 1.0 - vTextureUV.y;\n"
         "}\n";
    return s.str();
}

std::string DepthDownsampleFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& e,
                                          const DeviceCapabilities& caps)
{
    // Depth at the texel and half a texel to its right, each kept below 1.0 and packed into two
    // channels of the colour output.
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, e, caps);
    // The text uses uViewportLookupScale, texture2DMultisample and PackFloatToVec2 without
    // declaring them, so it relies on the effect stream's opening and would not compile on a plain
    // stream. Red and green hold the depth at the texel, blue and alpha the depth beside it. With
    // uTexelSize.x = 1/512 the second lookup lies 1/1024 to the right. A cleared depth of 1.0 is
    // stored as 0.999999, so a reader must not test for exactly 1.0.
    s << "uniform vec2 uTexelSize;\nuniform SAMPLER_2D_AUTO_MULTISAMPLE uDepthTexture;\nin vec2 vTextureUV;\n"
         "\nvoid main()\n{\n"
         "    float x1 = float(texture2DMultisample(uDepthTexture, vTextureUV, uViewportLookupScale.zw));\n"
         "    float x2 = float(texture2DMultisample(uDepthTexture, vec2(vTextureUV.x + uTexelSize.x * 0.5, vTextureUV.y), "
         "uViewportLookupScale.zw));\n"
         "    x1 = clamp(x1, 0.0, 0.999999);\n"
         "    x2 = clamp(x2, 0.0, 0.999999);\n"
         "    gl_FragColor = vec4(PackFloatToVec2(x1), PackFloatToVec2(x2));\n"
         "}\n";
    return s.str();
}

}
