// The sun's shadow of every visible scene point, once per pixel: the scene depth gives the point
// in the sun's light view (uSceneInvProjSunlightViewMatrix takes the screen straight there), the
// sun's view being rigid gives it back in the world, and the cascade its view depth falls in
// gives the shadow lookup. 1 is lit. The normals are bound for programs that want them; the resolve
// itself leaves the facing of a surface to the lighting.
uniform sampler2D uNormalTexture;
uniform highp sampler2D uDepthTexture;
uniform highp mat4 uSceneInvViewMatrix;
uniform highp mat4 uSceneInvProjSunlightViewMatrix;
uniform highp vec4 uInvViewSpaceSunDirection;
in vec2 vTextureUV;

#if defined(SUNLIGHT_SHADOWS)
float DeferredCascadeShadow(int cascade, vec4 worldPos)
{
   vec2 texelSize = vec2(uMappingParams.x);
   if (cascade == 0)
      return DirLightShadowAtten(uSunlightShadowMap, worldPos, uSunlightViewProjTexMatrix[0], uCascadeMinAtlasExtents[0],
                                 uCascadeMaxAtlasExtents[0], texelSize);
   if (cascade == 1)
      return DirLightShadowAtten(uSunlightShadowMap, worldPos, uSunlightViewProjTexMatrix[1], uCascadeMinAtlasExtents[1],
                                 uCascadeMaxAtlasExtents[1], texelSize);
   if (cascade == 2)
      return DirLightShadowAtten(uSunlightShadowMap, worldPos, uSunlightViewProjTexMatrix[2], uCascadeMinAtlasExtents[2],
                                 uCascadeMaxAtlasExtents[2], texelSize);
   return DirLightShadowAtten(uSunlightShadowMap, worldPos, uSunlightViewProjTexMatrix[3], uCascadeMinAtlasExtents[3],
                              uCascadeMaxAtlasExtents[3], texelSize);
}
#endif

void main()
{
   float shadow = 1.0;
#if defined(SUNLIGHT_SHADOWS)
   highp float depth = texture2D(uDepthTexture, vTextureUV).r;
   highp vec4 sunPos = uSceneInvProjSunlightViewMatrix * vec4(vTextureUV * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
   sunPos.xyz /= sunPos.w;
   highp vec3 worldPos = transpose(mat3(uSunlightViewMatrix)) * (sunPos.xyz - uSunlightViewMatrix[3].xyz);
   // The view depth along the camera's axis: the inverse view holds the camera's position and
   // axes in the world.
   highp float viewDepth = abs(dot(worldPos - uSceneInvViewMatrix[3].xyz, uSceneInvViewMatrix[2].xyz));
   int cascade = ShadowMapSelectCascadeBySplit(viewDepth, uCascadeFrustumViewDepths);
   // Depth 1 is the cleared background: nothing there receives a shadow.
   if (cascade < MAX_ATLAS_CASCADES && depth < 1.0) {
      float flag = dot(uCascadeSplitSelectionFlags, vec4(equal(ivec4(cascade), ivec4(0, 1, 2, 3))));
      if (flag > 0.5) {
         shadow = DeferredCascadeShadow(cascade, vec4(worldPos, 1.0));
         shadow = ShadowFade(shadow, (viewDepth - uSunlightFadeAttenParams.x) * uSunlightFadeAttenParams.z);
         shadow = mix(1.0, shadow, uMappingParams.z);
      }
   }
#endif
   gl_FragColor = vec4(shadow, shadow, shadow, 1.0);
}
