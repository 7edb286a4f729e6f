#pragma once

namespace hvn {

class ShaderProgram;

// Sets the program's "uIrradianceSHCoefs" to the neutral block (no ambient light): nothing for a
// program without the uniform, and no command when its cache already holds that block. Main
// thread or a pool worker; the GL work is recorded unless the caller is the render thread.
void ResetIrradianceUniform(ShaderProgram& program);

} // namespace hvn
