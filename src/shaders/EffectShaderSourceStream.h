#pragma once

#include "shaders/ShaderSourceStream.h"

namespace hvn {

struct DeviceCapabilities;
struct ShaderEffectSet;
class ShaderSourceGenerator;

// A stage's source that begins with the GLSL header, the #define lines of the generator's masked
// features and the mandatory fragments, so that every define precedes every include that tests
// it. Lives on one thread's stack for one Generate call.
class EffectShaderSourceStream : public ShaderSourceStream {
public:
    EffectShaderSourceStream(ShaderStageType stage, const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                             const DeviceCapabilities& capabilities);
    // The same for a program whose features are given outright rather than masked by a generator.
    EffectShaderSourceStream(ShaderStageType stage, const ShaderEffectSet& defined, const DeviceCapabilities& capabilities);
    ~EffectShaderSourceStream() override;

    // The shared constants and utility files every effect program may use, between two banners.
    void AppendMandatoryFragments();
};

}
