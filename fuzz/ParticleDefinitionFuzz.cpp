// Feeds arbitrary bytes to the particle definition decoders: the first byte picks emitter (even)
// or effector (odd), the rest is the file. Nothing may read outside the input; a refused file
// leaves its record untouched; an accepted emitter has every range in order, and converting any
// record must not trap.
#include "models/particles/ParticleDefinitionSet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

namespace {

template <typename T>
void CheckOrdered(const T (&range)[2])
{
    if (range[0] > range[1])
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> file(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        DecodedEmitterDefinition emitter;
        emitter.id = 5;
        if (!ParticleDefinitionSet::DecodeEmitter(emitter, file)) {
            if (emitter.id != 5 || emitter.targetSize != -1 || !emitter.list1.empty())
                std::abort();
            return 0;
        }
        CheckOrdered(emitter.sizeRange);
        CheckOrdered(emitter.spinRange);
        CheckOrdered(emitter.lifetimeRange);
        CheckOrdered(emitter.speedRange);
        CheckOrdered(emitter.angleRange1);
        CheckOrdered(emitter.angleRange2);
        CheckOrdered(emitter.angularRange1);
        CheckOrdered(emitter.angularRange2);
        if (emitter.list1.size() > 255 || emitter.list2.size() > 255 || emitter.list3.size() > 255)
            std::abort();
        ParticleEmitterDefinition runtime;
        ParticleDefinitionSet::BuildEmitter(runtime, emitter);
    } else {
        DecodedEffectorDefinition effector;
        if (!ParticleDefinitionSet::DecodeEffector(effector, file)) {
            if (effector.range != 0 || effector.falloffKind != 0)
                std::abort();
            return 0;
        }
        ParticleEffectorDefinition runtime;
        ParticleDefinitionSet::BuildEffector(runtime, effector, 0);
    }
    return 0;
}
