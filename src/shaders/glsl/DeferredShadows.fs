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
   if (depth < 1.0)
      shadow = DirLightCascadeShadow(vec4(worldPos, 1.0), viewDepth, cascade);
#endif
   gl_FragColor = vec4(shadow, shadow, shadow, 1.0);
}
