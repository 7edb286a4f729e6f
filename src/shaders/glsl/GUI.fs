// The interface canvas's quads and triangles. An image lives in a rectangle of its atlas given by
// its origin and extent: per axis a positive extent repeats the image inside that rectangle, a
// negative one clamps to it. A u below -60000 marks an untextured vertex, drawn in its colour.
void main()
{
#ifdef DIFFUSE_MAP
    vec2 origin = vTextureUVAtlasMin_Extents.xy;
    vec2 extent = vTextureUVAtlasMin_Extents.zw;
    vec2 size = abs(extent);
    vec2 clamped = clamp(vTextureUV2D, origin, origin + size);
    vec2 repeated = origin + mod(vTextureUV2D - origin, max(size, vec2(0.000061)));
    vec2 uv = mix(clamped, repeated, step(vec2(0.000061), extent));
#ifdef GUI_MIPMAP
    vec4 colour = texture2D(uDiffuseMap, uv);
#else
    vec4 colour = texture2DLodCompat(uDiffuseMap, uv, 0.0);
#endif
    if (vTextureUV2D.x < -60000.0)
        colour = vec4(1.0);
#ifdef VERTEX_COLOUR
    colour *= vColour;
#endif
    gl_FragColor = colour;
#else
#ifdef VERTEX_COLOUR
    gl_FragColor = vColour;
#else
    gl_FragColor = vec4(0.0);
#endif
#endif
}
