#pragma once

#include "script/ScriptOpSupport.h"
#include "script/components/ComponentOp.h"
#include "ui/Forward.h"

#include <cstdint>

// Shared pieces of the component operations' sources.
namespace hvn::component_op {

using script_op::PopInts;
using script_op::PushIntResult;

// Pushes N ints in order (the last ends on top): Ok, or a script error when the stack is full.
template <size_t N>
const ScriptStatus* PushInts(ScriptVMState& state, const int32_t (&v)[N])
{
    if (state.intCount + N > ScriptVMState::kStackSize)
        return ScriptError::Raise();
    for (int32_t value : v)
        (void)state.PushInt(value);
    return ScriptStatuses::Ok();
}

// The text block of the types that show a text (4, 10, 12, 13, 16); null for every other type or
// an empty reference.
[[nodiscard]] TextProperties* TextBlockOf(Component* component);
// The component's own image block (types 5, 10, 12, 13); null for other types.
[[nodiscard]] GraphicProperties* OwnGraphicOf(Component* component);

// Kinds of the change index's records that script changes touch.
namespace ChangeKind {
inline constexpr int32_t kBaseColour = 6;
inline constexpr int32_t kSprite = 13;
inline constexpr int32_t kFont = 15;
inline constexpr int32_t kTextFlag = 19;
inline constexpr int32_t kGraphicBit4 = 20;
inline constexpr int32_t kSecondTextFlag = 21;
} // namespace ChangeKind

// A change a script makes is recorded only for a static component of an interface that was not
// first loaded by a by-id operation: such interfaces are the script's own, and the server never
// sends values for them.
[[nodiscard]] bool IsRecordable(const ComponentPtr& component, const InterfacePtr& interface);
// Touches the change of (kind, the component's key, slot) in the runner's change index when the
// component is recordable; nothing without an index. Recorded also when the value did not change.
void RecordChange(const ComponentPtr& component, const InterfacePtr& interface, ScriptVMState& state, int32_t kind,
                  int32_t slot = 0);

} // namespace hvn::component_op

namespace hvn {

// The image blocks a slot number reaches: slot 0 the component's own image (types 5, 10, 12,
// 13), slots 1 to 3 the button, header and body images of a list (type 16); null otherwise.
namespace GraphicSlot {
[[nodiscard]] GraphicProperties* Find(Component* component, int32_t slot);
} // namespace GraphicSlot

} // namespace hvn
