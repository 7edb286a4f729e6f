// One direction of the occlusion blur (horizontal; BLUR_VERTICAL: vertical). Taps whose view
// depth differs from the centre's are weighted down, so that occlusion does not bleed across
// depth steps: the weight falls by e for every k x (centre depth) of difference, k being the
// sharpness in uGeometryAwareBlurParams.w. xyz are (near x far, near - far, far) as
// GetViewSpaceDepth reads them.
#include"Shared/DepthUtils.inc"
uniform SAMPLER_2D_AUTO_MULTISAMPLE uDepthTexture;
uniform sampler2D uSSAOTexture;
uniform vec4 uGeometryAwareBlurParams;
in vec2 vTexCoord;

#define BLUR_RADIUS 4

// Taps past the screen's edge repeat the edge texel.
vec2 ClampToScreen(vec2 uv)
{
   vec2 halfTexel = 0.5 * uViewportLookupScale.xy;
   return clamp(uv, halfTexel, vec2(1.0) - halfTexel);
}

highp float ViewDepthAt(vec2 uv)
{
   highp float depth = texture2DMultisample(uDepthTexture, uv, uViewportLookupScale.zw).x;
   return GetViewSpaceDepth(depth, vec4(uGeometryAwareBlurParams.xyz, 0.0));
}

void main()
{
#ifdef BLUR_VERTICAL
   vec2 stride = vec2(0.0, uViewportLookupScale.y);
#else
   vec2 stride = vec2(uViewportLookupScale.x, 0.0);
#endif
   highp float centreDepth = ViewDepthAt(vTexCoord);
   highp float tolerance = max(uGeometryAwareBlurParams.w * abs(centreDepth), 1e-6);
   float total = 0.0;
   float weights = 0.0;
   for (int i = -BLUR_RADIUS; i <= BLUR_RADIUS; ++i)
   {
      vec2 uv = ClampToScreen(vTexCoord + stride * float(i));
      highp float difference = abs(ViewDepthAt(uv) - centreDepth) / tolerance;
      float spatial = exp(-float(i * i) / 8.0);
      float w = spatial * exp(-difference);
      total += texture2D(uSSAOTexture, uv).r * w;
      weights += w;
   }
   gl_FragColor = vec4(total / weights);
}
