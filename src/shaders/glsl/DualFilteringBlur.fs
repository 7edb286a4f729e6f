// Dual filtering: the down pass (DOWNSAMPLE_PASS) halves the image with five taps weighted 4, 1,
// 1, 1, 1; the up pass doubles it with eight taps on a diamond and a tilted square.
// uSamplePixelAndHalfPixelSizes = (1 / input width, 1 / input height, 0.5 / width, 0.5 / height).
uniform sampler2D sSourceTex;
uniform vec4 uSamplePixelAndHalfPixelSizes;
in vec2 vTexCoord;
vec3 Tap(vec2 uv)
{
   return texture2DLodCompat(sSourceTex, uv, 0.0).rgb;
}
void main()
{
   vec2 p = uSamplePixelAndHalfPixelSizes.xy;
   vec2 h = uSamplePixelAndHalfPixelSizes.zw;
   vec2 t = vTexCoord;
#ifdef DOWNSAMPLE_PASS
   vec3 sum = Tap(t) * 4.0 + Tap(t + h) + Tap(t - h) + Tap(t + vec2(-h.x, h.y)) + Tap(t - vec2(-h.x, h.y));
   gl_FragColor = vec4(sum * 0.125, 1.0);
#else
   vec3 sum = (Tap(t + h) + Tap(t - h) + Tap(t + vec2(-h.x, h.y)) + Tap(t - vec2(-h.x, h.y))) * 2.0;
   sum += Tap(t + vec2(0.0, p.y)) + Tap(t - vec2(0.0, p.y)) + Tap(t + vec2(p.x, 0.0)) + Tap(t - vec2(p.x, 0.0));
   gl_FragColor = vec4(sum / 12.0, 1.0);
#endif
}
