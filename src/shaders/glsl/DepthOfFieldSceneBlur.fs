// One pass of the near (SCENE_BLUR_NEAR) or far (SCENE_BLUR_FAR) scene blur, drawn by the Kawase
// passes: the four diagonal taps of the pass's distance, only where the focus map asks for a blur.
// The far blur leaves out taps that lie in focus, so that sharp objects do not bleed into the
// blurred background; taps that are not a number are always left out. A bright tap can take over
// the whole texel, which makes highlights grow into bokeh discs.
#include"DepthOfFieldShared.inc"
uniform sampler2D sSourceTex;
uniform sampler2D sSourceDepthTex;
uniform sampler2D sFocusTex;
uniform vec4 uSamplePixelSizeAndIteration;
uniform float uSourceTexSlice;
in vec2 vTexCoord;
void AddTap(vec2 uv, inout vec3 sum, inout vec3 brightest, inout float weight)
{
   vec3 colour = texture2DLodCompat(sSourceTex, uv, 0.0).rgb;
   if (isNaN(colour.r))
      return;
#ifdef SCENE_BLUR_FAR
   if (!DofOutsideFocus(DofFocusDistance(texture2DLodCompat(sSourceDepthTex, uv, 0.0).x)))
      return;
#endif
   sum += colour;
   brightest = max(brightest, colour);
   weight += 1.0;
}
void main()
{
   vec2 focus = texture2DLodCompat(sFocusTex, vTexCoord, 0.0).xy;
   vec3 centre = texture2DLodCompat(sSourceTex, vTexCoord, 0.0).rgb;
#ifdef SCENE_BLUR_NEAR
   float u = focus.x;
   float scale = uBokehParams.z;
#else
   float u = focus.y;
   float scale = uBokehParams.w;
#endif
   if (u == 0.0) {
#ifdef SCENE_BLUR_NEAR
      // Just outside the near region the sharp colour is kept, so that the blur of the next pass
      // spreads over it instead of over stale texels.
      vec2 f = KawaseTapOffset(vec4(uFocusSize, uSamplePixelSizeAndIteration.z, 0.0));
      float spread = texture2DLodCompat(sFocusTex, vTexCoord + vec2(-f.x, f.y), 0.0).x;
      spread += texture2DLodCompat(sFocusTex, vTexCoord + vec2(f.x, f.y), 0.0).x;
      spread += texture2DLodCompat(sFocusTex, vTexCoord + vec2(f.x, -f.y), 0.0).x;
      spread += texture2DLodCompat(sFocusTex, vTexCoord + vec2(-f.x, -f.y), 0.0).x;
      if (spread != 0.0) {
         gl_FragColor = vec4(centre, 1.0);
         return;
      }
#endif
      discard;
   }
   vec2 e = KawaseTapOffset(uSamplePixelSizeAndIteration);
   vec3 sum = vec3(0.0);
   vec3 brightest = vec3(0.0);
   float weight = 0.0;
   AddTap(vTexCoord + vec2(-e.x, e.y), sum, brightest, weight);
   AddTap(vTexCoord + vec2(e.x, e.y), sum, brightest, weight);
   AddTap(vTexCoord + vec2(e.x, -e.y), sum, brightest, weight);
   AddTap(vTexCoord + vec2(-e.x, -e.y), sum, brightest, weight);
   vec3 average = sum / max(1.0, weight);
#ifdef SCENE_BLUR_FAR
   if (weight < 0.5) {
      average = centre;
      brightest = vec3(0.0);
   }
#endif
   gl_FragColor = vec4(mix(average, brightest * scale, DofBokehWeight(brightest)), 1.0);
}
