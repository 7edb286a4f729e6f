// The sky: two cube maps seen along the view direction of each pixel, cross-faded while a
// transition runs, scaled by the exposure, then fogged towards the horizon and lit by the air
// when those features are on. A missing map is replaced by the other one on the drawing side, so
// both samplers always hold a map.
void main()
{
   vec3 direction = vViewSpaceNormal;
#if defined(SKYBOX_TRANSITION)
   vec4 first = textureCubeSRGB(uSkyBoxMap1, direction);
   vec4 second = textureCubeSRGB(uSkyBoxMap2, direction);
   float weight = clamp(uSkyBoxInterpolant, 0.0, 1.0);
   if (!uSkyBoxUseSecond)
      weight = 0.0;
   else if (!uSkyBoxUseFirst)
      weight = 1.0;
   vec3 colour = mix(first.rgb, second.rgb, weight);
#else
   vec3 colour = textureCubeSRGB(uSkyBoxMap2, direction).rgb;
#endif
   colour *= exp2(uExposure);
#if defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING)
   vec3 outScattering;
   vec3 inScattering;
   ComputeInOutScattering(vViewVectorAndLength.xyz * vViewVectorAndLength.w, vec3(0.0), outScattering, inScattering);
   colour = ApplyInOutScattering(colour, outScattering, inScattering);
#endif
#if defined(FOG_DISTANCE)
   colour = mix(colour, uFogColour.rgb, FogBasedOnAngle(direction));
#endif
   gl_FragColor = vec4(colour, 1.0);
}
