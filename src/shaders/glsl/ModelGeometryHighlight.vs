#include"ConversionUtils.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryVertexUtils.inc"
// The highlight shell of a model: every vertex pushed out along its normal by uHighlightScale model
// units, so that the shell drawn behind the model shows as an outline.
void main()
{
   mat4 modelMatrix = GetVertexModelMatrix();
   vec3 normal = SafeNormalize(aVertexNormal_BatchFlags.xyz);
   vec3 position = OffsetPositionAlongNormal(aVertexPosition_BoneLabel.xyz * uVertexScale, normal, uHighlightScale);
   vec3 worldNormal;
   AssignPositionNormalVaryings(vWorldPosition, worldNormal, modelMatrix, position, normal);
   vNormal = SafeNormalize(worldNormal);
#if defined(VERTEX_COLOUR) && defined(ALPHA_ENABLED)
   vVertexAlbedo = aVertexColour;
#endif
#if defined(TEXTURE_ATLAS) && defined(ALPHA_ENABLED)
   vTextureUV = aTextureUV;
#endif
   vMaterialSettingsSlotXY_BatchFlags = vec3(aMaterialSettingsSlotXY_TilePositionXZ.xy, DecodeBatchFlags(aVertexNormal_BatchFlags.w));
   gl_Position = uViewProjMatrix * vec4(vWorldPosition, 1.0);
#if defined(PUSH_TO_FARPLANE)
   gl_Position.z = gl_Position.w * 0.99999;
#endif
}
