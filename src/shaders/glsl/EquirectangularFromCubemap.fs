// Unwraps the cube map into an equirectangular image: x runs over the longitude from -pi (left
// edge, -Z) through -X, +Z (centre) and +X back to -Z; y over the latitude from -pi/2 (bottom,
// -Y) to pi/2 (top, +Y).
uniform samplerCube sCubeMap;
in vec2 vTexCoord;
void main()
{
   float longitude = (vTexCoord.x - 0.5) * 6.2831853;
   float latitude = (vTexCoord.y - 0.5) * 3.1415927;
   vec3 direction = vec3(sin(longitude) * cos(latitude), sin(latitude), cos(longitude) * cos(latitude));
   gl_FragColor = vec4(textureCubeLodCompat(sCubeMap, direction, 0.0).rgb, 1.0);
}
