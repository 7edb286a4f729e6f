#include"Shared/ModelGeometryUtils.inc"
#include"Shared/NormalMap.inc"
#include"Shared/TextureCompression.inc"
#include"Shared/StippleTransparencyUtils.inc"
// The ground's world normal (after the materials' normal maps) written as rgb = normal x 0.5 + 0.5,
// as the model normal pass writes it; the ground has no batch flags, so alpha is 0. The far stipple
// fade discards as in the colour pass.
#if defined(NORMAL_MAP) && defined(TEXTURE_ATLAS)
vec3 SampleTerrainNormalMaps(vec3 worldPosition)
{
   vec3 weights = max(vTextureWeight.xyz, vec3(0.0));
   weights /= max(weights.x + weights.y + weights.z, 1e-4);
   vec3 mapNormal = vec3(0.0);
   for (int i = 0; i < 3; ++i)
   {
      float weight = i == 0 ? weights.x : (i == 1 ? weights.y : weights.z);
      float slot = i == 0 ? vMaterialSettingsSlots1D.x : (i == 1 ? vMaterialSettingsSlots1D.y : vMaterialSettingsSlots1D.z);
      float scale = i == 0 ? vTextureScale.x : (i == 1 ? vTextureScale.y : vTextureScale.z);
      float row = floor((slot + 0.5) / 256.0);
      TextureSettings settings = getTextureSettings(vec2(slot - row * 256.0, row));
      vec3 texelNormal = vec3(0.0, 0.0, 1.0);
      if (weight > 0.0 && settings.textureMeta2.w > 0.5)
      {
         vec4 normalTexel;
         getTexel(worldPosition.xz / (512.0 * max(scale, 0.125)), settings.textureMeta2, uAtlasMeta, settings.wrapping, uTextureAtlas, normalTexel);
         texelNormal = UnpackNormal(normalTexel);
      }
      mapNormal += texelNormal * weight;
   }
   return SafeNormalize(mapNormal);
}
#endif
void main()
{
#ifdef STIPPLE_TRANSPARENCY_CLIP_FAR
   if (!IsStipplePixelVisible(GetStippleTransparencyAlpha(GetStippleViewSpaceDepthFromPos(gl_FragCoord.z, uZBufferParams), uZBufferParams.z), gl_FragCoord.xy))
      discard;
#endif
   vec3 normal = SafeNormalize(vNormal);
#if defined(NORMAL_MAP) && defined(TEXTURE_ATLAS)
   normal = ApplyNormalMapTerrain(normal, SampleTerrainNormalMaps(vWorldPosition));
#endif
   gl_FragColor = vec4(normal * 0.5 + 0.5, 0.0);
}
