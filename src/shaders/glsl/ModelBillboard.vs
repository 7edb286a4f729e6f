#include"ConversionUtils.inc"
#include"Shared/ModelUtils.inc"
// Billboarded model parts: a quad facing the camera around its centre. aVertexPositionDepthOffset is
// the centre in model space and, in w, a distance to move the quad towards the camera;
// aBillboardSize is the quad's width and height; aMaterialSettingsSlotXY_UV holds the material's slot
// column and row and the corner (0 or 255 per axis); aBone_Label_BillboardLabel the bone, the colour
// label and the billboard label. uBillboardLabelTransforms[label] is (scale x, scale y, rotation in
// radians, alpha factor) for animated billboards. Under GAMMA_CORRECT_INPUTS the colour is made
// linear. The air between the eye and the centre scatters and fogs the whole quad alike.
void main()
{
   vec4 centre = vec4(aVertexPositionDepthOffset.xyz, 1.0);
#if defined(ANIMATION_VERTEX)
   centre = GetBoneFromIndex(aBone_Label_BillboardLabel.x) * centre;
#endif
   vec4 worldCentre = uModelMatrix * centre;
   vec4 viewPosition = uViewMatrix * worldCentre;
   vec2 corner = aMaterialSettingsSlotXY_UV.zw / 255.0;
   vec2 offset = (corner - 0.5) * aBillboardSize;
   vec4 colour = aVertexColour;
#if defined(ANIMATION_BILLBOARD)
   vec4 labelTransform = uBillboardLabelTransforms[int(aBone_Label_BillboardLabel.z)];
   float c = cos(labelTransform.z);
   float s = sin(labelTransform.z);
   offset = mat2(c, s, -s, c) * (offset * labelTransform.xy);
   colour = clamp(colour + uLabelDeltas[int(aBone_Label_BillboardLabel.y)], 0.0, 1.0);
   colour.a *= labelTransform.w;
#endif
#if defined(GAMMA_CORRECT_INPUTS)
   // The colour table's colours (and the label's change above) are display values; the scene is
   // lit and fogged in linear ones, with the power the environment's colours are raised by.
   colour.rgb = pow(max(colour.rgb, vec3(0.0)), vec3(2.2));
#endif
   viewPosition.xy += offset;
   viewPosition.xyz += normalize(-viewPosition.xyz) * aVertexPositionDepthOffset.w;
   // uFade is the model's fade: 0 (also what views without transitions send) fully shown, -1
   // hidden, between them fading; positive values show fully as well.
   colour.a *= uFade < 0.0 ? clamp(1.0 + uFade, 0.0, 1.0) : 1.0;
   vVertexAlbedo = colour;
   vTextureUV = vec2(corner.x, 1.0 - corner.y);
   vMaterialSettingsSlotXY = aMaterialSettingsSlotXY_UV.xy;
#if defined(FOG_DISTANCE) || (defined(SUNLIGHT_DIRECT_LIGHTING) && defined(LIGHT_SCATTERING))
   AssignInOutScatteringVaryings(worldCentre.xyz, uCameraPosition);
#endif
   gl_Position = uProjectionMatrix * viewPosition;
#if defined(PUSH_TO_FARPLANE)
   gl_Position.z = gl_Position.w * 0.99999;
#endif
}
