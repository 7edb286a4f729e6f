#include"ShadowMapping.inc"
// The cascade-selection image: four boxes, one per cascade, each vertex naming its box. Box k is
// drawn with matrix k and value k, the caller storing cascade 3 - k's box there, so the finest
// cascade is drawn last and the value left for cascade c is 1 - c / 4.
attribute vec3 aPos;
attribute float aCascadeIndex;
uniform highp mat4 uWorldViewProjMats[MAX_ATLAS_CASCADES];
uniform float uCascadeColours[MAX_ATLAS_CASCADES];
flat out float vColor;
void main()
{
   int index = int(aCascadeIndex + 0.5);
   gl_Position = uWorldViewProjMats[index] * vec4(aPos, 1.0);
   vColor = uCascadeColours[index];
}
