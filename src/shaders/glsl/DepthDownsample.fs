// Halves a depth texture: each output depth is DEPTH_DOWNSAMPLE_OP (min or max) of the 2 x 2
// source depths it covers. uViewportLookupScale = (1 / source width, 1 / source height, width,
// height). The plain path fetches the four texel centres around the output's centre, which a
// clamped bilinear sampler returns unfiltered; a multisampled source (MSAA) reads sample 0.
#include"Shared/MultisampleTexture.inc"
#ifndef DEPTH_DOWNSAMPLE_OP
#define DEPTH_DOWNSAMPLE_OP min
#endif
uniform vec4 uViewportLookupScale;
uniform SAMPLER_2D_AUTO_MULTISAMPLE sDepthTex;
in vec2 vTexCoord;
void main()
{
#ifdef MULTISAMPLE_TEXTURE_FETCH
   ivec2 texel = ivec2(vTexCoord * uViewportLookupScale.zw);
   float a = texelFetch(sDepthTex, texel + ivec2(-1, -1), 0).x;
   float b = texelFetch(sDepthTex, texel + ivec2(-1, 0), 0).x;
   float c = texelFetch(sDepthTex, texel + ivec2(0, -1), 0).x;
   float d = texelFetch(sDepthTex, texel, 0).x;
#else
   vec2 h = uViewportLookupScale.xy * 0.5;
   float a = texture2DLodCompat(sDepthTex, vTexCoord + vec2(-h.x, -h.y), 0.0).x;
   float b = texture2DLodCompat(sDepthTex, vTexCoord + vec2(-h.x, h.y), 0.0).x;
   float c = texture2DLodCompat(sDepthTex, vTexCoord + vec2(h.x, -h.y), 0.0).x;
   float d = texture2DLodCompat(sDepthTex, vTexCoord + vec2(h.x, h.y), 0.0).x;
#endif
   gl_FragDepth = DEPTH_DOWNSAMPLE_OP(DEPTH_DOWNSAMPLE_OP(a, b), DEPTH_DOWNSAMPLE_OP(c, d));
   gl_FragColor = vec4(0.0);
}
