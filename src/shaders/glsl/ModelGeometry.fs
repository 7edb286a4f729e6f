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
// World models, non-physical shading: albedo = vertex colour x the material's albedo texel (or the
// viewport map; its colour under TEXTURE_ALBEDO_GLOBAL, its alpha under TEXTURE_ALPHA_USAGE);
// without sun, irradiance or point lights it is the output colour. Lit, the colour is
// albedo x (ambient + diffuse) + specular, with the sun's Lambert term (per vertex with
// GOURAUD_SHADING, brightened by caustics) and a normalised Blinn-Phong highlight whose exponent comes
// from the material. Then the refraction behind transparent materials, and the air (scattering and fog) between the eye and the surface. Under
// TEXTURE_ALPHA_USAGE or VERTEX_COLOUR, fragments whose alpha is below uAlphaTestThreshold are discarded.
void main()
{
   vec3 worldPosition = vWorldPosition;
   ApplyModelFragmentCutouts(worldPosition);
   vec4 albedo = vec4(1.0);
#if defined(VERTEX_COLOUR)
   albedo = vVertexAlbedo;
#endif
   vec3 normal = SafeNormalize(vNormal);
   float specularSetting = 5.0;
   float refraction = 0.0;
#if defined(TEXTURE_ATLAS)
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY_BatchFlags.xy);
   vec4 texelAlbedo;
   vec4 texelNormal;
   SampleTextures(textureSettings, vTextureUV, uTextureAnimationTime, texelAlbedo, texelNormal);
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
   specularSetting = textureSettings.specular;
   refraction = textureSettings.refraction;
#if defined(NORMAL_MAP)
   normal = GetMappedNormal(normal, worldPosition, vTextureUV, texelNormal, textureSettings.normalScale);
#endif
#endif
#if defined(TEXTURE_ALPHA_USAGE) || defined(VERTEX_COLOUR)
   if (albedo.a < uAlphaTestThreshold)
      discard;
#endif
   float specularPower = SpecularPowerFromSetting(specularSetting);
   vec3 toEye = SafeNormalize(uCameraPosition - worldPosition);
   ModelDebugValues debug;
   ClearModelDebugValues(debug, albedo.rgb, normal);
#if defined(TEXTURE_ATLAS)
   debug.tangent = GetModelDebugTangent(normal, worldPosition, vTextureUV);
#endif
   debug.fresnel = FresnelSchlick(vec3(0.04), clamp(dot(normal, toEye), 0.0, 1.0)).r;
   debug.specular = clamp(specularSetting, 0.0, 32.0) / 32.0;
   vec3 colour = albedo.rgb;
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(IRRADIANCE_LIGHTING) || defined(POINT_LIGHTING)
   LightingTerms terms;
   ClearLightingTerms(terms);
   vec3 ambient = GetModelAmbient(normal, worldPosition);
#if defined(SUNLIGHT_DIRECT_LIGHTING)
   float shadow = GetModelSunShadow(worldPosition);
   float causticsGain = GetModelCausticsGain(worldPosition);
#if defined(GOURAUD_SHADING)
   terms.diffuse += GetVertexSunDiffuse(shadow, causticsGain);
#else
   EvaluateDirLightKV6(terms, normal, toEye, SafeNormalize(uInvSunDirection), uSunColour * (1.0 + causticsGain), specularPower, 1.0, shadow);
#endif
#endif
#if defined(POINT_LIGHTING)
   vec3 tile = GetModelPointLightTile(worldPosition);
   vec3 pointDiffuse;
   vec3 pointSpecular;
   EvaluatePointLights(tile, worldPosition, normal, toEye, specularPower, pointDiffuse, pointSpecular);
   float pointShadow = GetModelPointLightShadow(worldPosition);
   debug.pointDiffuse = pointDiffuse * pointShadow;
   debug.pointSpecular = pointSpecular * pointShadow;
   terms.diffuse += debug.pointDiffuse;
   terms.specular += debug.pointSpecular;
#endif
   colour = CombineLightingTerms(albedo.rgb, ambient, terms);
#endif
#if defined(GLOBAL_ENVIRONMENTMAPPING)
   colour += textureCube(uGlobalEnvironmentMap, reflect(-toEye, normal)).rgb * uGlobalEnvironmentMappingParams.x;
#endif
   vec4 finished = FinishModelSurface(colour, albedo.a, worldPosition, normal, refraction, debug);
#if defined(DEBUG_TEXEL_DENSITY) && defined(TEXTURE_ATLAS)
   finished.rgb = GetTexelDensityDebugColour(vTextureUV, textureSettings.textureMeta1, uAtlasMeta);
#endif
   gl_FragColor = finished;
}
