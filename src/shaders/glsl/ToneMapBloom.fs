// The composite: scene plus scaled bloom, tone mapping with the average luminance, clamping, the
// sRGB curve and colour correction, each by its switch.
#include"ColourCorrection.inc"
uniform sampler2D sSceneHDRTex;
#ifdef BLOOM_ENABLED
uniform sampler2D sBloomTex;
uniform float uBloomScale;
#endif
#ifdef TONE_MAPPING_ENABLED
uniform sampler2D sAvgLumTex;
#endif
in vec2 vTexCoord;
void main()
{
   vec4 scene = texture2DLodCompat(sSceneHDRTex, vTexCoord, 0.0);
   vec3 c = scene.rgb;
#ifdef BLOOM_ENABLED
   c += texture2DLodCompat(sBloomTex, vTexCoord, 0.0).rgb * uBloomScale;
#endif
#ifdef TONE_MAPPING_ENABLED
   float avgLum = UnpackLuminanceExpFloat(texture2DLodCompat(sAvgLumTex, vec2(0.0), 0.0));
   c = ToneMap(c, avgLum);
#endif
   c = clamp(c, 0.0, 1.0);
#ifdef OUTPUT_SRGB
   c = LinearToSRGB(c);
#endif
#ifdef COLOUR_CORRECTION_ENABLED
   c = ColourCorrect(c);
#endif
   gl_FragColor = vec4(c, scene.a);
}
