#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryFragmentUtils.inc"
// The highlight colour uTint (its alpha the highlight's opacity). With alpha enabled the shell keeps
// the model's cut-outs: its albedo alpha (vertex colour x albedo texel) is tested against
// uAlphaTestThreshold.
void main()
{
   ApplyModelFragmentCutouts(vWorldPosition);
#if defined(ALPHA_ENABLED)
   float alpha = 1.0;
#if defined(VERTEX_COLOUR)
   alpha = vVertexAlbedo.a;
#endif
#if defined(TEXTURE_ATLAS)
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY_BatchFlags.xy);
   vec4 texelAlbedo;
   getTexel(vTextureUV + textureSettings.uvAnimation * uTextureAnimationTime, textureSettings.textureMeta1, uAtlasMeta,
            textureSettings.wrapping, uTextureAtlas, texelAlbedo);
   alpha *= texelAlbedo.a;
#endif
   if (alpha < uAlphaTestThreshold)
      discard;
#endif
   gl_FragColor = uTint;
}
