// The interface canvas's quads and triangles. Positions arrive in whole canvas units with y
// already flipped; the colour arrives as the bytes of a little-endian 0xRRGGBBAA value (alpha
// first), so its components are reversed here.
void main()
{
#ifdef VERTEX_COLOUR
    vColour = aVertexColour.wzyx;
#endif
#ifdef DIFFUSE_MAP
    vTextureUV2D = aTextureUV;
    vTextureUVAtlasMin_Extents = vec4(aTextureUVAtlasMin, aTextureUVAtlasExtents);
#endif
    gl_Position = uProjectionMatrix * vec4(aVertexPosition2D, 1.0, 1.0);
}
