// A billboard's colour: its material's albedo texel x the vertex colour; fragments whose alpha is
// below uAlphaTestThreshold are discarded.
void main()
{
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);
   vec4 texelAlbedo;
   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, textureSettings.wrapping, uTextureAtlas, texelAlbedo);
   vec4 colour = texelAlbedo * vVertexAlbedo;
   if (colour.a < uAlphaTestThreshold)
      discard;
   gl_FragColor = colour;
}
