// The arithmetic benchmark's quad: a coloured full-target rectangle.
uniform mat4 uWorldMat;
uniform mat4 uViewProjMat;
attribute vec3 aPos;
attribute vec4 aColour;
out vec4 vColour;

void main()
{
    vColour = aColour;
    gl_Position = uViewProjMat * uWorldMat * vec4(aPos, 1.0);
}
