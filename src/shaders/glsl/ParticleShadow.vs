#include"ShadowMapping.inc"
// Particle translucency into the sun's shadow atlas. Each vertex is one corner of the particle's
// quad, turned by the particle's rotation as in the main view, but facing the light camera so that
// the quad covers as much of the atlas as it covers of the light.
#define PARTICLE_SHADOW_ANGLE_TO_RADIANS 0.024543693
void main()
{
   float angle = aMaterialSettingsSlotXY_Rotation.z * PARTICLE_SHADOW_ANGLE_TO_RADIANS;
   vec3 right = vec3(uViewMatrix[0].x, uViewMatrix[1].x, uViewMatrix[2].x);
   vec3 up = vec3(uViewMatrix[0].y, uViewMatrix[1].y, uViewMatrix[2].y);
   vec3 worldPosition = aVertexPosition + (right * cos(angle) + up * sin(angle)) * aParticleSize.x;
   vVertexAlbedo = aVertexColour;
   vTextureUV = aParticleUV;
   vMaterialSettingsSlotXY = aMaterialSettingsSlotXY_Rotation.xy;
   vec4 clipPosition = uViewProjMatrix * vec4(worldPosition, 1.0);
#ifdef OGL_BACKEND
   // The cascade projections map depth to 0..1; like the model casters' remap, this hands GL that
   // depth on its -1..1 range, so a particle is tested at its own depth in the atlas.
   clipPosition.z = (clipPosition.z - 0.5) * 2.0;
#endif
   gl_Position = AdjustShadowClipSpaceZPos(clipPosition);
}
