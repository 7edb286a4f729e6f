#include"ConversionUtils.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryVertexUtils.inc"
// World models: position and normal to world space (through the vertex's bone when animated), the
// vertex colour with the label's colour change (made linear under GAMMA_CORRECT_INPUTS) and the
// model's fade, the material's slot and the batch flags for the fragment stage; with
// GOURAUD_SHADING the sun's diffuse light per vertex; the scattering and fog of the air between the
// eye and the vertex.
#if defined(GOURAUD_SHADING) && defined(SUNLIGHT_DIRECT_LIGHTING)
out vec3 vGouraudSunDiffuse;
#endif
void main()
{
   mat4 modelMatrix = GetVertexModelMatrix();
   vec3 worldNormal;
   AssignPositionNormalVaryings(vWorldPosition, worldNormal, modelMatrix, aVertexPosition_BoneLabel.xyz * uVertexScale, aVertexNormal_BatchFlags.xyz);
   vNormal = SafeNormalize(worldNormal);
#if defined(NORMAL_MAP)
   vTangent = vec4(SafeNormalize(ResolveNormalTransformMatrix(modelMatrix) * aVertexTangent.xyz), aVertexTangent.w < 0.0 ? -1.0 : 1.0);
#endif
#if defined(VERTEX_COLOUR)
   vec4 colour = aVertexColour;
#if defined(ANIMATION_VERTEX)
   vec4 delta = uLabelDeltas[int(GetVertexLabel())];
#if defined(ANIMATION_COLOUR_HSL)
   vec3 hsl = convertRGBtoHSL(colour.rgb);
   colour.rgb = convertHSLtoRGB(vec3(fract(hsl.x + delta.x), clamp(hsl.yz + delta.yz, 0.0, 1.0)));
   colour.a = clamp(colour.a + delta.a, 0.0, 1.0);
#else
   colour = clamp(colour + delta, 0.0, 1.0);
#endif
#if defined(DEBUG_VERTEX_BONE_COLOUR)
   colour.rgb = fract(GetVertexBone() * vec3(0.37, 0.61, 0.83) + 0.2);
#endif
#endif
#if defined(GAMMA_CORRECT_INPUTS)
   // The colour table's colours (and the label's change above) are display values; lighting runs
   // on linear ones, with the power the ground's colours and the environment's are raised by.
   colour.rgb = pow(max(colour.rgb, vec3(0.0)), vec3(2.2));
#endif
   // uFade is the model's fade: 0 (also what views without transitions send) fully shown, -1
   // hidden, between them fading; positive values show fully as well.
   colour.a *= uFade < 0.0 ? clamp(1.0 + uFade, 0.0, 1.0) : 1.0;
   vVertexAlbedo = colour;
#endif
#if defined(TEXTURE_ATLAS)
   vTextureUV = aTextureUV;
#endif
   vMaterialSettingsSlotXY_BatchFlags = vec3(aMaterialSettingsSlotXY_TilePositionXZ.xy, DecodeBatchFlags(aVertexNormal_BatchFlags.w));
#if defined(POINT_LIGHTING) && defined(POINT_LIGHTING_VERTEX_DATA)
   vTilePosition = vec3(aMaterialSettingsSlotXY_TilePositionXZ.zw, floor(aVertexColourUnwhitenedRGB_TilePositionLevel.w * 255.0 + 0.5));
#endif
#if defined(GOURAUD_SHADING) && defined(SUNLIGHT_DIRECT_LIGHTING)
   vGouraudSunDiffuse = uSunColour * max(dot(vNormal, SafeNormalize(uInvSunDirection)), 0.0);
#endif
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   AssignInOutScatteringVaryings(vWorldPosition, uCameraPosition);
#endif
   gl_Position = uViewProjMatrix * vec4(vWorldPosition, 1.0);
#if defined(PUSH_TO_FARPLANE)
   gl_Position.z = gl_Position.w * 0.99999;
#endif
}
