// Softens the focus map with the Kawase taps, 0.4 x their sum instead of their mean: each pass
// spreads the factors outwards and raises them, so that the blur reaches past the edge of what
// lies out of focus.
#include"DepthOfFieldShared.inc"
uniform sampler2D sSourceTex;
uniform vec4 uSamplePixelSizeAndIteration;
uniform float uSourceTexSlice;
in vec2 vTexCoord;
void main()
{
   // The map holds factors, so the growth stops at 1 whatever the target's format.
   vec2 factors = KawaseFilter1(sSourceTex, vTexCoord, uSamplePixelSizeAndIteration).xy * 1.6;
   gl_FragColor = vec4(clamp(factors, 0.0, 1.0), 0.0, 1.0);
}
