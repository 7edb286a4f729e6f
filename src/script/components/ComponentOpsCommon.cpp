/*
 * Script instructions that read or write one property of the component they are given, taking
 * operands from the VM state and pushing results back to it. Most are a small lambda handed to Get
 * or Set, which do the stack work and the null check, so a lambda can use its component without
 * testing it. A setter pops its operands before it looks at the component, so a missing component
 * still leaves the stack balanced for the next instruction. Values are mostly stored through
 * narrowing casts that keep just the low bits. The link target lookup at the end goes through the
 * runner's interface store instead.
 */
#include "script/components/ComponentOpSupport.h"
#include "script/components/ComponentOps.h"
#include "script/ScriptRunner.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentServices.h"
#include "ui/InterfaceStore.h"

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

// Every common getter and setter acts on any component; a missing one is left alone and a getter
// then pushes `fallback`.
template <typename Read>
const ScriptStatus* Get(const ComponentPtr& component, ScriptVMState& state, int32_t fallback, Read read)
{
    return PushIntResult(state, component ? read(*component) : fallback);
}

// Pops one value and hands it to `write`. A failed pop raises before anything is written; a
// missing component merely consumes the operand.
template <typename Write>
const ScriptStatus* Set(const ComponentPtr& component, ScriptVMState& state, Write write)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (component)
        write(*component, v[0]);
    return ScriptStatuses::Ok();
}

// The item a component shows: a graphic's item, -1 for every other component.
int32_t ItemIdOf(Component& component)
{
    // The type number is tested first, so the cast runs for type 5 alone. The null test after it
    // covers an object whose class does not match its number.
    if (component.type != 5)
        return -1;
    auto* graphic = dynamic_cast<GraphicComponent*>(&component);
    return graphic != nullptr ? graphic->GetItemId() : -1;
}

} // namespace

// Gives the instructions below one shared signature. The interface and the app stay unnamed
// because none of these bodies uses them.
#define KILN_COMMON_OP(name)                                                                                 \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)

// Reads `computedX`, which is a different field from the `x` that SetPosition stores, so a script
// need not get back the number it set.
KILN_COMMON_OP(GetX)
{
    return Get(component, state, -1, [](Component& c) { return c.computedX; });
}

KILN_COMMON_OP(GetY)
{
    return Get(component, state, -1, [](Component& c) { return c.computedY; });
}

KILN_COMMON_OP(GetWidth)
{
    return Get(component, state, -1, [](Component& c) { return c.computedWidth; });
}

KILN_COMMON_OP(GetHeight)
{
    return Get(component, state, -1, [](Component& c) { return c.computedHeight; });
}

KILN_COMMON_OP(GetColour)
{
    return Get(component, state, -1, [](Component& c) { return int32_t(c.colour); });
}

// Transparency is the inverse of alpha: alpha 255 reads as 0, alpha 55 as 200.
KILN_COMMON_OP(GetTransparency)
{
    return Get(component, state, -1, [](Component& c) { return 255 - int32_t(c.alpha); });
}

KILN_COMMON_OP(SetTransparency)
{
    // The inverse of the getter: 100 stores alpha 155. The cast keeps eight bits, so 256 gives -1
    // and is stored as 255.
    return Set(component, state, [](Component& c, int32_t v) { c.alpha = uint8_t(255 - v); });
}

KILN_COMMON_OP(SetWindowMargin)
{
    // Exactly 1 switches the flag on; 2 or -1 switch it off, like 0. The other flag setters here
    // compare in the same way.
    return Set(component, state, [](Component& c, int32_t v) { c.windowMargin = v == 1 ? 1 : 0; });
}

KILN_COMMON_OP(SetOpaque)
{
    return Set(component, state, [](Component& c, int32_t v) { c.opaque = v == 1 ? 1 : 0; });
}

KILN_COMMON_OP(SetSpareFlag)
{
    return Set(component, state, [](Component& c, int32_t v) { c.flag2 = v == 1 ? 1 : 0; });
}

KILN_COMMON_OP(SetHoverCursor)
{
    return Set(component, state, [](Component& c, int32_t v) { c.hoverCursor = uint16_t(v); });
}

KILN_COMMON_OP(SetTargetModeCursor)
{
    // Deepest first: the target value, then the cursor.
    int32_t v[2];
    // Both operands leave the stack in one call, whether or not there is a component to receive
    // them.
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (component) {
        component->targetModeValue = uint16_t(v[0]);
        component->targetModeCursor = uint16_t(v[1]);
    }
    return ScriptStatuses::Ok();
}

KILN_COMMON_OP(SetTargetOptionCursor)
{
    // The cast is signed, so -1 stays -1, whereas the unsigned cast for the hover cursor turns -1
    // into 65535.
    return Set(component, state, [](Component& c, int32_t v) { c.targetOptionCursor = int16_t(v); });
}

KILN_COMMON_OP(GetEnabled)
{
    // The fallback is 0 rather than -1, so a missing component reads as not enabled.
    return Get(component, state, 0, [](Component& c) { return int32_t(c.interactive != 0 ? 1 : 0); });
}

KILN_COMMON_OP(SetEnabled)
{
    // Goes through SetInteractive instead of assigning `interactive`, the field that GetEnabled
    // reads.
    return Set(component, state, [](Component& c, int32_t v) { c.SetInteractive(v == 1); });
}

KILN_COMMON_OP(GetSkinId)
{
    return Get(component, state, -1, [](Component& c) { return c.skinId; });
}

KILN_COMMON_OP(SetSkinId)
{
    return Set(component, state, [](Component& c, int32_t v) {
        // ApplySkin takes no argument, so the new id has to be in place before the call.
        c.skinId = v;
        c.ApplySkin();
    });
}

KILN_COMMON_OP(GetItemId)
{
    return Get(component, state, -1, [](Component& c) { return ItemIdOf(c); });
}

KILN_COMMON_OP(GetItemCount)
{
    return Get(component, state, 0, [](Component& c) {
        // Any id other than -1 means ItemIdOf has already cast the component to GraphicComponent
        // with success, which is what makes the static_cast below valid. Keep this test ahead of
        // it.
        if (ItemIdOf(c) == -1)
            return 0;
        return static_cast<GraphicComponent&>(c).GetItemCount();
    });
}

KILN_COMMON_OP(SetDragDeadZone)
{
    return Set(component, state, [](Component& c, int32_t v) { c.dragDeadZone = uint8_t(v); });
}

KILN_COMMON_OP(SetDragDelay)
{
    return Set(component, state, [](Component& c, int32_t v) { c.dragDelay = uint8_t(v); });
}

KILN_COMMON_OP(SetDragRenderMode)
{
    return Set(component, state, [](Component& c, int32_t v) {
        // A mode outside 0 to 3 is ignored and the previous one stays, unlike the neighbouring
        // setters, which truncate whatever they get.
        if (v >= 0 && v <= 3)
            c.dragRenderMode = uint8_t(v);
    });
}

KILN_COMMON_OP(SetScrollThresholdX)
{
    return Set(component, state, [](Component& c, int32_t v) { c.scrollThresholdX = uint8_t(v); });
}

KILN_COMMON_OP(SetScrollThresholdY)
{
    return Set(component, state, [](Component& c, int32_t v) { c.scrollThresholdY = uint8_t(v); });
}

KILN_COMMON_OP(ClearScrollAxes)
{
    // The operand is a mask of bits to remove: axes 3 with operand 1 leaves 2. Bits not named in
    // the mask keep their state.
    return Set(component, state, [](Component& c, int32_t v) { c.scrollAxes = uint8_t(c.scrollAxes & ~v); });
}

KILN_COMMON_OP(AddScrollAxes)
{
    // Merges the mask into what is set: axes 1 with operand 2 gives 3.
    return Set(component, state, [](Component& c, int32_t v) { c.scrollAxes = uint8_t(c.scrollAxes | v); });
}

KILN_COMMON_OP(SetScrollAxes)
{
    // Replaces the whole mask, so bits missing from the operand are cleared.
    return Set(component, state, [](Component& c, int32_t v) { c.scrollAxes = uint8_t(v); });
}

KILN_COMMON_OP(SetScrollDecay)
{
    return Set(component, state, [](Component& c, int32_t v) { c.scrollDecay = uint8_t(v); });
}

KILN_COMMON_OP(SetScrollStopExponent)
{
    return Set(component, state, [](Component& c, int32_t v) { c.scrollStopExponent = uint8_t(v); });
}

KILN_COMMON_OP(ClearGestureAxes)
{
    // The gesture instructions use the same clear, add and replace arithmetic as the scroll ones,
    // on a separate mask.
    return Set(component, state, [](Component& c, int32_t v) { c.gestureAxes = uint8_t(c.gestureAxes & ~v); });
}

KILN_COMMON_OP(AddGestureAxes)
{
    return Set(component, state, [](Component& c, int32_t v) { c.gestureAxes = uint8_t(c.gestureAxes | v); });
}

KILN_COMMON_OP(SetGestureAxes)
{
    return Set(component, state, [](Component& c, int32_t v) { c.gestureAxes = uint8_t(v); });
}

KILN_COMMON_OP(SetGestureStep)
{
    return Set(component, state, [](Component& c, int32_t v) { c.gestureStep = uint8_t(v); });
}

KILN_COMMON_OP(SetLineWidth)
{
    return Set(component, state, [](Component& c, int32_t v) {
        // Type and class must both match a line; for another component the operand is consumed and
        // nothing changes.
        if (auto* line = c.type == 9 ? dynamic_cast<LineComponent*>(&c) : nullptr)
            line->lineWidth = uint8_t(v);
    });
}

KILN_COMMON_OP(SetLineMirrored)
{
    return Set(component, state, [](Component& c, int32_t v) {
        if (auto* line = c.type == 9 ? dynamic_cast<LineComponent*>(&c) : nullptr)
            line->mirrored = v == 1;
    });
}

KILN_COMMON_OP(SetRectangleFilled)
{
    return Set(component, state, [](Component& c, int32_t v) {
        if (auto* rectangle = c.type == 3 ? dynamic_cast<RectangleComponent*>(&c) : nullptr)
            rectangle->filled = v == 1;
    });
}

#undef KILN_COMMON_OP

const ScriptStatus* GetLinkTarget(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                  ScriptVMState& state)
{
    // The interface manager knows which component an interface is open in; without one nothing
    // is found.
    InterfaceStore* store = state.runner != nullptr ? state.runner->Interfaces() : nullptr;
    // The runner, the store and the services may each be null. A gap in that chain ends in -1
    // being pushed, not in an error.
    ComponentServices* services = store != nullptr ? store->Services() : nullptr;
    const ComponentPtr target =
        component && services != nullptr ? services->ResolveLinkTarget(*component) : ComponentPtr();
    // A target whose index is unset is reported as -1 too, exactly like a lookup that found
    // nothing.
    if (!target || target->componentIndex == Component::kUnset)
        return PushIntResult(state, -1);
    return PushIntResult(state, target->Uid());
}

} // namespace hvn::ComponentOps
