// The focus map: per texel the near factor (red) and the far factor (green) of the scene depth.
#include"DepthOfFieldShared.inc"
uniform sampler2D sSourceDepthTex;
in vec2 vTexCoord;
void main()
{
   highp float g = DofFocusDistance(texture2DLodCompat(sSourceDepthTex, vTexCoord, 0.0).x);
   gl_FragColor = vec4(DofNearFactor(g), DofFarFactor(g), 0.0, 1.0);
}
