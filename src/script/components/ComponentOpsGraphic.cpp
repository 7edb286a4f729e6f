/*
 * Script instructions for the image settings a component carries. One family works on the
 * component's own image, found by OwnGraphicOf; the other pops a slot number from the top of its
 * operands and goes through GraphicSlot::Find, where 0 is again the own image and 1 to 3 are the
 * parts of a list. If no image is found, setters do nothing and getters push a default, while a
 * failed pop raises. Setters of values that are part of the atlas key also drop the cached key.
 * The sprite size query is the one instruction here that can suspend the script.
 */
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ListComponent.h"
#include "ui/TextInputComponent.h"

namespace hvn {

namespace component_op {

// Maps the type number to the image block embedded in that kind of component, and gives null for a
// kind without one. The pointer leads into the component itself, so it must not outlive it. Lists
// (type 16) are not handled here, which means slot 0 finds nothing on them.
GraphicProperties* OwnGraphicOf(Component* component)
{
    if (component == nullptr)
        return nullptr;
    switch (component->type) {
    case 5:
        if (auto* graphic = dynamic_cast<GraphicComponent*>(component))
            return &graphic->graphic;
        return nullptr;
    case 10:
        if (auto* button = dynamic_cast<ButtonComponent*>(component))
            return &button->skin;
        return nullptr;
    case 12:
        if (auto* box = dynamic_cast<CheckboxComponent*>(component))
            return &box->skin;
        return nullptr;
    case 13:
        if (auto* input = dynamic_cast<TextInputComponent*>(component))
            return &input->graphic;
        return nullptr;
    default: return nullptr;
    }
}

} // namespace component_op

GraphicProperties* GraphicSlot::Find(Component* component, int32_t slot)
{
    if (component == nullptr)
        return nullptr;
    if (slot == 0)
        return component_op::OwnGraphicOf(component);
    // Slots 1 to 3 exist on lists alone. The range test also guards the array index below, since
    // the slot number comes from the script.
    if (slot < 1 || slot > 3 || component->type != 16)
        return nullptr;
    auto* list = dynamic_cast<ListComponent*>(component);
    if (list == nullptr)
        return nullptr;
    // The order of this array is the slot numbering scripts use: 1 is the button, 2 the header, 3
    // the body. Reordering it would redirect existing scripts to another image.
    GraphicProperties* graphics[] = { &list->buttonGraphic, &list->headerGraphic, &list->bodyGraphic };
    return graphics[slot - 1];
}

namespace ComponentOps {

using namespace component_op;

namespace {

constexpr uint8_t kTiled = GraphicProperties::kFlagTiling;
constexpr uint8_t kOrientation1 = GraphicProperties::kFlagOrientation1;
constexpr uint8_t kOrientation2 = GraphicProperties::kFlagOrientation2;
constexpr uint8_t kKeyBit = GraphicProperties::kFlagKeyBit;
constexpr uint8_t kBit4 = GraphicProperties::kFlagRecordBit4;

// Changes one bit and leaves the others: flags 6 with bit 2 switched off becomes 4. The operators
// work on int, hence the cast back to eight bits.
void SetFlag(GraphicProperties& g, uint8_t bit, bool on)
{
    g.flags = uint8_t(on ? g.flags | bit : g.flags & ~bit);
}

// The outline, the shadow colour and flag bit 3 enter the atlas key: the next draw looks the
// image up again (even when the value did not change).
void ResetKey(GraphicProperties& g) { g.cachedAtlasKey = -1; }

// A setter of the component's own image: one popped value.
template <typename Write>
const ScriptStatus* SetOwn(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Looked up after the pop, so the operand is consumed even when the component has no image.
    if (GraphicProperties* g = OwnGraphicOf(component.Get()))
        write(*g, v[0]);
    return ScriptStatuses::Ok();
}

// Pops N ints (the slot on top) and finds the slot's image block.
template <size_t N>
GraphicProperties* PopWithSlot(const ComponentPtr& component, ScriptVMState& state, int32_t (&v)[N], bool& ok)
{
    // `ok` tells a failed pop from a slot without an image. Both return null, but callers must
    // raise for the first and go on with a default for the second.
    ok = PopInts(state, v);
    // Values are stored deepest first, so the slot, being on top, is the last element whatever N
    // is.
    return ok ? GraphicSlot::Find(component.Get(), v[N - 1]) : nullptr;
}

// The slot is the sole operand. A slot without an image pushes -1.
template <typename Read>
const ScriptStatus* GetSlot(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    int32_t slot[1];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, slot, ok);
    if (!ok)
        return ScriptError::Raise();
    return PushIntResult(state, g != nullptr ? read(*g) : -1);
}

// Two operands: v[0] is the value and v[1], from the top of the stack, the slot.
template <typename Write>
const ScriptStatus* SetSlot(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[2];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, v, ok);
    if (!ok)
        return ScriptError::Raise();
    if (g != nullptr)
        write(*g, v[0]);
    return ScriptStatuses::Ok();
}

// Reduces the masked bit to 0 or 1, so scripts never see its position: a set bit of value 4 still
// reads as 1.
int32_t FlagValue(const GraphicProperties& g, uint8_t bit) { return (g.flags & bit) != 0 ? 1 : 0; }

} // namespace

#define KILN_GRAPHIC_OP(name)                                                                                \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)

KILN_GRAPHIC_OP(SetGraphicOutline)
{
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) {
        g.outlineMode = uint8_t(v);
        ResetKey(g);
    });
}

KILN_GRAPHIC_OP(SetGraphicRotation)
{
    // Rotation is stored without touching the cached atlas key, unlike the outline and the shadow
    // colour. The cast keeps 16 bits, so 65536 becomes 0.
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) { g.rotation = uint16_t(v); });
}

KILN_GRAPHIC_OP(SetGraphicShadowColour)
{
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) {
        g.shadowColour = uint32_t(v);
        ResetKey(g);
    });
}

KILN_GRAPHIC_OP(SetGraphicKeyBit)
{
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) {
        SetFlag(g, kKeyBit, v == 1);
        ResetKey(g);
    });
}

KILN_GRAPHIC_OP(SetGraphicTiled)
{
    // Just 1 sets the flag here, while SetSlotTiled accepts any non-zero value: an operand of 2
    // clears tiling through this instruction and sets it through the other.
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) { SetFlag(g, kTiled, v == 1); });
}

KILN_GRAPHIC_OP(SetGraphicOrientation2)
{
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) { SetFlag(g, kOrientation2, v == 1); });
}

KILN_GRAPHIC_OP(SetGraphicOrientation1)
{
    return SetOwn(component, state, [](GraphicProperties& g, int32_t v) { SetFlag(g, kOrientation1, v == 1); });
}

KILN_GRAPHIC_OP(GetGraphicRotation)
{
    const GraphicProperties* g = OwnGraphicOf(component.Get());
    // Without an image this pushes 0, whereas GetSlotRotation pushes -1 in the same case.
    return PushIntResult(state, g != nullptr ? int32_t(g->rotation) : 0);
}

KILN_GRAPHIC_OP(GetGraphicSprite)
{
    const GraphicProperties* g = OwnGraphicOf(component.Get());
    return PushIntResult(state, g != nullptr ? g->spriteId : -1);
}

KILN_GRAPHIC_OP(GetSlotEdges)
{
    int32_t slot[1];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, slot, ok);
    if (!ok)
        return ScriptError::Raise();
    // Four values are pushed on this path as well, so the script finds the same number of results
    // whether or not the slot has an image.
    if (g == nullptr)
        return PushInts(state, { 0, 0, 0, 0 });
    return PushInts(state, { g->edgeLeft, g->edgeTop, g->edgeRight, g->edgeBottom });
}

KILN_GRAPHIC_OP(SetSlotEdges)
{
    // Deepest first: left, top, right, bottom, slot.
    int32_t v[5];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, v, ok);
    if (!ok)
        return ScriptError::Raise();
    if (g != nullptr) {
        // Edges are kept in eight bits: 300 would be stored as 44. The order matches the one
        // GetSlotEdges pushes.
        g->edgeLeft = uint8_t(v[0]);
        g->edgeTop = uint8_t(v[1]);
        g->edgeRight = uint8_t(v[2]);
        g->edgeBottom = uint8_t(v[3]);
    }
    return ScriptStatuses::Ok();
}

KILN_GRAPHIC_OP(GetSlotRotation)
{
    return GetSlot(component, state, [](const GraphicProperties& g) { return int32_t(g.rotation); });
}

KILN_GRAPHIC_OP(SetSlotRotation)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) { g.rotation = uint16_t(v); });
}

KILN_GRAPHIC_OP(GetSlotTiled)
{
    return GetSlot(component, state, [](const GraphicProperties& g) { return FlagValue(g, kTiled); });
}

KILN_GRAPHIC_OP(SetSlotTiled)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) { SetFlag(g, kTiled, v != 0); });
}

KILN_GRAPHIC_OP(GetSlotShadowColour)
{
    // The unsigned colour is pushed as a signed number with the same 32 bits, so 0xFF000000 reads
    // as -16777216. The setter casts it back, and a round trip loses nothing.
    return GetSlot(component, state, [](const GraphicProperties& g) { return int32_t(g.shadowColour); });
}

KILN_GRAPHIC_OP(SetSlotShadowColour)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) {
        g.shadowColour = uint32_t(v);
        ResetKey(g);
    });
}

KILN_GRAPHIC_OP(GetSlotOutline)
{
    return GetSlot(component, state, [](const GraphicProperties& g) { return int32_t(g.outlineMode); });
}

KILN_GRAPHIC_OP(SetSlotOutline)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) {
        // The key is reset here for the same reason as in SetGraphicOutline; a new setter that
        // changes part of the key needs this step too.
        g.outlineMode = uint8_t(v);
        ResetKey(g);
    });
}

KILN_GRAPHIC_OP(GetSlotBit4)
{
    return GetSlot(component, state, [](const GraphicProperties& g) { return FlagValue(g, kBit4); });
}

KILN_GRAPHIC_OP(SetSlotBit4)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) { SetFlag(g, kBit4, v != 0); });
}

KILN_GRAPHIC_OP(GetSlotOpacity)
{
    // Alpha is passed through as it is: 255 reads as 255, not as 0 the way GetTransparency reports
    // a component's own alpha.
    return GetSlot(component, state, [](const GraphicProperties& g) { return int32_t(g.alpha); });
}

KILN_GRAPHIC_OP(SetSlotOpacity)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) { g.alpha = uint8_t(v); });
}

KILN_GRAPHIC_OP(GetSlotColour)
{
    return GetSlot(component, state, [](const GraphicProperties& g) { return int32_t(g.colour); });
}

KILN_GRAPHIC_OP(SetSlotColour)
{
    return SetSlot(component, state, [](GraphicProperties& g, int32_t v) { g.colour = uint32_t(v); });
}

KILN_GRAPHIC_OP(GetSlotOrientation)
{
    int32_t slot[1];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, slot, ok);
    if (!ok)
        return ScriptError::Raise();
    if (g == nullptr)
        return PushInts(state, { 0, 0 });
    // The second orientation flag comes first, the same order in which SetSlotOrientation expects
    // its operands, so the pair can be handed straight back.
    return PushInts(state, { FlagValue(*g, kOrientation2), FlagValue(*g, kOrientation1) });
}

KILN_GRAPHIC_OP(SetSlotOrientation)
{
    // Deepest first: the bit-2 value, the bit-1 value, the slot.
    int32_t v[3];
    bool ok = false;
    GraphicProperties* g = PopWithSlot(component, state, v, ok);
    if (!ok)
        return ScriptError::Raise();
    if (g != nullptr) {
        // The two flags are independent bits. With operands 1, 0 and a slot, the second flag is
        // set and the first is cleared.
        SetFlag(*g, kOrientation1, v[1] != 0);
        SetFlag(*g, kOrientation2, v[0] != 0);
    }
    return ScriptStatuses::Ok();
}

KILN_GRAPHIC_OP(GetSlotSprite)
{
    // An image that has no sprite also holds -1, so the script cannot tell it from a slot that was
    // not found.
    return GetSlot(component, state, [](const GraphicProperties& g) { return g.spriteId; });
}

#undef KILN_GRAPHIC_OP

// Pushes the width and height of the component's own image, less its padding. The body pops
// nothing, so when it suspends there is no operand to put back before the instruction runs again.
const ScriptStatus* GetSpriteSize(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                  ScriptVMState& state)
{
    GraphicProperties* graphic = OwnGraphicOf(component.Get());
    if (graphic == nullptr)
        return PushInts(state, { 0, 0 });
    SpriteAtlas* atlas = state.runner != nullptr ? state.runner->Environment().InterfaceSprites() : nullptr;
    // Asks the atlas just when no entry is held yet and there is a sprite to ask for. The returned
    // value is dropped because the code below reads `atlasEntry` instead.
    if (!graphic->atlasEntry && graphic->spriteId != -1 && atlas != nullptr)
        (void)graphic->GetSprite(*atlas, component.Get());
    // Keeps its default value unless a placed slot is found below; the later comparison with an
    // empty rectangle relies on that.
    AtlasRect rect;
    int32_t inset = 0;
    const SpriteRef* entry = graphic->atlasEntry.Get();
    // Holding an entry is not enough: it must be placed, and its index must lie within the page's
    // slots before it is used. After the cast a negative index would be huge and fail the same
    // test.
    if (entry != nullptr && entry->IsPlaced() && size_t(entry->slot) < entry->page->slots.size()) {
        const SpriteAtlasSlot& slot = entry->page->slots[size_t(entry->slot)];
        rect = slot.rect;
        // The border lies on both sides, so it is subtracted twice at the end: a slot 36 wide with
        // an inset of 2 gives a width of 32.
        inset = slot.inset;
    }
    if (rect == AtlasRect {}) {
        // The image is still on its way: the instruction runs again on a later tick. Without an
        // atlas nothing would ever arrive, so the size stays 0, 0 instead of waiting for good.
        if (graphic->spriteId != -1 && atlas != nullptr)
            return ScriptStatuses::Suspend();
        return PushInts(state, { 0, 0 });
    }
    // The atlas keeps a padding border of `inset` pixels around the image.
    return PushInts(state, { rect.width - 2 * inset, rect.height - 2 * inset });
}

} // namespace ComponentOps

} // namespace hvn
