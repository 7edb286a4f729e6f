// One direction of the depth-aware softening of an image over the scene depth (the highlight
// outline draws it twice: horizontally, then vertically).
// uBilateralBlurDirectionAndDepthFalloff = (x step, y step, depth falloff, unused); the steps are
// one texel along the blur's direction.
//
// Taps are weighted by a Gaussian of their distance and, when they lie behind the pixel, by
// exp(-falloff x how far behind, as a share of the view distance). So the image spreads out over
// what lies behind it (the halo around a highlighted object) but never onto a surface in front
// of it that hides it, and a pixel's own surface is never thinned by the background beside it.
#include"UndefineInOut.inc"
#include"DefineInOut.inc"
uniform sampler2D sDepthTex;
uniform sampler2D sSourceTex;
uniform vec4 uBilateralBlurDirectionAndDepthFalloff;
in vec2 vTexCoord;

#define BILATERAL_BLUR_RADIUS 4

void main()
{
   vec2 stride = uBilateralBlurDirectionAndDepthFalloff.xy;
   float falloff = uBilateralBlurDirectionAndDepthFalloff.z;
   // Taps past the image's edge repeat the edge texel.
   vec2 lowest = 0.5 * abs(stride);
   vec2 highest = vec2(1.0) - lowest;
   highp float centreDepth = texture2D(sDepthTex, vTexCoord).x;
   // One minus a depth-buffer value shrinks as one over the view distance, so a depth step
   // divided by it is the step's share of the distance, the same near and far.
   highp float perDistance = 1.0 / max(1.0 - centreDepth, 1e-6);
   vec4 total = vec4(0.0);
   float weights = 0.0;
   for (int i = -BILATERAL_BLUR_RADIUS; i <= BILATERAL_BLUR_RADIUS; ++i)
   {
      vec2 uv = clamp(vTexCoord + stride * float(i), lowest, highest);
      highp float behind = max(texture2D(sDepthTex, uv).x - centreDepth, 0.0) * perDistance;
      float w = exp(-float(i * i) / 8.0) * exp(-falloff * behind);
      total += texture2D(sSourceTex, uv) * w;
      weights += w;
   }
   // The centre tap always weighs 1.
   gl_FragColor = total / weights;
}
