#pragma once

#include "core/PoolCapacities.h"
#include "core/PooledObject.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The state of a material as far as part grouping is concerned: parts whose states match may be
// built together.
struct MaterialState {
    uint8_t inUse = 0;
    uint8_t kind = 0;
    int32_t group = 0;

    // Both kinds zero or both non-zero, and the same group value.
    [[nodiscard]] static bool Matches(const MaterialState& a, const MaterialState& b)
    {
        return (a.kind == 0) == (b.kind == 0) && a.group == b.group;
    }
};

// The renderer's material states by state index, with the entry that stands in for every index
// the table does not hold. Main thread.
struct MaterialStateSet {
    std::vector<MaterialState> entries;
    MaterialState defaultEntry;

    // The state of a material: its table entry when the index is not -1, is inside the table and
    // the entry is in use; otherwise the default entry.
    [[nodiscard]] const MaterialState& StateOf(int32_t stateIndex) const;
    // The table entry of an index inside the table, whether in use or not; the default entry for
    // any other index.
    [[nodiscard]] const MaterialState& EntryAt(int32_t stateIndex) const;
};

// A part's own material: its state index selects its material state.
struct PartMaterial {
    int32_t stateIndex = -1;
};

// A material reference: the material index of a part into its mesh's material table.
struct PartMaterialRef {
    int32_t materialIndex = 0;
};

// A part's mesh, as far as grouping reads it: its material table.
struct PartMesh {
    std::vector<const PartMaterial*> materials;
};

// One part as a group lists it.
struct GroupedPart {
    const PartMaterialRef* materialRef = nullptr;
    const PartMaterial* material = nullptr;
    const PartMesh* mesh = nullptr;
};

// The record of a part in a group: the part's material with its entry in the material set.
struct PartRecord {
    SharedPtr<PartMaterial> part;
    const MaterialState* entry = nullptr;
    const MaterialStateSet* materials = nullptr;
    uint64_t value = 0;
};

// A group's part records; appending to a full vector goes through GrowAppend.
class PartRecordVector : public Vector<PartRecord> {
public:
    // Appends the record of `part`: its material-set entry, `materials` and `value`; a part
    // reference without an object gives an all-zero record.
    void Append(const SharedPtr<PartMaterial>& part, const MaterialStateSet* materials, uint64_t value);
    // The slow path of Append for a full vector: the capacity doubles (one record when empty), the
    // records move (their references with them) and the new one is built after them.
    static void GrowAppend(PartRecordVector& records, const SharedPtr<PartMaterial>& part,
                           const MaterialStateSet* materials, uint64_t value);

private:
    [[nodiscard]] static PartRecord MakeRecord(const SharedPtr<PartMaterial>& part, const MaterialStateSet* materials,
                                               uint64_t value);
};

// The parts of a model that are built together, made with the renderer's material states.
struct ModelPartGroup {
    explicit ModelPartGroup(const MaterialStateSet* materialSet) : materials(materialSet) {}

    std::vector<GroupedPart> parts;
    const MaterialStateSet* materials = nullptr;
    PartRecordVector records;
};

struct PartGroupPoolTag;
// Part groups live in a pool of 64, then on the heap (16-byte aligned). Any thread.
using PartGroupHandle = PooledObject<ModelPartGroup, PoolCapacity::kModelWorkObject, PartGroupPoolTag>;
// A model's groups in creation order; a group's index is its position.
using PartGroupHandles = SmallVector<PartGroupHandle, 4>;

// The group that takes `part`: the first whose parts include its material reference; else the
// first that is empty or whose every part's material state matches the state of the material
// that the new part's material index selects in that part's mesh; else a new group appended at
// the end. Answers the group's index.
[[nodiscard]] uint32_t FindOrAddPartGroup(const MaterialStateSet& materials, PartGroupHandles& handles,
                                          const GroupedPart& part);

} // namespace hvn
