#pragma once

#include "core/Vector3f.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class TransformableDefinition;

// A model component's changeable copy of its model set: a model id per slot (-1 for an empty
// slot) and, for a list record, a scale and two vectors per slot. The stamp tells the model
// builder that the set changed: it is drawn from one of two process-wide counters (one per list
// flag value), so records of the same kind never share a stamp. Scripts also change the
// definition's colour and material replacements through two value arrays (reached through the
// definition's slot maps) and keep two lists of value pairs per model part.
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

    // Scripts may grow a record's lists to this many entries.
    static constexpr int32_t kMaxEntries = 256;
    enum class ValueArray : uint8_t { A, B };
    enum class PairList : uint8_t { P, Q };

    // A stamped record over the definition's primary or secondary model list (slots filled from
    // the last to the first, with the default transform) and its colour (A) and material (B)
    // replacements.
    [[nodiscard]] static std::unique_ptr<ModelCustomisation> Create(const TransformableDefinition& definition,
                                                                    bool secondaryList);
    // Element `index` of a value array. False, with nothing written, outside the array.
    [[nodiscard]] bool SetValue(ValueArray array, int32_t index, int32_t value);
    // Pair `pair` (from 1) of model part `part` (from 1): the part list grows to `part` entries
    // and the part's list to 2 x pair ints, new ints -1. False, with nothing written, for a part
    // or pair below 1 or above kMaxEntries.
    [[nodiscard]] bool SetPartPair(PairList list, int32_t part, int32_t pair, int32_t first, int32_t second);

    uint8_t listFlag = 0;
    uint64_t stamp = 0;
    std::vector<int32_t> models;
    std::vector<float> scales;
    std::vector<Vector3f> firstVectors;
    std::vector<Vector3f> secondVectors;
    std::vector<int32_t> valuesA;
    std::vector<int32_t> valuesB;
    std::vector<std::vector<int32_t>> pairsP;
    std::vector<std::vector<int32_t>> pairsQ;
};

} // namespace hvn
