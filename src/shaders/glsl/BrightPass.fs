// Keeps the parts of the scene brighter than uBrightnessThreshold, clamped to the largest
// exposure, for the bloom; everything else becomes black.
uniform sampler2D sSceneHDRTex;
uniform sampler2D sAvgLumTex;
uniform float uBrightnessThreshold;
in vec2 vTexCoord;
void main()
{
   vec3 c = texture2DLodCompat(sSceneHDRTex, vTexCoord, 0.0).rgb;
   if (Luminance(c) > uBrightnessThreshold)
      gl_FragColor = vec4(clamp(c, vec3(0.0), vec3(uMaxAutoExposure)), 1.0);
   else
      gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
}
