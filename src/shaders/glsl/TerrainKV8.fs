#include"ConversionUtils.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/Caustics.inc"
#include"Shared/TerrainTextureKV8.inc"
#include"Shared/StippleTransparencyUtils.inc"
#include"Shared/LightingUtils.inc"
#include"Shared/DistanceFog/Uniforms.inc"
#include"Shared/DistanceFog/Functions.inc"
// Map-square ground, physically based shading: albedo = vertex colour x the blend of the triangle's
// three materials, whose material maps give roughness and metalness (rough non-metal without them);
// lit by the ambient (irradiance of the normal, else the sun's ambient colour, darkened by
// ambient occlusion), the sun's Lambert term with its shadow and caustics, and the square's point
// lights; then the air between the eye and the ground (scattering, then distance fog). Fragments
// beyond the clip plane or thinned by the far stipple fade are discarded.
vec2 GetTerrainScreenUV(vec3 worldPosition)
{
   vec4 clip = uViewProjMatrix * vec4(worldPosition, 1.0);
   return clip.xy / clip.w * 0.5 + 0.5;
}
void main()
{
   vec3 worldPosition = vWorldPos_ViewSpaceDepth.xyz;
#ifdef CLIP_PLANE
   if (dot(vec4(worldPosition, 1.0), uClipPlane) < 0.0)
      discard;
#endif
#ifdef STIPPLE_TRANSPARENCY_CLIP_FAR
   if (!IsStipplePixelVisible(GetStippleTransparencyAlpha(vWorldPos_ViewSpaceDepth.w, uZBufferParams.z), gl_FragCoord.xy))
      discard;
#endif
   vec4 albedo = vVertexAlbedo;
   vec3 normal = vec3(0.0, 1.0, 0.0);
   float roughness = 1.0;
   float metalness = 0.0;
   float nonMetalSpecular = 0.04;
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(NORMAL_MAP) || defined(DEBUG_NORMALS)
   normal = SafeNormalize(vWorldNormal);
#endif
#ifdef TEXTURE_ATLAS
   vec4 texelAlbedo;
   vec3 mapNormal;
   vec4 texelMaterial;
   SampleTerrainTextures(worldPosition, texelAlbedo, mapNormal, texelMaterial, nonMetalSpecular);
   roughness = texelMaterial.g;
   metalness = texelMaterial.b;
#if defined(GAMMA_CORRECT_INPUTS) && !defined(SRGB_TEXTURES)
   texelAlbedo.rgb = SRGBToLinear(texelAlbedo.rgb);
#endif
   albedo.rgb *= texelAlbedo.rgb;
#ifdef NORMAL_MAP
   normal = ApplyNormalMapTerrain(normal, mapNormal);
#endif
#endif
   vec3 colour = albedo.rgb;
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(IRRADIANCE_LIGHTING) || defined(POINT_LIGHTING)
   LightingTerms terms;
   ClearLightingTerms(terms);
   vec3 ambient = vec3(0.0);
#ifdef IRRADIANCE_LIGHTING
#ifdef NORMAL_MAP
   ambient = EvaluateSHLighting2ndOrder(normal, uIrradianceSHCoefs);
#else
   ambient = vAmbientColour;
#endif
#elif defined(SUNLIGHT_DIRECT_LIGHTING)
   ambient = uAmbientColour;
#endif
#ifdef SSAO
   ambient *= texture2D(uSSAOMap, GetTerrainScreenUV(worldPosition)).r;
#endif
   vec3 toEye = SafeNormalize(uCameraPosition - worldPosition);
#ifdef SUNLIGHT_DIRECT_LIGHTING
   float shadow = 1.0;
#if defined(SUNLIGHT_SHADOWS) && defined(DEFERRED_SHADOWS)
   shadow = texture2D(uShadowBuffer, GetTerrainScreenUV(worldPosition)).r;
#elif defined(SUNLIGHT_SHADOWS)
   shadow = DirLightSurfaceShadow(worldPosition, abs((uViewMatrix * vec4(worldPosition, 1.0)).z), GetTerrainScreenUV(worldPosition));
#endif
   float causticsGain = 0.0;
#ifdef CAUSTICS
   causticsGain = CalculateCausticsTerm(worldPosition);
#endif
   EvaluateDirLightKV8(terms, normal, toEye, SafeNormalize(uInvSunDirection), uSunColour * (1.0 + causticsGain), albedo.rgb,
                       max(roughness, 0.04), metalness, nonMetalSpecular, shadow);
#endif
#ifdef POINT_LIGHTING
   vec3 pointDiffuse;
   vec3 pointSpecular;
   EvaluatePointLights(GetPointLightTile(worldPosition), worldPosition, normal, toEye, SpecularPowerFromSetting(5.0),
                       pointDiffuse, pointSpecular);
   terms.diffuse += pointDiffuse;
#endif
   colour = CombineLightingTerms(albedo.rgb, ambient, terms);
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   colour = ApplyInOutScattering(colour, vOutScattering, vInScattering);
#endif
#ifdef FOG_DISTANCE
   // Distance fog over the record's range, per pixel: the ground's triangles span far more depth
   // than a model's, so a per-vertex amount would bend at every tile edge.
   colour = mix(colour, uFogColour.rgb, FogBasedOnDistance(length(worldPosition - uCameraPosition)));
#endif
#ifdef DEBUG_NORMALS
   colour = normal * 0.5 + 0.5;
#endif
   gl_FragColor = vec4(colour, albedo.a);
}
