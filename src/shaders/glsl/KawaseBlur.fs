// One pass of the Kawase blur; the passes and their distances are chosen by the caller.
#include"KawaseFilter.inc"
uniform sampler2D sSourceTex;
uniform vec4 uSamplePixelSizeAndIteration;
uniform float uSourceTexSlice;
in vec2 vTexCoord;
void main()
{
   gl_FragColor = KawaseFilter3(sSourceTex, vTexCoord, uSamplePixelSizeAndIteration);
}
