#include"Shared/MultisampleTexture.inc"
#include"Shared/DepthUtils.inc"
#include"Shared/VolumetricScattering/ApplyVolumetrics.inc"
// The half-size light shafts laid over the full-size scene: each pixel takes the four half-size
// texels around it, weighted bilinearly and by how near their distance lies to its own (a texel
// across a silhouette counts for little), and shows the scene through that air.
// sHalfResSourceTex holds (scattered share, transmittance); uViewportLookupScale = (1 / width,
// 1 / height, width, height) of the full-size scene.
UNIFORM_BUFFER_BEGIN(Sunlight)
   uniform highp vec3 uInvSunDirection;
   uniform mediump vec3 uAmbientColour;
   uniform mediump vec3 uSunColour;
   uniform mediump float uDummy;
UNIFORM_BUFFER_END
uniform SAMPLER_2D_AUTO_MULTISAMPLE sSourceTex;
uniform SAMPLER_2D_AUTO_MULTISAMPLE sDepthTex;
uniform sampler2D sHalfResSourceTex;
uniform sampler2D sHalfResDepthTex;
uniform vec4 uViewportLookupScale;
uniform highp vec4 uZBufferParams;
uniform vec3 uVolumetricLitFogColour;
uniform vec3 uVolumetricUnlitFogColour;
in vec2 vTexCoord;
void main()
{
   vec2 size = uViewportLookupScale.zw;
   vec3 scene = texture2DMultisample(sSourceTex, vTexCoord, size).rgb;
   highp float distance = GetViewSpaceDepth(texture2DMultisample(sDepthTex, vTexCoord, size).x, uZBufferParams);
   vec2 halfSize = max(floor(size * 0.5), vec2(1.0));
   vec2 position = vTexCoord * halfSize - 0.5;
   vec2 base = floor(position);
   vec2 blend = position - base;
   vec2 total = vec2(0.0);
   float weights = 0.0;
   for (int i = 0; i < 4; ++i)
   {
      vec2 corner = vec2(float(i - (i / 2) * 2), float(i / 2));
      vec2 uv = clamp((base + corner + 0.5) / halfSize, 0.5 / halfSize, 1.0 - 0.5 / halfSize);
      vec2 bilinear = mix(vec2(1.0) - blend, blend, corner);
      highp float texelDistance = GetViewSpaceDepth(texture2DLodCompat(sHalfResDepthTex, uv, 0.0).x, uZBufferParams);
      float closeness = 1.0 / (1e-3 + abs(texelDistance - distance) / max(distance, 1e-3));
      float w = bilinear.x * bilinear.y * closeness;
      total += texture2DLodCompat(sHalfResSourceTex, uv, 0.0).xy * w;
      weights += w;
   }
   vec2 scattered = weights > 0.0 ? total / weights : vec2(0.0, 1.0);
   gl_FragColor = vec4(ApplyVolumetrics(scene, scattered, uVolumetricLitFogColour * uSunColour,
                                        uVolumetricUnlitFogColour * uAmbientColour), 1.0);
}
