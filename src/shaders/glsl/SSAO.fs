// Screen-space ambient occlusion from the scene's depth. The normal-and-depth target holds world
// normals, and no view matrix reaches this pass, so the view-space normal is rebuilt from the
// depth of the neighbouring pixels (the side with the smaller step, so that silhouettes do not
// bend it). Each sample looks at a point of a noise-rotated spiral around the pixel and counts
// how far it rises above the surface's tangent plane.
//
// uParams: x = sample radius in view units, y = largest screen radius in pixels, z = strength,
// w = the distance beyond which an occluder no longer counts. Near pixels take uBaseSamples
// samples, pixels at the far plane uMinSamples. Output: 1 = open, 0 = fully occluded.
#include"Shared/DepthUtils.inc"
uniform SAMPLER_2D_AUTO_MULTISAMPLE uDepthTexture;
uniform SAMPLER_2D_AUTO_MULTISAMPLE uNormalTexture;
uniform sampler2D uNoiseTexture;
uniform highp mat4 uSceneProjectionMatrix;
uniform highp mat4 uSceneInvProjMatrix;
uniform float uZFar;
uniform float uMinSamples;
uniform float uBaseSamples;
uniform vec2 uInverseNoiseTexSize;
uniform vec4 uParams;
in vec2 vTexCoord;

#define SSAO_MAX_SAMPLES 16
#define SSAO_TWO_PI 6.28318530718

// Reads past the screen's edge repeat the edge texel, the same for the plain and the
// multisampled fetch (whose texelFetch outside the texture is undefined).
vec2 ClampToScreen(vec2 uv)
{
   vec2 halfTexel = 0.5 * uViewportLookupScale.xy;
   return clamp(uv, halfTexel, vec2(1.0) - halfTexel);
}

highp float SceneDepthAt(vec2 uv)
{
   return texture2DMultisample(uDepthTexture, ClampToScreen(uv), uViewportLookupScale.zw).x;
}

highp vec3 ViewPositionAt(vec2 uv)
{
   return GetViewSpacePos(uv, SceneDepthAt(uv), uSceneInvProjMatrix);
}

highp vec3 ViewNormalAt(vec2 uv, highp vec3 centre)
{
   vec2 texel = uViewportLookupScale.xy;
   highp vec3 right = ViewPositionAt(uv + vec2(texel.x, 0.0)) - centre;
   highp vec3 left = centre - ViewPositionAt(uv - vec2(texel.x, 0.0));
   highp vec3 up = ViewPositionAt(uv + vec2(0.0, texel.y)) - centre;
   highp vec3 down = centre - ViewPositionAt(uv - vec2(0.0, texel.y));
   highp vec3 dx = abs(right.z) < abs(left.z) ? right : left;
   highp vec3 dy = abs(up.z) < abs(down.z) ? up : down;
   highp vec3 n = cross(dx, dy);
   highp float len = length(n);
   n = len > 0.0 ? n / len : vec3(0.0, 0.0, 1.0);
   // The camera sits at the view-space origin: the normal faces it.
   return dot(n, centre) > 0.0 ? -n : n;
}

void main()
{
   highp float depth = SceneDepthAt(vTexCoord);
   if (depth >= 1.0)
   {
      gl_FragColor = vec4(1.0);
      return;
   }
   highp vec3 centre = GetViewSpacePos(vTexCoord, depth, uSceneInvProjMatrix);
   highp vec3 normal = ViewNormalAt(vTexCoord, centre);
   highp float viewDistance = abs(centre.z);

   vec2 noise = texture2D(uNoiseTexture, vTexCoord * uViewportLookupScale.zw * uInverseNoiseTexSize).xy;
   float angle = noise.x * SSAO_TWO_PI;
   float jitter = noise.y;

   // The view radius seen on screen, in pixels, bounded so that close surfaces stay cheap.
   float screenRadius = uParams.x * abs(uSceneProjectionMatrix[1][1]) * 0.5 * uViewportLookupScale.w / max(viewDistance, 1e-4);
   screenRadius = min(screenRadius, uParams.y);
   float samples = mix(uBaseSamples, uMinSamples, clamp(viewDistance / max(uZFar, 1e-4), 0.0, 1.0));
   samples = clamp(floor(samples + 0.5), 1.0, float(SSAO_MAX_SAMPLES));

   highp float bias = 0.002 * viewDistance;
   highp float occlusion = 0.0;
   for (int i = 0; i < SSAO_MAX_SAMPLES; ++i)
   {
      if (float(i) >= samples)
         break;
      float t = (float(i) + jitter) / samples;
      float a = angle + float(i) * 2.39996323;
      vec2 offset = vec2(cos(a), sin(a)) * (t * screenRadius + 1.0) * uViewportLookupScale.xy;
      vec2 uv = vTexCoord + offset;
      highp vec3 v = ViewPositionAt(uv) - centre;
      highp float vv = dot(v, v);
      highp float rise = max(dot(v, normal) - bias, 0.0);
      highp float inRange = 1.0 - smoothstep(uParams.w * 0.5, uParams.w, sqrt(vv));
      occlusion += inRange * rise / (sqrt(vv) + 1e-4);
   }
   occlusion = clamp(occlusion * uParams.z / samples, 0.0, 1.0);
   gl_FragColor = vec4(1.0 - occlusion);
}
