#include"Shared/ModelGeometryUtils.inc"
// Map-square ground: the packed position (x and z stored less 16383) moved by the mesh's model
// matrix, the world normal, the vertex colour with its alpha lowered while the mesh fades (a
// negative uFade), the three materials of the triangle with their scales and this vertex's weights,
// the irradiance of the normal, and the air between the eye and the vertex. Under
// GAMMA_CORRECT_INPUTS the vertex colour is made linear.
#define TERRAIN_POSITION_OFFSET 16383.0
void main()
{
   vec3 localPosition = vec3(aVertexPosition.x + TERRAIN_POSITION_OFFSET, aVertexPosition.y, aVertexPosition.z + TERRAIN_POSITION_OFFSET);
   vec4 worldPosition = uModelMatrix * vec4(localPosition, 1.0);
   vec3 worldNormal = SafeNormalize(mat3(uModelMatrix[0].xyz, uModelMatrix[1].xyz, uModelMatrix[2].xyz) * aVertexNormal_FogProportion.xyz);
   vWorldPos_ViewSpaceDepth = vec4(worldPosition.xyz, (uViewMatrix * worldPosition).z);
   float fade = uFade < 0.0 ? clamp(1.0 + uFade, 0.0, 1.0) : 1.0;
   vVertexAlbedo = vec4(aVertexColour.rgb, aVertexColour.a * fade);
#ifdef GAMMA_CORRECT_INPUTS
   // Tile colours are authored in display space; lighting runs on linear values, with the same
   // power the environment's colours are raised by.
   vVertexAlbedo.rgb = pow(max(vVertexAlbedo.rgb, vec3(0.0)), vec3(2.2));
#endif
#if defined(SUNLIGHT_DIRECT_LIGHTING) || defined(NORMAL_MAP) || defined(DEBUG_NORMALS)
   vWorldNormal = worldNormal;
#endif
#if defined(IRRADIANCE_LIGHTING) && !defined(NORMAL_MAP)
   vAmbientColour = EvaluateSHLighting2ndOrder(worldNormal, uIrradianceSHCoefs);
#endif
#ifdef TEXTURE_ATLAS
   vec4 slots = aMaterialSettingsSlotXY_MaterialSettingsSlotXY2;
   vMaterialSettingsSlots1D = vec4(slots.x + 256.0 * slots.y, slots.z + 256.0 * slots.w,
                                   aMaterialSettingsSlotXY3.x + 256.0 * aMaterialSettingsSlotXY3.y, 0.0);
   vTextureScale = vec4(aTextureScale.xyz / 8.0, 0.0);
   vTextureWeight = aTextureWeight;
#endif
   vMaterialProperties = aMaterialProperties;
#if defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING)
   ComputeInOutScattering(worldPosition.xyz, uCameraPosition, vOutScattering, vInScattering);
#elif defined(FOG_DISTANCE)
   // No scattering: the distance fog is applied per pixel.
   vOutScattering = vec3(1.0);
   vInScattering = vec3(0.0);
#endif
   gl_Position = uViewProjMatrix * worldPosition;
}
