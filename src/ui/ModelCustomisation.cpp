#include "ui/ModelCustomisation.h"

#include <cstddef>

namespace hvn {

namespace {

// Both counters start at 1. Main thread only.
int32_t g_stampCounters[2] = { 1, 1 };

} // namespace

void ModelCustomisation::SetModelSlot(int32_t slot, int32_t modelId, float scale, const Vector3f& first,
                                      const Vector3f& second)
{
    if (slot < 0)
        return;
    const size_t index = size_t(slot);
    if (index >= models.size()) {
        models.resize(index + 1, -1);
        if (listFlag != 0) {
            scales.resize(index + 1, 1.0f);
            firstVectors.resize(index + 1, Vector3f {});
            secondVectors.resize(index + 1, Vector3f {});
        }
    }
    models[index] = modelId;
    if (listFlag != 0) {
        scales[index] = scale;
        firstVectors[index] = first;
        secondVectors[index] = second;
    }
}

void ModelCustomisation::Restamp()
{
    int32_t& counter = g_stampCounters[listFlag != 0 ? 1 : 0];
    stamp = uint64_t(uint32_t(counter)) << 32 | 0xffffffffu;
    ++counter;
}

} // namespace hvn
