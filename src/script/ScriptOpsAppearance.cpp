/*
 * Edits the local player's appearance for interface scripts and drops the models built from the
 * old one. An operation pops its operands, reaches the ModelResourceSet through the script's
 * camera host, and raises a script error when there is no set. The edit goes into the appearance
 * record first; resetting the part and model handles of the same set then keeps them from showing
 * the old look. Edits that concern one slot reset that slot's parts and the whole models, while
 * colours and the variant reset the parts of every slot.
 */
#include "script/ScriptOpsAppearance.h"

#include "models/requests/ModelResourceSet.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptVMState.h"

#include <array>

namespace hvn {

namespace {

using script_op::PopInts;

constexpr uint32_t kNone = ModelResourceSet::kNone;

// Body parts 0..6 and 7..13 are the two body forms' parts of the same slots.
constexpr std::array<int8_t, 16> kBodyPartSlots { 8, 11, 4, 6, 9, 7, 10, 8, 11, 4, 6, 9, 7, 10, 0, 0 };

// Null when the script has no runner, its environment has no camera host, or the host has no
// appearance to give; the operations here raise an error in those cases.
ModelResourceSet* LocalAppearance(const ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    return host != nullptr ? host->LocalPlayerAppearance() : nullptr;
}

// A slot index the appearance has, as a slot; false for any other value.
bool AppearanceSlotOf(const ModelResourceSet& set, int32_t index, uint32_t& slot)
{
    if (index < 0 || uint32_t(index) >= set.appearance.slots.Size())
        return false;
    slot = uint32_t(index);
    return true;
}

const ScriptStatus* SetBodyPartOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelResourceSet* set = LocalAppearance(state);
    if (set == nullptr)
        return ScriptError::Raise();
    const int32_t slotIndex = ScriptOp::AppearanceSlotOfBodyPart(v[0]);
    // A part number outside the table is ignored without an error, but a slot that this appearance
    // does not have raises one.
    if (slotIndex < 0)
        return ScriptStatuses::Ok();
    uint32_t k = 0;
    if (!AppearanceSlotOf(*set, slotIndex, k))
        return ScriptError::Raise();
    ModelResourceSet::Slot& slot = set->appearance.slots[k];
    const uint32_t id = uint32_t(v[1]);
    // A worn item hides the body part, so an equal id still rebuilds while one is worn.
    if (slot.firstId == kNone || slot.secondId != kNone || id != slot.firstId) {
        slot.firstId = id;
        ScriptOp::InvalidateAppearanceSlot(*set, k);
    }
    return ScriptStatuses::Ok();
}

// Takes a slot index directly, not a body part number, so the part table plays no role here.
const ScriptStatus* SetSlotSecondIdOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelResourceSet* set = LocalAppearance(state);
    uint32_t k = 0;
    if (set == nullptr || !AppearanceSlotOf(*set, v[0], k))
        return ScriptError::Raise();
    ModelResourceSet::Slot& slot = set->appearance.slots[k];
    const uint32_t id = uint32_t(v[1]);
    // The none id clears the slot, and clearing an empty one keeps the built models. Setting id 50
    // over 50 rebuilds only if the slot also has a firstId.
    if (id == kNone) {
        if (slot.secondId != kNone) {
            slot.secondId = kNone;
            ScriptOp::InvalidateAppearanceSlot(*set, k);
        }
    } else if (slot.secondId == kNone || slot.firstId != kNone || id != slot.secondId) {
        slot.secondId = id;
        ScriptOp::InvalidateAppearanceSlot(*set, k);
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetFlagOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelResourceSet* set = LocalAppearance(state);
    if (set == nullptr)
        return ScriptError::Raise();
    // Only 1 selects variant 1; 2 or -1 gives 0. The handles are reset even when the variant stays
    // the same.
    set->appearance.variant = v[0] == 1 ? 1 : 0;
    ScriptOp::InvalidateAppearance(*set);
    return ScriptStatuses::Ok();
}

template <bool Second>
const ScriptStatus* SetColourOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ModelResourceSet* set = LocalAppearance(state);
    if (set == nullptr)
        return ScriptError::Raise();
    Vector<uint8_t>& colours = Second ? set->appearance.bytes2 : set->appearance.bytes1;
    if (v[0] < 0 || uint32_t(v[0]) >= colours.Size())
        return ScriptError::Raise();
    // Keeps the low eight bits, so 257 becomes 1 and -1 becomes 255. Comparing after the cut means
    // 257 over a stored 1 rebuilds nothing.
    const uint8_t colour = uint8_t(uint32_t(v[1]) & 0xff);
    if (colours[uint32_t(v[0])] != colour) {
        colours[uint32_t(v[0])] = colour;
        ScriptOp::InvalidateAppearance(*set);
    }
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kAppearanceBindings[] = {
    { 515, SetBodyPartOp }, { 338, SetSlotSecondIdOp }, { 1321, SetFlagOp },
    { 499, SetColourOp<false> }, { 1118, SetColourOp<true> },
};

} // namespace

namespace ScriptOp {

// Parts 3 and 10 both give slot 6; the last two numbers, 14 and 15, give slot 0.
int32_t AppearanceSlotOfBodyPart(int32_t part)
{
    if (part < 0 || size_t(part) >= kBodyPartSlots.size())
        return -1;
    return kBodyPartSlots[size_t(part)];
}

void InvalidateAppearanceSlot(ModelResourceSet& set, uint32_t slot)
{
    if (slot < set.partHandles.Size()) {
        set.partHandles[slot][0].Reset();
        set.partHandles[slot][1].Reset();
    }
    // Outside the bounds check: the whole models contain every slot, so they are reset whichever
    // slot changed.
    set.modelHandles[0].Reset();
    set.modelHandles[1].Reset();
}

void InvalidateAppearance(ModelResourceSet& set)
{
    for (uint32_t i = 0; i < set.partHandles.Size(); ++i) {
        set.partHandles[i][0].Reset();
        set.partHandles[i][1].Reset();
    }
    set.modelHandles[0].Reset();
    set.modelHandles[1].Reset();
}

void RegisterAppearanceOps(ScriptOpTable::Table& table)
{
    BindOps(table, kAppearanceBindings);
}

} // namespace ScriptOp

} // namespace hvn
