#include"ParticleCommon.inc"
// Particles: each vertex is one corner of a camera-facing quad around the particle's centre, turned
// by the particle's rotation; the view depth feeds the soft-particle fade, and the air between the
// eye and the particle (scattering and distance fog) is worked out per vertex.
void main()
{
   vec3 worldPosition = RotateParticlePos(aVertexPosition, aMaterialSettingsSlotXY_Rotation.z, aParticleSize.x, uViewMatrix);
   float viewDepth = (uViewMatrix * vec4(worldPosition, 1.0)).z;
   AssignParticleVaryings(worldPosition, viewDepth);
#ifdef SOFT_PARTICLES
   vViewSpaceDepth = viewDepth;
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   vec3 outScattering = vec3(1.0);
   vec3 inScattering = vec3(0.0);
#if defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING)
   ComputeInOutScattering(worldPosition, uCameraPosition, outScattering, inScattering);
#endif
#ifdef FOG_DISTANCE
   float fog = FogBasedOnDistance(length(worldPosition - uCameraPosition));
   outScattering *= 1.0 - fog;
   inScattering = inScattering * (1.0 - fog) + uFogColour.rgb * fog;
#endif
   vOutScattering = outScattering;
   vInScattering = inScattering;
#endif
   gl_Position = uViewProjMatrix * vec4(worldPosition, 1.0);
}
