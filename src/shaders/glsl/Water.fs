#include"Shared/Refraction/Refraction.inc"
// Water surface: a normal from the two flow-map layers (flat without them), the vertex colour lit
// by the sun and the ambient light, the reflection (the planar reflection image, else the
// environment cube) weighted by a Schlick Fresnel term, the sun's specular highlight, shore and
// foam-map foam, the light lost on its way through the water to the refraction image, and the
// scattering of the air. In the caustics pass the refracted sunlight is instead added to the
// caustics image, and nothing is written.
//
// uWaterFeatureFlags: x the flow normal maps, y foam, z reflection, w specular light (each 0 or 1).
// uWaterNormalBRDFParams: x unused, y the Fresnel reflectance at normal incidence, z the specular
// power, w the specular strength.
uniform vec4 uWaterFeatureFlags;
uniform vec4 uWaterTickFadeFoamScaleFoamDepth;
#if defined(WATER_NORMAL_MAPS)
uniform vec4 uWaterFlow_FlowSpeedInv_YTranslate;
vec3 WaterFlowNormal(float strength)
{
   vec2 first = texture2D(uWaterTextureFlow1, vVertexUV.xy).rg * 2.0 - 1.0;
   vec2 second = texture2D(uWaterTextureFlow2, vVertexUV.zw).rg * 2.0 - 1.0;
   // The two layers cross-fade over one flow period so neither shows its restart: the phase is
   // the vertex stage's, the tick in flow periods, so each layer is faded out as it jumps back.
   float phase = uWaterTickFadeFoamScaleFoamDepth.x * uWaterFlow_FlowSpeedInv_YTranslate.y;
   float blend = abs(fract(phase) * 2.0 - 1.0);
   vec2 slope = mix(first, second, blend) * strength;
   return normalize(vec3(slope.x, 1.0, slope.y));
}
#endif
void main()
{
   // The program's CLIP_PLANE define reaches only the vertex stage; the plane's uniforms reach
   // this stage with it, so their presence tells whether to clip. The reflection plane lies in
   // the water that chose it, whose interpolated heights stray either side of the plane by a
   // rounding error: only water half a unit or more below it (surface heights are whole units)
   // is cut, or the plane's own water would lose pixels at random from the reflection.
#if defined(SHARED_CLIP_PLANE_UNIFORMS_INC)
   if (dot(vec4(vPosition, 1.0), uClipPlane) < -0.5)
      discard;
#endif
   vec3 normal = vec3(0.0, 1.0, 0.0);
#if defined(WATER_NORMAL_MAPS)
#if defined(REFLECTION) || defined(REFRACTION)
   float normalStrength = uWaterNormalMapStrengthRef;
#else
   float normalStrength = uWaterNormalMapStrengthEnv;
#endif
   if (uWaterFeatureFlags.x > 0.5)
      normal = WaterFlowNormal(normalStrength);
#endif
   vec3 toEye = normalize(uCameraPosition - vPosition);
   vec3 toSun = normalize(uInvSunDirection);
   float depth = max(vFlow_Depth.z, 0.0);

#if defined(CAUSTICS_COMPUTE) && __VERSION__ >= 420
   // The sunlight refracted at this point of the surface travels down to the ground under it;
   // its end point seen by the caustics camera names the texel that gathers its light.
   vec3 refracted = refract(-toSun, normal, 0.75);
   vec3 ground = vPosition + refracted * (depth / max(-refracted.y, 0.05));
   vec4 clipPosition = uViewProjMatrix * vec4(ground, 1.0);
   if (clipPosition.w > 0.0) {
      vec2 uv = clipPosition.xy / clipPosition.w * 0.5 + 0.5;
      if (uv.x >= 0.0 && uv.y >= 0.0 && uv.x < 1.0 && uv.y < 1.0) {
         float gain = clamp(max(dot(normal, toSun), 0.0) * uCausticsRefractionScale / max(uCausticsScale, 1e-6), 0.0, 1.0);
         imageAtomicAdd(uCausticsIntegerMap, ivec2(uv * uCausticsComputeResolution), uint(gain * 255.0 + 0.5));
      }
   }
   discard;
#else
   vec3 base = vColour.rgb * vVertexAlbedo.rgb;
   float alpha = vColour.a * vVertexAlbedo.a;
   vec3 colour = base * (uAmbientColour + uSunColour * max(dot(normal, toSun), 0.0));

   float facing = max(dot(normal, toEye), 0.0);
   float fresnel = uWaterNormalBRDFParams.y + (1.0 - uWaterNormalBRDFParams.y) * pow(1.0 - facing, 5.0);
#if defined(REFLECTION)
   vec4 screenClip = uViewProjMatrix * vec4(vPosition, 1.0);
   vec2 screenUV = screenClip.xy / max(screenClip.w, 1e-6) * 0.5 + 0.5;
   vec3 reflected = texture2D(uReflectionMap, clamp(screenUV + normal.xz * 0.05, 0.0, 1.0)).rgb;
   colour = mix(colour, reflected, clamp(fresnel * uWaterReflectionStrength * uWaterReflectionMapContribution
                                         * uWaterFeatureFlags.z, 0.0, 1.0));
#elif defined(GLOBAL_ENVIRONMENTMAPPING)
   vec3 environment = textureCube(uGlobalEnvironmentMap, reflect(-toEye, normal)).rgb;
   colour = mix(colour, environment, clamp(fresnel * uWaterReflectionStrength * uWaterFeatureFlags.z, 0.0, 1.0));
#endif
#if defined(SPECULAR_LIGHTING)
   float highlight = pow(max(dot(reflect(-toSun, normal), toEye), 0.0), max(uWaterNormalBRDFParams.z, 1.0));
   colour += uWaterSpecularColour * uSunColour * highlight * uWaterNormalBRDFParams.w * uWaterFeatureFlags.w;
#endif
   // Shallow water at the shore foams.
   float shore = clamp(1.0 - depth * uWaterDepthFoam, 0.0, 1.0) * uWaterDepthFoamRGBA.a * uWaterFeatureFlags.y;
   colour = mix(colour, uWaterDepthFoamRGBA.rgb, shore);
#if defined(WATER_FOAM_MAP)
   float foam = texture2D(uWaterTextureFoam, vVertexUV.xy * uWaterFoamScale).r
                * clamp(1.0 - depth * uWaterTickFadeFoamScaleFoamDepth.z, 0.0, 1.0) * uWaterFeatureFlags.y;
   colour = mix(colour, vec3(1.0), foam);
#endif
#if defined(REFRACTION)
   // What lies under the surface, dimmed per channel by the water it is seen through.
   vec4 refractionClip = uViewProjMatrix * vec4(vPosition, 1.0);
   vec2 refractionUV = refractionClip.xy / max(refractionClip.w, 1e-6) * 0.5 + 0.5;
   vec3 below = CalculateRefractionColour(refractionUV, normal, 0.03, 0.0, gl_FragCoord.z);
#if defined(WATER_EXTINCTION)
   below *= exp(-depth * uWaterExtinctionStrength * uWaterExtinctionColour);
#endif
   colour = mix(below, colour, alpha);
   alpha = 1.0;
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   colour = ApplyInOutScattering(colour, vOutScattering, vInScattering);
#endif
   gl_FragColor = vec4(colour, alpha);
#endif
}
