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
// World models, non-physical shading: albedo = vertex colour x the material's albedo texel; without
// sun, irradiance or point lights it is the output colour. Lit, the colour is
// albedo x (ambient + diffuse) + specular, with the sun's Lambert term and a normalised Blinn-Phong
// highlight whose exponent comes from the material. Fragments whose alpha is below
// uAlphaTestThreshold are discarded.
void main()
{
   vec3 worldPosition = vWorldPosition;
   ApplyModelFragmentCutouts(worldPosition);
   vec4 albedo = vec4(1.0);
#if defined(VERTEX_COLOUR)
   albedo = vVertexAlbedo;
#endif
   vec3 normal = SafeNormalize(vNormal);
   float specularPower = SpecularPowerFromSetting(5.0);
#if defined(TEXTURE_ATLAS)
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY_BatchFlags.xy);
   vec4 texelAlbedo;
   vec4 texelNormal;
   SampleTextures(textureSettings, vTextureUV, uTextureAnimationTime, texelAlbedo, texelNormal);
#if defined(GAMMA_CORRECT_INPUTS) && !defined(SRGB_TEXTURES)
   texelAlbedo.rgb = SRGBToLinear(texelAlbedo.rgb);
#endif
   albedo *= texelAlbedo;
   specularPower = SpecularPowerFromSetting(textureSettings.specular);
#if defined(NORMAL_MAP)
   normal = GetMappedNormal(normal, worldPosition, vTextureUV, texelNormal, textureSettings.normalScale);
#endif
#endif
   if (albedo.a < uAlphaTestThreshold)
      discard;
   vec3 toEye = SafeNormalize(uCameraPosition - worldPosition);
   vec3 colour = albedo.rgb;
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(IRRADIANCE_LIGHTING) || defined(POINT_LIGHTING)
   LightingTerms terms;
   ClearLightingTerms(terms);
   vec3 ambient = GetModelAmbient(normal, worldPosition);
#if defined(SUNLIGHT_DIRECT_LIGHTING)
   float shadow = GetModelSunShadow(worldPosition);
   EvaluateDirLightKV6(terms, normal, toEye, SafeNormalize(uInvSunDirection), uSunColour, specularPower, 1.0, shadow);
#endif
#if defined(POINT_LIGHTING)
   vec3 tile = GetModelPointLightTile(worldPosition);
   vec3 pointDiffuse;
   vec3 pointSpecular;
   EvaluatePointLights(tile, worldPosition, normal, toEye, specularPower, pointDiffuse, pointSpecular);
   terms.diffuse += pointDiffuse;
   terms.specular += pointSpecular;
#endif
   colour = CombineLightingTerms(albedo.rgb, ambient, terms);
#endif
#if defined(GLOBAL_ENVIRONMENTMAPPING)
   colour += textureCube(uGlobalEnvironmentMap, reflect(-toEye, normal)).rgb * uGlobalEnvironmentMappingParams.x;
#endif
   vec4 finished = FinishModelColour(colour, albedo, normal);
#if defined(DEBUG_TEXEL_DENSITY) && defined(TEXTURE_ATLAS)
   finished.rgb = GetTexelDensityDebugColour(vTextureUV, textureSettings.textureMeta1, uAtlasMeta);
#endif
   gl_FragColor = finished;
}
