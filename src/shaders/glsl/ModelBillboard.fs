// A billboard's colour: its material's albedo texel x the vertex colour; fragments whose alpha is
// below uAlphaTestThreshold are discarded. Under GAMMA_CORRECT_INPUTS the texel is made linear.
// Physically based materials are brightened by their emissive scale with HDR_SCALE. The air
// (scattering and fog) of the vertex stage applies last.
void main()
{
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);
   vec4 texelAlbedo;
   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, textureSettings.wrapping, uTextureAtlas, texelAlbedo);
#if defined(GAMMA_CORRECT_INPUTS) && !defined(SRGB_TEXTURES)
   // Without sRGB textures the atlas hands its display values over as they are.
   texelAlbedo.rgb = SRGBToLinear(texelAlbedo.rgb);
#endif
   vec4 colour = texelAlbedo * vVertexAlbedo;
   if (colour.a < uAlphaTestThreshold)
      discard;
#if defined(HDR_SCALE) && defined(KV8_MATERIAL)
   colour = HDRScale(colour, clamp(textureSettings.emissiveScale / 32.0, 0.0, 1.0));
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   colour.rgb = ApplyInOutScattering(colour.rgb, vOutScattering, vInScattering);
#endif
   gl_FragColor = colour;
}
