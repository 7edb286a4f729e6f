// The arithmetic benchmark: every fragment runs a fixed chain of matrix products and
// transcendental functions that depends on its position and the time, so that no stage of it can
// be folded away. uMatA times uMatAInv is the identity, which keeps the values bounded.
uniform int uViewportWidth;
uniform int uViewportHeight;
uniform float uT;
uniform mat4 uMatA;
uniform mat4 uMatAInv;
in vec4 vColour;

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(float(uViewportWidth), float(uViewportHeight));
    vec4 v = vec4(uv, uT, 1.0);
    for (int i = 0; i < 32; ++i)
    {
        v = uMatAInv * (uMatA * v);
        v.xyz = fract(v.xyz * 1.37 + sin(v.zxy * 6.2831853 + uT) * 0.5);
    }
    gl_FragColor = vColour * vec4(v.xyz, 1.0);
}
