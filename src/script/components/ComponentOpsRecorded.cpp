/*
 * Script setters that pop their values, write them into a component's text block, graphic or
 * colour, and then report the change to the runner's change index. Popping comes first, so the
 * stack is consumed even when the component has no matching block; that case ends in Ok with
 * nothing written or recorded. RecordChange runs after the write and filters on its own, so a
 * change can take effect on screen data without being recorded.
 */
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "ui/BasicComponents.h"
#include "ui/DecodedInterface.h"
#include "vars/ComponentIndex.h"

namespace hvn {

namespace component_op {

// Both handles are tested before they are dereferenced. A dynamic component, or an interface with
// a nonzero loadFlag, fails here, which stops the record but not the setter's write.
bool IsRecordable(const ComponentPtr& component, const InterfacePtr& interface)
{
    return component && interface && !component->IsDynamic() && interface->loadFlag == 0;
}

void RecordChange(const ComponentPtr& component, const InterfacePtr& interface, ScriptVMState& state, int32_t kind,
                  int32_t slot)
{
    if (!IsRecordable(component, interface) || state.runner == nullptr)
        return;
    ComponentIndex* index = state.runner->Environment().ComponentChanges();
    if (index == nullptr)
        return;
    // A component whose componentIndex is still kUnset is filed under -1 instead of its Uid(), so
    // such components share one key for a given kind and slot.
    const int32_t key = component->componentIndex == Component::kUnset ? -1 : component->Uid();
    index->Touch(index->FindById(kind, key, slot));
}

} // namespace component_op

namespace ComponentOps {

using namespace component_op;

namespace {

// A new sprite: the component no longer shows an item, and the atlas key is looked up again.
void StoreSprite(Component& component, GraphicProperties& graphic, int32_t spriteId)
{
    // The cast runs only for type 5 and is still checked, so a component of another class just
    // skips the item reset. The reset comes before the sprite is stored, so nothing it does can
    // overwrite the new id.
    if (component.type == 5) {
        if (auto* owner = dynamic_cast<GraphicComponent*>(&component))
            owner->SetItemId(-1);
    }
    graphic.spriteId = spriteId;
    graphic.cachedAtlasKey = -1;
}

// A recorded text setter: one popped value written into the text block, then recorded.
template <typename Write>
const ScriptStatus* SetRecordedText(const ComponentPtr& component, const InterfacePtr& interface,
                                    ScriptVMState& state, int32_t kind, Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    TextProperties* text = TextBlockOf(component.Get());
    if (text == nullptr)
        return ScriptStatuses::Ok();
    // The callback gets a block already known to be non-null, so the lambdas below need no check
    // of their own.
    write(*text, v[0]);
    RecordChange(component, interface, state, kind);
    return ScriptStatuses::Ok();
}

} // namespace

// Gives the setters one signature; their bodies depend on the parameter names component, interface
// and state.
#define KILN_RECORDED_OP(name)                                                                               \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,         \
                             ScriptVMState& state)

KILN_RECORDED_OP(SetRecordedFont)
{
    return SetRecordedText(component, interface, state, ChangeKind::kFont,
                           [](TextProperties& t, int32_t v) { t.fontId = v; });
}

KILN_RECORDED_OP(SetRecordedTextFlag)
{
    // Only 1 sets the flag; 0, 2 or -1 clear it.
    return SetRecordedText(component, interface, state, ChangeKind::kTextFlag,
                           [](TextProperties& t, int32_t v) { t.textFlag = v == 1; });
}

KILN_RECORDED_OP(SetRecordedSecondTextFlag)
{
    return SetRecordedText(component, interface, state, ChangeKind::kSecondTextFlag,
                           [](TextProperties& t, int32_t v) { t.secondFlag = v == 1; });
}

KILN_RECORDED_OP(SetRecordedSprite)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // StoreSprite is handed *component without a separate null test, so this lookup must yield
    // null for a null component.
    GraphicProperties* graphic = OwnGraphicOf(component.Get());
    if (graphic == nullptr)
        return ScriptStatuses::Ok();
    StoreSprite(*component, *graphic, v[0]);
    RecordChange(component, interface, state, ChangeKind::kSprite);
    return ScriptStatuses::Ok();
}

KILN_RECORDED_OP(SetRecordedSlotSprite)
{
    // Deepest first: the sprite id, then the slot.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    GraphicProperties* graphic = GraphicSlot::Find(component.Get(), v[1]);
    if (graphic == nullptr)
        return ScriptStatuses::Ok();
    StoreSprite(*component, *graphic, v[0]);
    RecordChange(component, interface, state, ChangeKind::kSprite);
    return ScriptStatuses::Ok();
}

KILN_RECORDED_OP(SetRecordedGraphicBit4)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    GraphicProperties* graphic = OwnGraphicOf(component.Get());
    if (graphic == nullptr)
        return ScriptStatuses::Ok();
    const uint8_t bit = GraphicProperties::kFlagRecordBit4;
    // The operands widen to int, so the result is narrowed back to a byte; the other flags keep
    // their state.
    graphic->flags = uint8_t(v[0] == 1 ? graphic->flags | bit : graphic->flags & ~bit);
    RecordChange(component, interface, state, ChangeKind::kGraphicBit4);
    return ScriptStatuses::Ok();
}

KILN_RECORDED_OP(SetRecordedColour)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    // The cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF.
    component->colour = uint32_t(v[0]);
    RecordChange(component, interface, state, ChangeKind::kBaseColour);
    return ScriptStatuses::Ok();
}

#undef KILN_RECORDED_OP

} // namespace ComponentOps

} // namespace hvn
