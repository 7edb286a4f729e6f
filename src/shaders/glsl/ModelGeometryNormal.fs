#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryFragmentUtils.inc"
// The world normal of a model surface (after its normal map) written as rgb = normal x 0.5 + 0.5;
// alpha holds the batch flags byte / 255. Cut-outs (alpha test against uAlphaTestThreshold, clip-plane
// fade, stipple cut-out) discard as in the colour pass.
void main()
{
   ApplyModelFragmentCutouts(vWorldPosition);
   vec3 normal = SafeNormalize(vNormal);
   float alpha = 1.0;
#if defined(ALPHA_ENABLED) && defined(VERTEX_COLOUR)
   alpha = vVertexAlbedo.a;
#endif
#if defined(TEXTURE_ATLAS) && (defined(NORMAL_MAP) || defined(ALPHA_ENABLED))
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY_BatchFlags.xy);
   vec4 texelAlbedo;
   vec4 texelNormal;
   SampleTextures(textureSettings, vTextureUV, uTextureAnimationTime, texelAlbedo, texelNormal);
#if defined(ALPHA_ENABLED)
   alpha *= texelAlbedo.a;
#endif
#if defined(NORMAL_MAP)
   normal = GetMappedNormal(normal, vWorldPosition, vTextureUV, texelNormal, textureSettings.normalScale);
#endif
#endif
#if defined(ALPHA_ENABLED)
   if (alpha < uAlphaTestThreshold)
      discard;
#endif
   gl_FragColor = vec4(normal * 0.5 + 0.5, vMaterialSettingsSlotXY_BatchFlags.z / 255.0);
}
