#pragma once

#include "shaders/ShaderEffectSet.h"

#include <string>

namespace hvn {

struct DeviceCapabilities;
class ShaderSourceGenerator;

// Writes one stage's complete source for the given features and device.
using ShaderSourceFunction = std::string (*)(const ShaderSourceGenerator& generator, const ShaderEffectSet& effects,
                                             const DeviceCapabilities& capabilities);

// One cell of the program catalogue: the text writer of one stage of one program kind with the two
// feature masks that decide which #define lines its source carries. Immutable after construction;
// Generate is a pure function of the features, the device's capabilities and the GLSL library, and
// runs on the thread that builds programs (it reads the include resolver).
class ShaderSourceGenerator {
public:
    ShaderSourceGenerator(ShaderSourceFunction function, const ShaderEffectSet& firstMask, const ShaderEffectSet& secondMask)
        : m_function(function)
        , m_firstMask(firstMask)
        , m_secondMask(secondMask)
    {
    }

    // Every generator reads all of `effects` for its own conditional text, not only the masked
    // features.
    [[nodiscard]] std::string Generate(const ShaderEffectSet& effects, const DeviceCapabilities& capabilities) const
    {
        return m_function(*this, effects, capabilities);
    }

    [[nodiscard]] const ShaderEffectSet& FirstMask() const { return m_firstMask; }
    [[nodiscard]] const ShaderEffectSet& SecondMask() const { return m_secondMask; }

    // The features whose #define lines enter this generator's source.
    [[nodiscard]] ShaderEffectSet DefinedEffects(const ShaderEffectSet& effects) const
    {
        return (m_firstMask | m_secondMask) & effects;
    }

private:
    ShaderSourceFunction m_function;
    ShaderEffectSet m_firstMask;
    ShaderEffectSet m_secondMask;
};

}
