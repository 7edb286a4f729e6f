/*
 * Builds and edits a component's own copy of a definition's model set. Create stamps a fresh
 * record and fills it from the definition; the setters then change single entries, growing the
 * slot and pair lists as needed. None of the setters touches the stamp, so a later change shows in
 * it only after another Restamp.
 */
#include "ui/ModelCustomisation.h"

#include "definitions/TransformableDefinition.h"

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
    // The four arrays grow together, so one size check covers them all for a list record. Slot 3
    // on an empty record gives four entries, with slots 0 to 2 left at -1.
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
    // A counter of 1 gives 0x00000001ffffffff; the increment comes after, so the next record of
    // this kind gets 2 in the high half.
    stamp = uint64_t(uint32_t(counter)) << 32 | 0xffffffffu;
    ++counter;
}

std::unique_ptr<ModelCustomisation> ModelCustomisation::Create(const TransformableDefinition& definition,
                                                               bool secondaryList)
{
    auto record = std::make_unique<ModelCustomisation>(secondaryList);
    record->Restamp();
    const Vector<int32_t>& models = secondaryList ? definition.modelList2 : definition.modelList1;
    // From the last slot: the first call sizes the record once.
    for (size_t i = models.Size(); i-- > 0;)
        record->SetModelSlot(int32_t(i), models[i], 1.0f, Vector3f {}, Vector3f {});
    // These copies fix the lengths of both value arrays, since SetValue refuses an index past the
    // end instead of growing them.
    for (size_t i = 0; i < definition.recolourReplacements.Size(); ++i)
        record->valuesA.push_back(definition.recolourReplacements[i]);
    for (size_t i = 0; i < definition.retextureReplacements.Size(); ++i)
        record->valuesB.push_back(definition.retextureReplacements[i]);
    return record;
}

bool ModelCustomisation::SetValue(ValueArray array, int32_t index, int32_t value)
{
    std::vector<int32_t>& values = array == ValueArray::A ? valuesA : valuesB;
    if (index < 0 || size_t(index) >= values.size())
        return false;
    values[size_t(index)] = value;
    return true;
}

bool ModelCustomisation::SetPartPair(PairList list, int32_t part, int32_t pair, int32_t first, int32_t second)
{
    if (part < 1 || part > kMaxEntries || pair < 1 || pair > kMaxEntries)
        return false;
    std::vector<std::vector<int32_t>>& parts = list == PairList::P ? pairsP : pairsQ;
    if (parts.size() < size_t(part))
        parts.resize(size_t(part));
    // Taken only after the resize above, which may move the inner lists and would leave an earlier
    // reference dangling.
    std::vector<int32_t>& pairs = parts[size_t(part) - 1];
    if (pairs.size() < size_t(pair) * 2)
        pairs.resize(size_t(pair) * 2, -1);
    // Pair 3 fills ints 4 and 5 of a list at least 6 long.
    pairs[size_t(pair) * 2 - 2] = first;
    pairs[size_t(pair) * 2 - 1] = second;
    return true;
}

} // namespace hvn
