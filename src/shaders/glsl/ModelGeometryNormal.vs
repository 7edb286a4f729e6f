#include"ConversionUtils.inc"
#include"Shared/ModelGeometryUtils.inc"
#include"Shared/ModelGeometryVertexUtils.inc"
// The normal (and depth) pass of models: world position and normal, and what the fragment stage
// needs for normal maps and alpha cut-outs.
void main()
{
   mat4 modelMatrix = GetVertexModelMatrix();
   vec3 worldNormal;
   AssignPositionNormalVaryings(vWorldPosition, worldNormal, modelMatrix, aVertexPosition_BoneLabel.xyz * uVertexScale, aVertexNormal_BatchFlags.xyz);
   vNormal = SafeNormalize(worldNormal);
#if defined(NORMAL_MAP)
   vTangent = vec4(SafeNormalize(ResolveNormalTransformMatrix(modelMatrix) * aVertexTangent.xyz), aVertexTangent.w < 0.0 ? -1.0 : 1.0);
#endif
#if defined(ALPHA_ENABLED) && defined(VERTEX_COLOUR)
   vVertexAlbedo = aVertexColour;
#endif
#if defined(TEXTURE_ATLAS) && (defined(NORMAL_MAP) || defined(ALPHA_ENABLED))
   vTextureUV = aTextureUV;
#endif
   vMaterialSettingsSlotXY_BatchFlags = vec3(aMaterialSettingsSlotXY_TilePositionXZ.xy, DecodeBatchFlags(aVertexNormal_BatchFlags.w));
   gl_Position = uViewProjMatrix * vec4(vWorldPosition, 1.0);
#if defined(PUSH_TO_FARPLANE)
   gl_Position.z = gl_Position.w * 0.99999;
#endif
}
