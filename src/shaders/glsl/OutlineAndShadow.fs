// One pass of the outline and drop shadow: grows the visible shape (alpha above 0.02) by one texel.
// An outline pass colours every invisible texel beside the shape; a shadow pass
// (uOutlineAndShadowSwitch) only those whose diagonal neighbour at (-1, +1) texels is covered too,
// which pushes the shadow towards the opposite corner. The clamp pass
// (uOutlineAndShadowClampSwitch) makes every texel fully opaque or fully transparent.
// uOutlineAndShadowRcpFrame = (1 / width, 1 / height, unused, unused) of the pass's frame.
uniform sampler2D sSourceTex;
uniform vec4 uOutlineAndShadowColour;
uniform vec4 uOutlineAndShadowRcpFrame;
uniform float uOutlineAndShadowSwitch;
uniform float uOutlineAndShadowClampSwitch;
in vec2 vTexCoord;
bool Visible(vec4 colour)
{
   return colour.a > 0.02;
}
vec4 Neighbour(float x, float y)
{
   return texture2DLodCompat(sSourceTex, vTexCoord + vec2(x, y) * uOutlineAndShadowRcpFrame.xy, 0.0);
}
void main()
{
   vec4 colour = texture2DLodCompat(sSourceTex, vTexCoord, 0.0);
   if (uOutlineAndShadowClampSwitch > 0.5) {
      gl_FragColor = Visible(colour) ? vec4(colour.rgb, 1.0) : vec4(0.0);
      return;
   }
   if (Visible(colour)) {
      gl_FragColor = colour;
      return;
   }
   vec4 around = Neighbour(-1.0, 0.0) + Neighbour(1.0, 0.0) + Neighbour(0.0, 1.0) + Neighbour(0.0, -1.0);
   bool shadowBlocked = uOutlineAndShadowSwitch > 0.5 && !Visible(Neighbour(-1.0, 1.0));
   gl_FragColor = (!Visible(around) || shadowBlocked) ? vec4(0.0) : uOutlineAndShadowColour;
}
