#if defined(GOURAUD_SHADING) && defined(SUNLIGHT_DIRECT_LIGHTING)
in vec3 vGouraudSunDiffuse;
#endif
#include"ConversionUtils.inc"
#include"Shared/Caustics.inc"
#include"Shared/DistanceFog/Uniforms.inc"
#include"Shared/DistanceFog/Functions.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryFragmentUtils.inc"
#include"Shared/NormalMap.inc"
#include"Shared/TextureCompression.inc"
#include"Shared/ViewportMap/ViewportMap.inc"
#include"Shared/VolumetricScattering/VolumetricFunctions.inc"
#include"Shared/VolumetricScattering/ApplyVolumetrics.inc"
#include"Shared/LightingUtils.inc"
#include"Shared/StippleTransparencyUtils.inc"
#include"Shared/StippleCutoutUtils.inc"
#include"lighting/brdf/Fresnel.inc"
#include"lighting/Lighting.inc"
#include"Shared/EnvMapping.inc"
#include"Shared/EnvLightingUtils.inc"
// World models, physically based shading: the material map gives roughness, metalness and the
// emissive mask; the sun's light goes through the Cook-Torrance microfacet model (its diffuse part per
// vertex with GOURAUD_SHADING, brightened by caustics), and the global environment map adds
// image-based reflection. Without sun, irradiance or point lights the output is the albedo plus
// emission. Then the HDR scale of the emission, the refraction behind transparent materials, and the
// air (scattering and fog) between the eye and the surface. The albedo texel's colour counts under
// TEXTURE_ALBEDO_GLOBAL and its alpha under TEXTURE_ALPHA_USAGE; under TEXTURE_ALPHA_USAGE or
// VERTEX_COLOUR, fragments whose alpha is below uAlphaTestThreshold are discarded.
void main()
{
   vec3 worldPosition = vWorldPosition;
   ApplyModelFragmentCutouts(worldPosition);
   vec4 albedo = vec4(1.0);
#if defined(VERTEX_COLOUR)
   albedo = vVertexAlbedo;
#endif
   vec3 normal = SafeNormalize(vNormal);
   float perceptualRoughness = 1.0;
   float metalness = 0.0;
   float nonMetalSpecular = 0.04;
   float fresnelExponent = 5.0;
   float specularScale = 1.0;
   float refraction = 0.0;
   float emissiveMask = 0.0;
   float emissiveScale = 0.0;
   vec3 emissive = vec3(0.0);
#if defined(TEXTURE_ATLAS)
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY_BatchFlags.xy);
   vec4 texelAlbedo;
   vec4 texelNormal;
   vec4 material;
   SampleTexturesKV8(textureSettings, vTextureUV, uTextureAnimationTime, texelAlbedo, texelNormal, material);
   texelAlbedo = ResolveModelAlbedoTexel(textureSettings, texelAlbedo);
#if defined(GAMMA_CORRECT_INPUTS) && !defined(SRGB_TEXTURES)
   texelAlbedo.rgb = SRGBToLinear(texelAlbedo.rgb);
#endif
   // With the texturing option off the surface keeps its vertex colours; the texel's alpha still
   // shapes the cut-outs of materials whose alpha counts.
#if defined(TEXTURE_ALBEDO_GLOBAL)
   albedo.rgb *= texelAlbedo.rgb;
#endif
#if defined(TEXTURE_ALPHA_USAGE)
   albedo.a *= texelAlbedo.a;
#endif
   perceptualRoughness = material.g;
   metalness = material.b;
   nonMetalSpecular = textureSettings.nonMetalSpecular;
   fresnelExponent = textureSettings.fresnelExponent;
   specularScale = textureSettings.specularScale;
   refraction = textureSettings.refraction;
   emissiveMask = material.r;
   emissiveScale = textureSettings.emissiveScale;
   emissive = textureSettings.emissiveColour * (emissiveScale * emissiveMask);
#if defined(NORMAL_MAP)
   normal = GetMappedNormal(normal, worldPosition, vTextureUV, texelNormal, textureSettings.normalScale);
#endif
#endif
#if defined(TEXTURE_ALPHA_USAGE) || defined(VERTEX_COLOUR)
   if (albedo.a < uAlphaTestThreshold)
      discard;
#endif
   float roughness = max(PerceptualRoughnessToRoughness(perceptualRoughness), 0.002);
   vec3 toEye = SafeNormalize(uCameraPosition - worldPosition);
   ModelDebugValues debug;
   ClearModelDebugValues(debug, albedo.rgb, normal);
#if defined(TEXTURE_ATLAS)
   debug.tangent = GetModelDebugTangent(normal, worldPosition, vTextureUV);
#endif
   debug.fresnel = Fresnel(clamp(dot(normal, toEye), 0.0, 1.0), fresnelExponent);
   debug.specular = clamp(specularScale / 8.0, 0.0, 1.0);
   debug.emissiveMask = emissiveMask;
   debug.emissive = emissive;
   vec3 colour = albedo.rgb;
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(IRRADIANCE_LIGHTING) || defined(POINT_LIGHTING)
   LightingTerms terms;
   ClearLightingTerms(terms);
   vec3 ambient = GetModelAmbient(normal, worldPosition);
   ambient *= 1.0 - metalness;
#if defined(SUNLIGHT_DIRECT_LIGHTING)
   float shadow = GetModelSunShadow(worldPosition);
   float causticsGain = GetModelCausticsGain(worldPosition);
#if defined(GOURAUD_SHADING)
   terms.diffuse += GetVertexSunDiffuse(shadow, causticsGain) * (1.0 - metalness);
#else
   EvaluateDirLightKV8(terms, normal, toEye, SafeNormalize(uInvSunDirection), uSunColour * (1.0 + causticsGain), albedo.rgb, roughness,
                       metalness, nonMetalSpecular, shadow);
#endif
#endif
#if defined(POINT_LIGHTING)
   vec3 tile = GetModelPointLightTile(worldPosition);
   vec3 pointDiffuse;
   vec3 pointSpecular;
   EvaluatePointLights(tile, worldPosition, normal, toEye, 2.0 / max(roughness * roughness, 1e-4) - 2.0, pointDiffuse, pointSpecular);
   float pointShadow = GetModelPointLightShadow(worldPosition);
   debug.pointDiffuse = pointDiffuse * (pointShadow * (1.0 - metalness));
   debug.pointSpecular = pointSpecular * pointShadow;
   terms.diffuse += debug.pointDiffuse;
   terms.specular += debug.pointSpecular;
#endif
   colour = CombineLightingTerms(albedo.rgb, ambient, terms);
#endif
#if defined(GLOBAL_ENVIRONMENTMAPPING)
   colour += EvaluateEnvironmentLightingKV8(uGlobalEnvironmentMap, uGlobalEnvironmentMappingParams, normal, toEye,
                                            mix(vec3(nonMetalSpecular), albedo.rgb, metalness), perceptualRoughness);
#endif
   colour += emissive;
#if defined(HDR_SCALE)
   colour = HDRScale(vec4(colour, 1.0), clamp(emissiveMask * emissiveScale / 32.0, 0.0, 1.0)).rgb;
#endif
   vec4 finished = FinishModelSurface(colour, albedo.a, worldPosition, normal, refraction, debug);
#if defined(DEBUG_TEXEL_DENSITY) && defined(TEXTURE_ATLAS)
   finished.rgb = GetTexelDensityDebugColour(vTextureUV, textureSettings.textureMeta1, uAtlasMeta);
#endif
#if defined(DEBUG_KV8_EMISSIVE)
   finished.rgb = emissive;
#endif
#if defined(DEBUG_KV8_ROUGHNESS)
   finished.rgb = vec3(perceptualRoughness);
#endif
#if defined(DEBUG_KV8_METALNESS)
   finished.rgb = vec3(metalness);
#endif
   gl_FragColor = finished;
}
