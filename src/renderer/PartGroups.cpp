#include "renderer/PartGroups.h"

namespace hvn {

const MaterialState& MaterialStateSet::StateOf(int32_t stateIndex) const
{
    if (stateIndex < 0 || size_t(stateIndex) >= entries.size() || entries[size_t(stateIndex)].inUse == 0)
        return defaultEntry;
    return entries[size_t(stateIndex)];
}

const MaterialState& MaterialStateSet::EntryAt(int32_t stateIndex) const
{
    if (stateIndex < 0 || size_t(stateIndex) >= entries.size())
        return defaultEntry;
    return entries[size_t(stateIndex)];
}

PartRecord PartRecordVector::MakeRecord(const SharedPtr<PartMaterial>& material, const MaterialStateSet* materials,
                                        uint64_t value)
{
    PartRecord record;
    if (!material)
        return record;
    record.part = material;
    // An index outside the set's table points at the default entry rather than past the table.
    record.entry = materials ? &materials->EntryAt(material->stateIndex) : nullptr;
    record.materials = materials;
    record.value = value;
    return record;
}

void PartRecordVector::Append(const SharedPtr<PartMaterial>& part, const MaterialStateSet* materials, uint64_t value)
{
    if (Size() == Capacity()) {
        GrowAppend(*this, part, materials, value);
        return;
    }
    EmplaceBack(MakeRecord(part, materials, value));
}

void PartRecordVector::GrowAppend(PartRecordVector& records, const SharedPtr<PartMaterial>& part,
                                  const MaterialStateSet* materials, uint64_t value)
{
    // The vector's own growth: double (one when empty), build the new record, move the others.
    records.EmplaceBack(MakeRecord(part, materials, value));
}

namespace {

// Whether every part of a non-empty group would build with a part of material index `index`:
// each part's own state matches the state of its mesh's material of that index. An index
// outside a part's material table matches nothing.
bool StatesMatch(const MaterialStateSet& materials, const ModelPartGroup& group, int32_t index)
{
    for (const GroupedPart& member : group.parts) {
        if (!member.mesh || index < 0 || size_t(index) >= member.mesh->materials.size())
            return false;
        const PartMaterial* selected = member.mesh->materials[size_t(index)];
        int32_t selectedState = selected ? selected->stateIndex : -1;
        int32_t ownState = member.material ? member.material->stateIndex : -1;
        if (!MaterialState::Matches(materials.StateOf(ownState), materials.StateOf(selectedState)))
            return false;
    }
    return true;
}

} // namespace

uint32_t FindOrAddPartGroup(const MaterialStateSet& materials, PartGroupHandles& handles, const GroupedPart& part)
{
    if (part.materialRef) {
        for (size_t i = 0; i < handles.Size(); ++i) {
            if (!handles[i])
                continue;
            for (const GroupedPart& member : handles[i]->parts) {
                if (member.materialRef == part.materialRef)
                    return uint32_t(i);
            }
        }
    }
    for (size_t i = 0; i < handles.Size(); ++i) {
        if (!handles[i])
            continue;
        const ModelPartGroup& group = *handles[i];
        if (group.parts.empty())
            return uint32_t(i);
        // Without a material reference the part has no index to compare by: only an empty
        // group takes it.
        if (part.materialRef && StatesMatch(materials, group, part.materialRef->materialIndex))
            return uint32_t(i);
    }
    handles.EmplaceBack(PartGroupHandle::Create(&materials));
    return uint32_t(handles.Size() - 1);
}

} // namespace hvn
