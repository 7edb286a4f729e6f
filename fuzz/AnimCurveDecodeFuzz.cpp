// Reads stored curves one after the other from arbitrary bytes until one fails, and evaluates
// each accepted curve inside and outside its keys. Nothing may read outside the input, and a
// refused curve must be left without keys.
#include "core/AnimCurve.h"
#include "core/PacketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PacketBuffer buffer = PacketBuffer::View(data, size);
    while (buffer.Remaining() > 0) {
        AnimCurve curve;
        const uint32_t count = AnimCurve::Decode(curve, buffer);
        if (buffer.HasError()) {
            if (count != 0 || curve.keys.Size() != 0)
                std::abort();
            break;
        }
        if (curve.keys.Size() != count)
            std::abort();
        AnimCurveCache cache;
        for (float t : { -1000.0f, -1.0f, 0.0f, 2.5f, 17.0f, 40000.0f })
            (void)AnimCurve::Evaluate(&curve, cache, t);
    }
    return 0;
}
