// One direction of the separable 13-tap Gaussian blur: each entry of uSampleOffsetsWeights is
// (offset x, offset y, weight, 1). With USE_TEXTURE_ARRAY the source is one layer of an array.
#ifdef USE_TEXTURE_ARRAY
#if __VERSION__ < 130
#extension GL_EXT_texture_array : enable
#define SampleSource(uv) texture2DArray(sSourceTex, vec3(uv, uSourceTexSlice))
#else
#define SampleSource(uv) texture(sSourceTex, vec3(uv, uSourceTexSlice))
#endif
uniform sampler2DArray sSourceTex;
uniform float uSourceTexSlice;
#else
#define SampleSource(uv) texture2DLodCompat(sSourceTex, uv, 0.0)
uniform sampler2D sSourceTex;
#endif
uniform vec4 uSampleOffsetsWeights[13];
in vec2 vTexCoord;
void main()
{
   vec3 sum = vec3(0.0);
   for (int i = 0; i < 13; ++i)
      sum += SampleSource(vTexCoord + uSampleOffsetsWeights[i].xy).rgb * uSampleOffsetsWeights[i].z;
   gl_FragColor = vec4(sum, 1.0);
}
