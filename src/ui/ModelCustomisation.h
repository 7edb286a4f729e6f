#pragma once

#include "core/Vector3f.h"

#include <cstdint>
#include <vector>

namespace hvn {

// A model component's changeable copy of its model set: a model id per slot (-1 for an empty
// slot) and, for a list record, a scale and two vectors per slot. The stamp tells the model
// builder that the set changed: it is drawn from one of two process-wide counters (one per list
// flag value), so records of the same kind never share a stamp.
//
// Main thread only.
class ModelCustomisation {
public:
    explicit ModelCustomisation(bool isList = false) : listFlag(isList ? 1 : 0) {}

    // Stores a slot's model id (and, for a list record, its scale and vectors), growing the
    // record to slot + 1 with empty slots (scale 1, zero vectors) first. A negative slot is
    // ignored: slot numbers come from scripts and server messages.
    void SetModelSlot(int32_t slot, int32_t modelId, float scale, const Vector3f& first, const Vector3f& second);
    // Gives the record the next stamp of its kind: counter << 32 | 0xffffffff.
    void Restamp();

    uint8_t listFlag = 0;
    uint64_t stamp = 0;
    std::vector<int32_t> models;
    std::vector<float> scales;
    std::vector<Vector3f> firstVectors;
    std::vector<Vector3f> secondVectors;
};

} // namespace hvn
