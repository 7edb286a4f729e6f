#include"Shared/DepthUtils.inc"
#include"ParticleCommon.inc"
// Particles: the material's albedo texel (or the viewport map) times the particle's colour, faded
// where it meets the scene behind it (soft particles: the distance to the scene depth over the soft
// scale), lit by the sun's colour when the sun lights the view, then the air between the eye and the
// particle. Fragments beyond the clip plane are discarded. Under GAMMA_CORRECT_INPUTS the atlas
// texel is made linear, as the colour is in the vertex stage.
float GetParticleSoftFade(float particleDepth)
{
#if defined(SOFT_PARTICLES) && defined(REFRACTION)
   vec2 screenUV = gl_FragCoord.xy / max(uRefractionViewportLookupScale.zw, vec2(1.0));
#if __VERSION__ >= 130
   float sceneDepth = GetViewSpaceDepth(texture(uRefractionDepth, screenUV).r, uZBufferParams);
#else
   float sceneDepth = GetViewSpaceDepth(texture2D(uRefractionDepth, screenUV).r, uZBufferParams);
#endif
   return clamp((sceneDepth - particleDepth) * uParticleInvSoftScale, 0.0, 1.0);
#else
   return 1.0;
#endif
}
void main()
{
#ifdef CLIP_PLANE
   if (dot(vec4(vWorldPosition.xyz, 1.0), uClipPlane) < 0.0)
      discard;
#endif
   TextureSettings textureSettings = getTextureSettings(vMaterialSettingsSlotXY);
   vec4 texelAlbedo;
   getTexel(vTextureUV, textureSettings.textureMeta1, uAtlasMeta, textureSettings.wrapping, uTextureAtlas, texelAlbedo);
#if defined(GAMMA_CORRECT_INPUTS) && !defined(SRGB_TEXTURES)
   // Without sRGB textures the atlas hands its display values over as they are; the viewport map
   // below is a drawn image of the scene and linear already.
   texelAlbedo.rgb = SRGBToLinear(texelAlbedo.rgb);
#endif
#ifdef VIEWPORTMAP
   if (dot(textureSettings.viewportMapUVScale, textureSettings.viewportMapUVScale) > 0.0)
      texelAlbedo = texture2D(uViewportMap, fract(gl_FragCoord.xy * textureSettings.viewportMapUVScale / max(uViewportMapTextureSize, vec2(1.0))
                                                  + textureSettings.viewportMapUVAnimation * uTextureAnimationTime));
#endif
   vec4 colour = vVertexAlbedo * texelAlbedo;
#ifdef SOFT_PARTICLES
   colour.a *= GetParticleSoftFade(vViewSpaceDepth);
#endif
#ifdef SUNLIGHT_DIRECT_LIGHTING
   colour.rgb *= uAmbientColour + uSunColour;
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   colour.rgb = ApplyInOutScattering(colour.rgb, vOutScattering, vInScattering);
#endif
   gl_FragColor = colour;
}
