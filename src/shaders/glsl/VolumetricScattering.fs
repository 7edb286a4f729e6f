#include"Shared/MultisampleTexture.inc"
#include"Shared/DepthUtils.inc"
#include"Shared/VolumetricScattering/VolumetricFunctions.inc"
#include"Shared/VolumetricScattering/ApplyVolumetrics.inc"
// Light shafts: the view ray from the eye to the scene behind the pixel is marched in
// uSampleCount steps, each started at the pixel's offset in the ordered dither so that
// neighbouring pixels sample between each other's steps; at every step one tap of the sun's
// shadow atlas decides whether the air there is lit (the many steps soften the shafts, so a single
// tap is enough). The lit share is the air's density there times the light that survives the way
// back, times the haze's phase towards the sun (uMieGSky for rays that reach the sky). With
// OUTPUT_SCATTERING_ONLY the program writes (scattered share, transmittance) for the half-size
// path; else the scene (sSourceTex) seen through the air.
uniform SAMPLER_2D_AUTO_MULTISAMPLE sDepthTex;
#ifndef OUTPUT_SCATTERING_ONLY
uniform SAMPLER_2D_AUTO_MULTISAMPLE sSourceTex;
uniform vec3 uVolumetricLitFogColour;
uniform vec3 uVolumetricUnlitFogColour;
#endif
uniform sampler2D sDitherTex;
uniform highp mat4 uViewMatrix;
uniform highp mat4 uInvViewProjMatrix;
uniform highp vec3 uCameraPosition;
uniform highp vec4 uZBufferParams;
uniform int uSampleCount;
uniform vec4 uMieGSky;
uniform vec4 uMieG;
uniform vec4 uVolumetricScatteringParameters;
in vec2 vTexCoord;
#define VOLUMETRIC_MAX_SAMPLES 128
// One tap of the atlas: 1 lit, 0 shadowed; a comparison sampler compares itself.
float VolumetricShadowTap(sampler2DShadow map, vec3 coords)
{
   return texture(map, coords);
}
float VolumetricShadowTap(sampler2D map, vec3 coords)
{
   return step(coords.z, texture(map, coords.xy).r);
}
// The sun's shadow at a point of the ray: the cascade its view depth falls in, lit outside the
// cascades the view uses and outside the cascade's tile.
float VolumetricShadow(vec3 position)
{
   highp float viewDepth = abs((uViewMatrix * vec4(position, 1.0)).z);
   int cascade = int(dot(step(uCascadeFrustumViewDepths, vec4(viewDepth)), vec4(1.0)) + 0.5);
   if (cascade >= MAX_ATLAS_CASCADES)
      return 1.0;
   if (dot(uCascadeSplitSelectionFlags, vec4(equal(ivec4(cascade), ivec4(0, 1, 2, 3)))) < 0.5)
      return 1.0;
   vec4 coords = uSunlightViewProjTexMatrix[cascade] * vec4(position, 1.0);
   coords.xyz /= coords.w;
#ifdef OGL_BACKEND
   coords.z = coords.z * 0.5 + 0.5;
#endif
   vec4 tile = uCascadeMaxAtlasExtents[cascade];
   if (any(lessThan(coords.xy, tile.xy)) || any(greaterThan(coords.xy, tile.zw)) || coords.z > 1.0)
      return 1.0;
   return mix(1.0, VolumetricShadowTap(uSunlightShadowMap, coords.xyz), uMappingParams.z);
}
void main()
{
   vec2 size = uViewportLookupScale.zw;
   highp float depth = texture2DMultisample(sDepthTex, vTexCoord, size).x;
   highp vec3 target = GetWorldSpacePos(vTexCoord, depth, uInvViewProjMatrix);
   highp vec3 ray = target - uCameraPosition;
   highp float distance = length(ray);
   vec3 direction = distance > 0.0 ? ray / distance : vec3(0.0, 0.0, 1.0);
   // Rays that end on the far plane look at the sky, whose haze scatters by its own phase.
   vec4 mieG = depth >= 1.0 ? uMieGSky : uMieG;
   vec3 toSun = dot(uInvSunDirection, uInvSunDirection) > 0.0 ? normalize(uInvSunDirection) : vec3(0.0, 1.0, 0.0);
   float phase = VolumetricPhase(mieG, dot(direction, toSun));
   int samples = clamp(uSampleCount, 1, VOLUMETRIC_MAX_SAMPLES);
   float stepLength = distance / float(samples);
   float dither = texture2D(sDitherTex, gl_FragCoord.xy * INV_DITHER_SIZE).r;
   float lit = 0.0;
   for (int i = 0; i < VOLUMETRIC_MAX_SAMPLES; ++i)
   {
      if (i >= samples)
         break;
      float t = (float(i) + dither) * stepLength;
      highp vec3 position = uCameraPosition + direction * t;
      float density = VolumetricDensity(uVolumetricScatteringParameters, position.y - uCameraPosition.y);
      lit += VolumetricShadow(position) * density * VolumetricTransmittance(uVolumetricScatteringParameters, t);
   }
   float scattered = lit * stepLength * max(uVolumetricScatteringParameters.x, 0.0) * phase
                     * uVolumetricScatteringParameters.w;
   float transmittance = VolumetricTransmittance(uVolumetricScatteringParameters, distance);
#ifdef OUTPUT_SCATTERING_ONLY
   gl_FragColor = vec4(scattered, transmittance, 0.0, 1.0);
#else
   vec3 scene = texture2DMultisample(sSourceTex, vTexCoord, size).rgb;
   gl_FragColor = vec4(ApplyVolumetrics(scene, vec2(scattered, transmittance), uVolumetricLitFogColour * uSunColour,
                                        uVolumetricUnlitFogColour * uAmbientColour), 1.0);
#endif
}
