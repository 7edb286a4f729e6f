// The composite: the sharp scene, blended towards the near blur by the near factor and towards the
// far blur by the ramp of the full-resolution depth, where the far side is at least as strong as
// the near one. A blur texel that is not a number (never written) leaves the sharp colour.
#include"DepthOfFieldShared.inc"
uniform sampler2D sSourceTex;
uniform sampler2D sBlurNearTex;
uniform sampler2D sBlurFarTex;
uniform sampler2D sFocusTex;
uniform sampler2D sSourceDepthTex;
in vec2 vTexCoord;
void main()
{
   vec3 sharp = texture2DLodCompat(sSourceTex, vTexCoord, 0.0).rgb;
   vec2 focus = texture2DLodCompat(sFocusTex, vTexCoord, 0.0).xy;
   vec3 nearResult = sharp;
   if (focus.x > 0.0) {
      vec3 nearBlur = texture2DLodCompat(sBlurNearTex, vTexCoord, 0.0).rgb;
      if (!isNaN(nearBlur.r))
         nearResult = mix(sharp, nearBlur, focus.x);
   }
   if (focus.y > 0.0) {
      float e = DofFarFactor(DofFocusDistance(texture2DLodCompat(sSourceDepthTex, vTexCoord, 0.0).x));
      vec3 farBlur = texture2DLodCompat(sBlurFarTex, vTexCoord, 0.0).rgb;
      vec3 farResult = isNaN(farBlur.r) ? sharp : mix(sharp, farBlur, e);
      gl_FragColor = vec4(e >= focus.x ? farResult : nearResult, 1.0);
   } else {
      gl_FragColor = vec4(nearResult, 1.0);
   }
}
