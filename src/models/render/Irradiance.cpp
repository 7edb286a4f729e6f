#include "models/render/Irradiance.h"

#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "models/render/SphericalHarmonicsLighting.h"

namespace hvn {

namespace {

constexpr UniformKey kIrradiance = MakeUniformKey("uIrradianceSHCoefs");

} // namespace

void ResetIrradianceUniform(ShaderProgram& program)
{
    const int32_t location = program.GetUniformLocation(kIrradiance);
    if (location < 0)
        return;
    // The cache compares the block first; only a change is sent.
    program.SetUniformVec4ArrayAt(location, 7, &SphericalHarmonicsLighting::Neutral().vectors[0].x);
}

} // namespace hvn
