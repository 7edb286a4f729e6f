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
   gl_Position = AdjustShadowClipSpaceZPos(uViewProjMatrix * vec4(worldPosition, 1.0));
}
