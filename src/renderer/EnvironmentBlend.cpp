#include "renderer/EnvironmentBlend.h"

#include <cstddef>

namespace hvn {

void EnvironmentScalar::Evaluate(uint64_t now)
{
    if (now >= endTime) {
        current = to;
        return;
    }
    if (now < startTime) {
        current = from;
        return;
    }
    const float f = float(double(now - startTime) / double(endTime - startTime));
    current = from + f * (to - from);
}

float EnvironmentBlendState::Progress(uint64_t now) const
{
    // An empty window would divide 0 by 0, and a time before the start would wrap the unsigned
    // difference into a huge weight.
    if (endTime <= startTime)
        return 1.0f;
    if (now <= startTime)
        return 0.0f;
    const float t = float(now - startTime) / float(endTime - startTime);
    return t > 1.0f ? 1.0f : t;
}

void EnvironmentBlendState::UpdateWeights(uint64_t now)
{
    if (now > endTime) {
        current = to;
        return;
    }
    const float t = Progress(now);
    if (fromOnly) {
        current = from;
        for (WeightedRecordRef& r : current)
            r.weight *= 1.0f - t;
        return;
    }
    if (toOnly) {
        current = to;
        for (WeightedRecordRef& r : current)
            r.weight *= t;
        return;
    }

    std::array<WeightedRecordRef, 6> slots {};
    size_t n = 0;
    for (const WeightedRecordRef& r : from) {
        if (r.id >= 0)
            slots[n++] = { r.id, r.weight * (1.0f - t) };
    }
    for (const WeightedRecordRef& r : to) {
        if (r.id < 0)
            continue;
        const float w = r.weight * t;
        // Only the first three slots are searched: a match further on is appended again.
        if (r.id == slots[0].id)
            slots[0].weight += w;
        else if (r.id == slots[1].id)
            slots[1].weight += w;
        else if (r.id == slots[2].id)
            slots[2].weight += w;
        else
            slots[n++] = { r.id, w };
    }
    if (n <= 3) {
        for (size_t i = 0; i < 3; ++i)
            current[i] = i < n ? slots[i] : WeightedRecordRef {};
        return;
    }
    float total = 0.0f;
    for (size_t i = 0; i < n; ++i)
        total += slots[i].weight;
    // Stable insertion sort, heaviest first: a slot moves ahead only of strictly lighter ones.
    for (size_t i = 1; i < slots.size(); ++i) {
        const WeightedRecordRef moving = slots[i];
        size_t j = i;
        while (j > 0 && slots[j - 1].weight < moving.weight) {
            slots[j] = slots[j - 1];
            --j;
        }
        slots[j] = moving;
    }
    const float scale = total / (slots[0].weight + slots[1].weight + slots[2].weight);
    for (size_t i = 0; i < 3; ++i)
        current[i] = { slots[i].id, slots[i].weight * scale };
}

void EnvironmentBlendState::Update(uint64_t now)
{
    UpdateWeights(now);
    for (EnvironmentScalar& s : scalars)
        s.Evaluate(now);
}

} // namespace hvn
