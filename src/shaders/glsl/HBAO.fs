// Horizon-based ambient occlusion: along four directions turned by the rotation noise (cos, sin,
// jitter; a 4 x 4 texture tiled over the screen) the pass steps outwards and accumulates how far
// each sample stands above the pixel's tangent plane, fading with distance. The view-space
// normal is rebuilt from the depth, as the normal-and-depth target holds world normals.
//
// uParams: x = radius R in view units, y = -1 / (R x R), z = the angle bias (sine), w = strength.
// Output: 1 = open, 0 = fully occluded.
#include"Shared/DepthUtils.inc"
uniform SAMPLER_2D_AUTO_MULTISAMPLE uDepthTexture;
uniform SAMPLER_2D_AUTO_MULTISAMPLE uNormalTexture;
uniform sampler2D uNoiseTexture;
uniform highp mat4 uSceneProjectionMatrix;
uniform highp mat4 uSceneInvProjMatrix;
uniform vec4 uParams;
in vec2 vTexCoord;

#define HBAO_DIRECTIONS 4
#define HBAO_STEPS 4
#define HBAO_NOISE_SIZE 4.0
// The largest screen radius in pixels, so that close surfaces stay cheap.
#define HBAO_MAX_RADIUS_PIXELS 64.0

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
   return dot(n, centre) > 0.0 ? -n : n;
}

highp float Falloff(highp float distanceSquared)
{
   return clamp(distanceSquared * uParams.y + 1.0, 0.0, 1.0);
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
   vec3 rotation = texture2D(uNoiseTexture, vTexCoord * uViewportLookupScale.zw / HBAO_NOISE_SIZE).xyz;

   float radiusPixels = uParams.x * abs(uSceneProjectionMatrix[1][1]) * 0.5 * uViewportLookupScale.w / max(abs(centre.z), 1e-4);
   radiusPixels = min(radiusPixels, HBAO_MAX_RADIUS_PIXELS);
   float stepPixels = radiusPixels / float(HBAO_STEPS + 1);

   highp float occlusion = 0.0;
   if (stepPixels >= 1.0)
   {
      for (int d = 0; d < HBAO_DIRECTIONS; ++d)
      {
         float a = 1.57079632679 * float(d);
         // The noise turns all four directions by the same angle.
         vec2 direction = vec2(cos(a) * rotation.x - sin(a) * rotation.y, sin(a) * rotation.x + cos(a) * rotation.y);
         float along = rotation.z * stepPixels + 1.0;
         for (int s = 0; s < HBAO_STEPS; ++s)
         {
            vec2 uv = vTexCoord + direction * along * uViewportLookupScale.xy;
            highp vec3 v = ViewPositionAt(uv) - centre;
            highp float vv = dot(v, v);
            highp float nv = dot(normal, v) * inversesqrt(max(vv, 1e-8));
            occlusion += clamp(nv - uParams.z, 0.0, 1.0) * Falloff(vv);
            along += stepPixels;
         }
      }
      occlusion *= uParams.w / float(HBAO_DIRECTIONS * HBAO_STEPS);
   }
   gl_FragColor = vec4(clamp(1.0 - occlusion, 0.0, 1.0));
}
