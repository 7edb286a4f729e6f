// The full-screen quad of the screen-space occlusion programs (SSAO, HBAO and their blur):
// positions through the pass's own projection, texture coordinates passed on.
attribute vec3 aVertexPosition;
attribute vec2 aTextureUV;
uniform mat4 uProjectionMatrix;
out vec2 vTexCoord;
void main()
{
   gl_Position = uProjectionMatrix * vec4(aVertexPosition, 1.0);
   vTexCoord = aTextureUV;
}
