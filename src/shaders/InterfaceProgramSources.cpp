/*
 * Builds GLSL text for the canvas, vertex-coloured and depth-only programs by appending pieces to
 * a stream and returning its string. Each writer tests the effect set and the capabilities in C++
 * while the text is put together, so a varying that is not needed is mostly left out rather than
 * switched off in the shader. The model depth and point light programs share two local writers,
 * told apart by a DepthTarget. The stages of a program meet only through the names and types of
 * their varyings, so a condition changed in a vertex writer usually needs the same change in its
 * fragment writer.
 */
#include "shaders/InterfaceProgramSources.h"

#include "gl/DeviceCapabilities.h"
#include "shaders/EffectShaderSourceStream.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/TextureLookupSources.h"

namespace hvn {

namespace {

// The model depth programs of kinds 3 and 4 differ only in a few lines.
enum class DepthTarget { ShadowMap, PointLightDistance };

// Writes the vertex stage for both depth targets in the order GLSL needs: defines, attributes,
// uniforms, varyings, helper functions, then main. The varyings depend on the effects, and
// ModelDepthFragment derives its inputs from the same effects. An output the fragment stage does
// not read is harmless, but an input it reads without a matching output stops the program from
// linking.
std::string ModelDepthVertex(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                             const DeviceCapabilities& caps, DepthTarget target)
{
    const bool animated = effects.Has(kEffectAnimationVertex);
    const bool colour = effects.Has(kEffectVertexColour);
    // Animated models need the albedo varying even without vertex colours, because the label
    // deltas can change a part's alpha and the fragment stage may test it.
    const bool albedo = animated || colour;
    const bool atlas = effects.Has(kEffectTextureAtlas);
    // These vertex stages carry their defines without the mandatory fragments, which they do not use.
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    // A define reaches only the text after it, so the effect defines go in before the attributes
    // and the expanded helper file.
    WriteEffectDefines(generator.DefinedEffects(effects), s);
    s << ModelAttributes();
    if (target == DepthTarget::ShadowMap)
        s << "uniform mat4 uModelMatrix;\nuniform float uVertexScale;\n";
    else
        s << "uniform mat4 uModelMatrix;\nuniform mat4 uWorldMatrix;\nuniform float uVertexScale;\n";
    s << ViewTransformsBlock();
    if (animated)
        s << BoneArrays();
    if (target == DepthTarget::PointLightDistance)
        s << "out highp vec4 vWorldPos;\n";
    if (albedo)
        s << "out vec4 vVertexAlbedo;\n";
    if (atlas)
        s << "out vec2 vTextureUV;\nflat out vec2 vMaterialSettingsSlotXY;\n";
    // The define has to stand before the helper file for the file's own conditions to see it.
    s << "#define MODEL_GEOMETRY_SHADOW_VS\n" << ExpandFile(kShaderFileModelGeometryVertexUtils);
    s << "void main()\n{\n   vec3 vertexPosition = aVertexPosition_BoneLabel.xyz;\n";
    // The position's w packs two numbers as label * 256 + bone. For example, 517 gives label
    // floor(517 / 256) = 2 and bone 517 - 512 = 5.
    if (animated)
        s << "   float label = floor(aVertexPosition_BoneLabel.w / 256.0);\n"
             "   float bone = aVertexPosition_BoneLabel.w - label * 256.0;\n";
    // The albedo starts from the vertex colour, or from white where there is none, so that the
    // label delta always has a defined base. The clamp keeps the sum in 0 to 1: white with an
    // alpha delta of -0.4 gives 0.6, and a delta of -1.5 gives 0 rather than a negative alpha.
    if (albedo) {
        s << (colour ? "   vVertexAlbedo = aVertexColour;\n" : "   vVertexAlbedo = vec4(1.0, 1.0, 1.0, 1.0);\n");
        if (animated)
            s << "   vVertexAlbedo += uLabelDeltas[int(label)];\n   vVertexAlbedo = clamp(vVertexAlbedo, 0.0, 1.0);\n";
    }
    if (atlas)
        s << "   AssignTextureAtlasVaryings(vTextureUV, vMaterialSettingsSlotXY, aTextureUV, "
             "aMaterialSettingsSlotXY_TilePositionXZ.xy);\n";
    // The bone matrix stands to the right of the model matrix, so it acts first, on the position
    // already scaled by uVertexScale.
    const char* model = animated ? "uModelMatrix * GetBoneFromIndex(bone)" : "uModelMatrix";
    // Only uModelMatrix and the bone lead to gl_Position, with no separate view-projection step in
    // this text, so the matrix the caller sets must already include the light's projection. That
    // is why the point light variant needs uWorldMatrix as well: a world position cannot be read
    // back from the projected one.
    if (target == DepthTarget::ShadowMap) {
        s << "   gl_Position = " << model << " * vec4(vertexPosition * uVertexScale, 1.0);\n";
    } else {
        s << "   vec4 scaledVertexPos = vec4(vertexPosition * uVertexScale, 1.0);\n"
          << "   gl_Position = " << model << " * scaledVertexPos;\n"
          << "   vWorldPos = uWorldMatrix * scaledVertexPos;\n";
    }
    // The remap is pasted inside main, after gl_Position has been assigned and before the closing
    // brace.
    s << ShadowDepthRemap(caps) << "}\n";
    return s.str();
}

// The alpha-tested model depth fragments of kinds 3 and 4.
std::string ModelDepthFragment(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                               const DeviceCapabilities& caps, DepthTarget target)
{
    // These three conditions repeat the ones in ModelDepthVertex for the albedo and atlas varyings
    // and have to change together with them.
    const bool albedo = effects.Has(kEffectAnimationVertex) || effects.Has(kEffectVertexColour);
    const bool alphaTested = effects.Has(kEffectAlphaEnabled) || effects.Has(kEffectRefraction);
    const bool atlas = effects.Has(kEffectTextureAtlas);
    const bool pointLight = target == DepthTarget::PointLightDistance;
    // PackFloatToRGBA is called below but not written in this function, so it has to come with
    // what this stream supplies by itself.
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, effects, caps);
    if (pointLight)
        s << "UNIFORM_BUFFER_BEGIN(PointLightShadowPass)\n"
             "   uniform highp mat4 uLightViewProjTrans;   uniform highp vec4 uLightPos;\n"
             "   uniform highp vec4 uLightNearFarClip;\n"
             "UNIFORM_BUFFER_END\n";

    // Every main ends with the depth the target stores: the squared light distance, or the packed
    // depth where the device has no depth textures.
    std::string ending;
    // The squared distance avoids a square root, and uLightNearFarClip.z scales it into the depth
    // range. A fragment offset from the light by (3, 4, 0) has a squared distance of 25, so a
    // scale of 0.01 stores 0.25. Whatever reads this map has to compare squared distances with the
    // same scale. With depth textures the shadow map needs no ending at all, since the rasteriser
    // writes the depth.
    if (pointLight)
        ending = "   vec3 toLightVec = uLightPos.xyz - vWorldPos.xyz;\n"
                 "   float dstToLightSqrd = dot(toLightVec, toLightVec);\n"
                 "   gl_FragDepth = dstToLightSqrd * uLightNearFarClip.z;\n";
    else if (!caps.depthTextures)
        ending = "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);\n";

    const bool withAlbedo = albedo && alphaTested;
    const bool withTexel = alphaTested && atlas;
    // Without an alpha test, or without any source of alpha, nothing can be discarded, so the
    // short main writes just the depth. Past this point alphaTested is known to be true, so
    // testing atlas alone below means the same as testing withTexel.
    if (!withAlbedo && !withTexel) {
        if (pointLight)
            s << "in highp vec4 vWorldPos;\n";
        s << "void main()\n{\n" << ending << "}\n";
        return s.str();
    }
    s << "uniform highp float uTextureAnimationTime;\n";
    if (atlas)
        s << TextureAtlasUniforms(AtlasGridSize::Omitted);
    s << "uniform float uAlphaTestThreshold;\n";
    // The short main above declares this input for itself and returns, so it is declared once on
    // either path.
    if (pointLight)
        s << "in highp vec4 vWorldPos;\n";
    if (withAlbedo)
        s << "in mediump vec4 vVertexAlbedo;\n";
    // The uniforms, the lookup function and the settings function all have to precede main, which
    // calls them. The dynamic lookup mode goes with the per-material wrapping value that main
    // passes to getTexel.
    if (atlas) {
        s << "in vec2 vTextureUV;\nflat in vec2 vMaterialSettingsSlotXY;\n";
        s << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Dynamic);
        s << ExpandFile(effects.Has(kEffectKV8Material) ? kShaderFileTextureSettingsKV8 : kShaderFileTextureSettings);
    }
    s << "void main()\n{\n";
    // A fully transparent vertex alpha is dropped before the atlas is read. With a threshold of 0
    // or more the test further down would discard it anyway.
    if (withAlbedo)
        s << "   if (vVertexAlbedo.a == 0.0)\n      discard;\n";
    // Starting from 1 lets either source of alpha be absent: the texel alpha replaces the value
    // and the vertex alpha multiplies it.
    s << "   float alpha = 1.0;\n";
    if (atlas)
        s << "   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);\n"
             "   vec4 texelAlbedo;\n"
             "   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, textureSettings.wrapping, uTextureAtlas, texelAlbedo);\n"
             "   alpha = texelAlbedo.a;\n";
    if (withAlbedo)
        s << "   alpha *= vVertexAlbedo.a;\n";
    // Alpha equal to the threshold is discarded too. With a threshold of 0.5, a texel alpha of 0.6
    // and a vertex alpha of 0.8 give 0.48, which is dropped, while 0.6 and 1.0 give 0.6, which is
    // kept.
    s << "   if (alpha <= uAlphaTestThreshold)\n      discard;\n";
    // On the packed-depth path the ending assigns all four channels of gl_FragColor, so it has to
    // follow this line or red would lose its part of the depth.
    s << "   gl_FragColor.r = 0.0;\n";
    s << ending << "}\n";
    return s.str();
}

}

// The colour attribute is declared in every variant, and just the varying and its copy depend on
// the effect. The generator is not used.
std::string VertexColour2DVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet& effects,
                                       const DeviceCapabilities& caps)
{
    const bool colour = effects.Has(kEffectVertexColour);
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << "attribute vec2 aVertexPosition2D;\nattribute vec4 aVertexColour;\nuniform mat4 uProjectionMatrix;\n";
    if (colour)
        s << "out vec4 vColour;\n";
    s << "void main()\n{\n";
    if (colour)
        s << "   vColour = aVertexColour;\n";
    // Every canvas vertex gets z = 1 and w = 1, so the projection matrix has to keep z = 1 inside
    // the clip range.
    s << "   gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 1.0, 1.0);\n}\n";
    return s.str();
}

// Without VERTEX_COLOUR the main still reads vColour, so such a program fails to compile; callers
// always draw the canvas with vertex colours.
std::string VertexColour2DFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet& effects,
                                         const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Fragment, caps);
    if (effects.Has(kEffectVertexColour))
        s << "in vec4 vColour;\n";
    s << "void main()\n{\n   gl_FragColor = vColour;\n}\n";
    return s.str();
}

// Declares the inputs and varyings by effect and leaves main to the expanded file, whose use of
// the varyings has to follow the same effects. The atlas rectangle is passed on as attributes and
// a flat varying, so it stays constant over a triangle.
std::string GuiVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                            const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, effects, caps);
    s << "attribute vec2 aVertexPosition2D;\nattribute vec4 aVertexColour;\nattribute vec2 aTextureUV;\n"
         "attribute vec2 aTextureUVAtlasMin;\nattribute vec2 aTextureUVAtlasExtents;\nuniform mat4 uProjectionMatrix;\n";
    // A flat varying takes its value from one vertex of the triangle and is not blended. The
    // fragment writer repeats the qualifier, and the two have to stay alike.
    if (effects.Has(kEffectVertexColour))
        s << "flat out vec4 vColour;\n";
    if (effects.Has(kEffectDiffuseMap))
        s << "out highp vec2 vTextureUV2D;\nflat out highp vec4 vTextureUVAtlasMin_Extents;\n";
    s << ExpandFile(kShaderFileGuiVs);
    return s.str();
}

std::string GuiFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                              const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, effects, caps);
    if (effects.Has(kEffectVertexColour))
        s << "flat in vec4 vColour;\n";
    if (effects.Has(kEffectDiffuseMap))
        s << "in highp vec2 vTextureUV2D;\nflat in highp vec4 vTextureUVAtlasMin_Extents;\nuniform sampler2D uDiffuseMap;\n";
    s << ExpandFile(kShaderFileGuiFs);
    return s.str();
}

// Both VertexColour3D writers ignore the effect set, so on a given device the text is the same for
// every combination of effects. Here the model matrix is applied first and the view-projection
// matrix second.
std::string VertexColour3DVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Vertex, caps);
    s << "attribute vec3 aVertexPosition;\nattribute vec4 aVertexColour;\nuniform mat4 uModelMatrix;\n"
      << ViewTransformsBlock() << "out vec4 vVertexAlbedo;\n"
      << "void main()\n{\n   vec4 position = uModelMatrix * vec4(aVertexPosition, 1.0);\n"
         "   position = uViewProjMatrix * position;\n   vVertexAlbedo = aVertexColour;\n   gl_Position = position;\n}\n";
    return s.str();
}

std::string VertexColour3DFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities& caps)
{
    ShaderSourceStream s(ShaderStageType::Fragment, caps);
    s << "in vec4 vVertexAlbedo;\nvoid main()\n{\n   gl_FragColor = vVertexAlbedo;\n}\n";
    return s.str();
}

// Unlike VertexColour3DVertexSource, this main multiplies by uModelMatrix alone before the remap,
// so that matrix has to carry the light's projection.
std::string ShadowDepthVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                    const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, effects, caps);
    s << "attribute vec3 aVertexPosition;\nuniform mat4 uModelMatrix;\n" << ViewTransformsBlock()
      << "void main()\n{\n   gl_Position = uModelMatrix * vec4(aVertexPosition, 1.0);\n" << ShadowDepthRemap(caps) << "}\n";
    return s.str();
}

// With depth textures main stays empty, because the fixed depth write is the whole result.
std::string ShadowDepthFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                      const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, effects, caps);
    s << "void main()\n{\n";
    // Without depth textures the shadow map is a colour target that holds the packed depth.
    if (!caps.depthTextures)
        s << "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);\n";
    s << "}\n";
    return s.str();
}

std::string ModelDepthVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                   const DeviceCapabilities& caps)
{
    return ModelDepthVertex(generator, effects, caps, DepthTarget::ShadowMap);
}

std::string ModelDepthFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                     const DeviceCapabilities& caps)
{
    return ModelDepthFragment(generator, effects, caps, DepthTarget::ShadowMap);
}

// Shares its body with ModelDepthVertexSource. The target adds the world matrix and the vWorldPos
// varying, from which the matching fragment stage measures the light distance.
std::string ModelPointLightShadowVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                              const DeviceCapabilities& caps)
{
    return ModelDepthVertex(generator, effects, caps, DepthTarget::PointLightDistance);
}

std::string ModelPointLightShadowFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                                const DeviceCapabilities& caps)
{
    return ModelDepthFragment(generator, effects, caps, DepthTarget::PointLightDistance);
}

// The three varyings are declared whatever the effects, which matches the unconditional inputs of
// the fragment writer.
std::string ParticleShadowVertexSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                       const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Vertex, generator, effects, caps);
    s << "attribute vec3 aVertexPosition;\nattribute vec2 aParticleSize;\nattribute vec4 aVertexColour;\n"
         "attribute vec4 aMaterialSettingsSlotXY_Rotation;\nattribute vec2 aParticleUV;\n"
      << ViewTransformsBlock() << "out vec4 vVertexAlbedo;\nout vec2 vTextureUV;\nflat out vec2 vMaterialSettingsSlotXY;\n"
      << ExpandFile(kShaderFileParticleShadowVs);
    return s.str();
}

std::string ParticleShadowFragmentSource(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                         const DeviceCapabilities& caps)
{
    EffectShaderSourceStream s(ShaderStageType::Fragment, generator, effects, caps);
    // The functions that main calls are pasted before it. The lookup is made for clamping, and
    // main accordingly passes a constant 0.0 where the model depth fragment passes the material's
    // wrapping.
    s << "in vec4 vVertexAlbedo;\nin vec2 vTextureUV;\nflat in vec2 vMaterialSettingsSlotXY;\n"
      << TextureAtlasUniforms(AtlasGridSize::Omitted)
      << ExpandFile(effects.Has(kEffectKV8Material) ? kShaderFileTextureSettingsKV8 : kShaderFileTextureSettings)
      << MakeTextureAtlasLookupSource(caps, TextureLookupMode::Clamp);
    s << "void main()\n{\n";
    // Red holds the share of light let through: a vertex alpha of 0.5 times a texel alpha of 0.5
    // is 0.25, so 0.75 is written. Below an alpha of 0.001 the fragment is discarded and the map
    // keeps what it had.
    if (caps.depthTextures) {
        // The translucency map keeps the light's transmittance in red only.
        s << "   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);\n"
             "   vec4 texelAlbedo;\n"
             "   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, 0.0, uTextureAtlas, texelAlbedo);\n"
             "   vec4 fragColour = vVertexAlbedo * texelAlbedo;\n"
             "   if (fragColour.a < 0.001)\n      discard;\n"
             "   gl_FragColor.r = 1.0 - fragColour.a;\n";
    } else {
        // This path stores depth instead of transmittance, and neither the texel nor the alpha is
        // consulted.
        s << "   gl_FragColor = PackFloatToRGBA(gl_FragCoord.z);\n";
    }
    s << "}\n";
    return s.str();
}

}
