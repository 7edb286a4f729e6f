// The deferred sun-shadow resolve: one full-screen quad; the fragments rebuild their positions
// from the scene depth.
attribute vec3 aVertexPosition;
attribute vec2 aTextureUV;
uniform highp mat4 uCustomProjectionMatrix;
out vec2 vTextureUV;
void main()
{
   gl_Position = uCustomProjectionMatrix * vec4(aVertexPosition, 1.0);
   vTextureUV = aTextureUV;
}
