#include"Shared/ModelGeometryUtils.inc"
// The ground's normal pass: world position and normal, and, for normal-mapped ground, the three
// materials of the triangle with their scales and this vertex's weights.
#define TERRAIN_POSITION_OFFSET 16383.0
void main()
{
   vec3 localPosition = vec3(aVertexPosition.x + TERRAIN_POSITION_OFFSET, aVertexPosition.y, aVertexPosition.z + TERRAIN_POSITION_OFFSET);
   vec4 worldPosition = uModelMatrix * vec4(localPosition, 1.0);
   vWorldPosition = worldPosition.xyz;
   vNormal = SafeNormalize(mat3(uModelMatrix[0].xyz, uModelMatrix[1].xyz, uModelMatrix[2].xyz) * aVertexNormal_FogProportion.xyz);
#if defined(NORMAL_MAP) && defined(TEXTURE_ATLAS)
   vec4 slots = aMaterialSettingsSlotXY_MaterialSettingsSlotXY2;
   vMaterialSettingsSlots1D = vec4(slots.x + 256.0 * slots.y, slots.z + 256.0 * slots.w,
                                   aMaterialSettingsSlotXY3.x + 256.0 * aMaterialSettingsSlotXY3.y, 0.0);
   vTextureScale = vec4(aTextureScale.xyz / 8.0, 0.0);
   vTextureWeight = aTextureWeight;
#endif
   gl_Position = uViewProjMatrix * worldPosition;
}
