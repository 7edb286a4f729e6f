in vec4 vVertexAlbedo;
void main()
{
   gl_FragColor = vVertexAlbedo;
}
