#pragma once

#include "script/components/ComponentOp.h"

#include <cstdint>

namespace hvn {

// The component operations, each reached through the frames of ComponentOp (the opcode table binds
// one opcode per form), and the plain handlers that choose or query components by id. Every
// operation pops all its operands before it looks at the component: a missing component, a type
// without the property or a slot that names nothing changes nothing, and a getter then pushes its
// not-applicable values, so the stack depth never depends on the component. Too few operands end
// the run with a script error. Main thread only.
namespace ComponentOps {

#define KILN_COMPONENT_OP(name)                                                                              \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp* app,     \
                             ScriptVMState& state)
#define KILN_HOOK_OP(name)                                                                                   \
    const ScriptStatus* name(const ComponentPtr& component, ComponentHooks* hooks, KilnApp* app,             \
                             ScriptVMState& state)
#define KILN_PLAIN_OP(name) const ScriptStatus* name(KilnApp* app, ScriptVMState& state)

// Sets the hook of an event type from the stacks: the signature text (object stack); with a
// trailing "Y", a count and that many ids (int stack), which become the id list of types 18 to 23
// (the first popped id last) and are dropped for other types; then the arguments and the script
// id (HookCall::PopFromStacks). A count of 0 or less, or no "Y", keeps the list. Without a hook
// block (no component) everything is popped and nothing kept.
const ScriptStatus* SetHookFromStack(ComponentHooks* hooks, uint8_t eventType, ScriptVMState& state);

// The hook setter of one event type.
template <uint8_t EventType>
KILN_HOOK_OP(SetHook)
{
    (void)component;
    (void)app;
    return SetHookFromStack(hooks, EventType, state);
}

// Choosing and querying components.
KILN_PLAIN_OP(MakeComponentActive);
// The component of an option-menu entry (group, index): the component itself for child index -1,
// else its dynamic child; 0 for a missing entry or one that names no component.
KILN_PLAIN_OP(MakeMenuEntryActive);
// Pops component id and child id: the dynamic child becomes the chosen active component (1), the
// record is emptied when it is absent or left while it is pending (0); child ids above 64255,
// compared unsigned, push 0 and change nothing.
KILN_PLAIN_OP(MakeChildActive);
// The component that holds the keyboard focus, when its interface is loaded.
KILN_PLAIN_OP(MakeFocusedComponentActive);
KILN_PLAIN_OP(ComponentName);
KILN_PLAIN_OP(InterfaceName);
KILN_PLAIN_OP(ComponentValueZ);

// Skins and colours. The skin operations read the interface store's skins (with the parent chain);
// a skin id without a skin is a script error.
KILN_PLAIN_OP(SkinHasKey);
KILN_PLAIN_OP(SkinValue);
// The outer size of a list of `count` entries drawn with a skin: its entry height and the edges
// of its body sprite. A missing or zero entry height is a script error.
KILN_PLAIN_OP(SkinListSize);
// The palette colour of a 16-bit HSL value (its low 16 bits).
KILN_PLAIN_OP(HslToRgb);

// Text properties; the Slot forms pop a text slot first (only slot 0 exists).
KILN_COMPONENT_OP(GetTextShadowSlot);
KILN_COMPONENT_OP(SetTextShadowSlot);
KILN_COMPONENT_OP(GetTextLayoutSlot);
KILN_COMPONENT_OP(SetTextLayoutSlot);
KILN_COMPONENT_OP(GetTextOpacitySlot);
KILN_COMPONENT_OP(SetTextOpacitySlot);
KILN_COMPONENT_OP(GetTextColourSlot);
KILN_COMPONENT_OP(SetTextColourSlot);
KILN_COMPONENT_OP(GetTextMaxLinesSlot);
KILN_COMPONENT_OP(SetTextMaxLinesSlot);
KILN_COMPONENT_OP(GetTextFontSlot);
KILN_COMPONENT_OP(SetTextFontSlot);
KILN_COMPONENT_OP(GetTextFlagSlot);
KILN_COMPONENT_OP(SetTextFlagSlot);
KILN_COMPONENT_OP(SetTextMaxLines);
KILN_COMPONENT_OP(SetTextShadow);
KILN_COMPONENT_OP(SetTextLayout);
KILN_COMPONENT_OP(GetTextFont);

// Graphic properties of the component's own image.
KILN_COMPONENT_OP(SetGraphicOutline);
KILN_COMPONENT_OP(SetGraphicRotation);
KILN_COMPONENT_OP(SetGraphicShadowColour);
KILN_COMPONENT_OP(SetGraphicKeyBit);
KILN_COMPONENT_OP(SetGraphicTiled);
KILN_COMPONENT_OP(SetGraphicOrientation2);
KILN_COMPONENT_OP(SetGraphicOrientation1);
KILN_COMPONENT_OP(GetGraphicRotation);
KILN_COMPONENT_OP(GetGraphicSprite);
// Graphic properties through a graphic slot.
KILN_COMPONENT_OP(GetSlotEdges);
KILN_COMPONENT_OP(SetSlotEdges);
KILN_COMPONENT_OP(GetSlotRotation);
KILN_COMPONENT_OP(SetSlotRotation);
KILN_COMPONENT_OP(GetSlotTiled);
KILN_COMPONENT_OP(SetSlotTiled);
KILN_COMPONENT_OP(GetSlotShadowColour);
KILN_COMPONENT_OP(SetSlotShadowColour);
KILN_COMPONENT_OP(GetSlotOutline);
KILN_COMPONENT_OP(SetSlotOutline);
KILN_COMPONENT_OP(GetSlotBit4);
KILN_COMPONENT_OP(SetSlotBit4);
KILN_COMPONENT_OP(GetSlotOpacity);
KILN_COMPONENT_OP(SetSlotOpacity);
KILN_COMPONENT_OP(GetSlotColour);
KILN_COMPONENT_OP(SetSlotColour);
KILN_COMPONENT_OP(GetSlotOrientation);
KILN_COMPONENT_OP(SetSlotOrientation);
KILN_COMPONENT_OP(GetSlotSprite);

// Model components (type 6): getters push 0 and setters change nothing on any other type, except
// the model file id getter (-1) and the lighting operations, which act on the lighting shared by
// all model components whatever the component. The source, item, view and animation setters
// record their change kinds for a recordable component; the customisation setters make the
// component's copy of its definition's model set on first use and raise a script error, writing
// nothing, for a slot, part or pair outside the record's arrays, slot maps or 256 entries.
KILN_COMPONENT_OP(GetModelAngleX);
KILN_COMPONENT_OP(GetModelAngleY);
KILN_COMPONENT_OP(GetModelAngleZ);
KILN_COMPONENT_OP(GetModelZoom);
KILN_COMPONENT_OP(GetModelViewOffsetX);
KILN_COMPONENT_OP(GetModelViewOffsetY);
KILN_COMPONENT_OP(SetModelOffsets);
KILN_COMPONENT_OP(SetModelOrthographic);
KILN_COMPONENT_OP(SetModelViewValues);
KILN_COMPONENT_OP(GetModelFileId);
KILN_COMPONENT_OP(ResetModelLighting);
KILN_COMPONENT_OP(SetModelLighting);
KILN_COMPONENT_OP(SetModelFile);
KILN_COMPONENT_OP(SetModelLocalPlayer);
KILN_COMPONENT_OP(SetModelPlayer);
KILN_COMPONENT_OP(SetModelLocalPlayerLook);
KILN_COMPONENT_OP(SetModelSecondarySet);
KILN_COMPONENT_OP(SetModelPrimarySet);
// The item operations (item id, count): the model's view is taken from the item; a graphic gets
// the appearance flag and its count mode.
KILN_COMPONENT_OP(SetItemShownWithSet);
KILN_COMPONENT_OP(SetItemShownWithSetNoCount);
KILN_COMPONENT_OP(SetItemShownWithSetStackCount);
KILN_COMPONENT_OP(SetItemShown);
KILN_COMPONENT_OP(SetItemShownNoCount);
KILN_COMPONENT_OP(SetItemShownStackCount);
KILN_COMPONENT_OP(SetModelView);
KILN_COMPONENT_OP(SetModelZoom);
KILN_COMPONENT_OP(SetModelAnimation);
KILN_COMPONENT_OP(SetModelRecolour);
KILN_COMPONENT_OP(SetModelRetexture);
KILN_COMPONENT_OP(SetCustomValueA);
KILN_COMPONENT_OP(SetCustomValueB);
KILN_COMPONENT_OP(SetPrimaryPairP);
KILN_COMPONENT_OP(SetPrimaryPairQ);
KILN_COMPONENT_OP(SetSecondaryPairP);
KILN_COMPONENT_OP(SetSecondaryPairQ);
KILN_COMPONENT_OP(SetPrimaryModelSlot);
KILN_COMPONENT_OP(SetSecondaryModelSlot);
KILN_COMPONENT_OP(SetSecondaryModelSlotPlaced);

// Common component properties.
KILN_COMPONENT_OP(GetX);
KILN_COMPONENT_OP(GetY);
KILN_COMPONENT_OP(GetWidth);
KILN_COMPONENT_OP(GetHeight);
KILN_COMPONENT_OP(GetColour);
KILN_COMPONENT_OP(GetTransparency);
KILN_COMPONENT_OP(SetTransparency);
KILN_COMPONENT_OP(SetWindowMargin);
KILN_COMPONENT_OP(SetOpaque);
KILN_COMPONENT_OP(SetSpareFlag);
KILN_COMPONENT_OP(SetHoverCursor);
KILN_COMPONENT_OP(SetTargetModeCursor);
KILN_COMPONENT_OP(SetTargetOptionCursor);
KILN_COMPONENT_OP(GetEnabled);
KILN_COMPONENT_OP(SetEnabled);
KILN_COMPONENT_OP(GetSkinId);
KILN_COMPONENT_OP(SetSkinId);
KILN_COMPONENT_OP(GetItemId);
KILN_COMPONENT_OP(GetItemCount);
KILN_COMPONENT_OP(SetDragDeadZone);
KILN_COMPONENT_OP(SetDragDelay);
KILN_COMPONENT_OP(SetDragRenderMode);
KILN_COMPONENT_OP(SetScrollThresholdX);
KILN_COMPONENT_OP(SetScrollThresholdY);
KILN_COMPONENT_OP(ClearScrollAxes);
KILN_COMPONENT_OP(AddScrollAxes);
KILN_COMPONENT_OP(SetScrollAxes);
KILN_COMPONENT_OP(SetScrollDecay);
KILN_COMPONENT_OP(SetScrollStopExponent);
KILN_COMPONENT_OP(ClearGestureAxes);
KILN_COMPONENT_OP(AddGestureAxes);
KILN_COMPONENT_OP(SetGestureAxes);
KILN_COMPONENT_OP(SetGestureStep);
KILN_COMPONENT_OP(SetLineWidth);
KILN_COMPONENT_OP(SetLineMirrored);
KILN_COMPONENT_OP(SetRectangleFilled);
// The uid of what the component hangs from (its parent, or for a root the component its
// interface is open in); -1 when there is none.
KILN_COMPONENT_OP(GetLinkTarget);
// The pixel size of the component's image (width, then height); suspends while it is loading,
// and answers 0, 0 when there is no atlas to load it.
KILN_COMPONENT_OP(GetSpriteSize);

// Recorded setters: besides the property they touch the property's change in the application's
// change index (when the component is recordable), which holds a server value back for a while.
KILN_COMPONENT_OP(SetRecordedFont);
KILN_COMPONENT_OP(SetRecordedTextFlag);
KILN_COMPONENT_OP(SetRecordedSecondTextFlag);
KILN_COMPONENT_OP(SetRecordedSprite);
KILN_COMPONENT_OP(SetRecordedSlotSprite);
KILN_COMPONENT_OP(SetRecordedGraphicBit4);
KILN_COMPONENT_OP(SetRecordedColour);

// The component's subject (the name sent with its operations, and where it came from): a friend,
// a group member or group name, a member of the member list selected into subject slot 4, a
// joined channel member, or none. An index outside its list, or a source that is absent, leaves
// the subject as it was.
KILN_COMPONENT_OP(SetFriendSubject);
KILN_COMPONENT_OP(SetGroupSubject);
KILN_COMPONENT_OP(SetSelectedMemberSubject);
KILN_COMPONENT_OP(SetChannelMemberSubject);
KILN_COMPONENT_OP(ClearSubject);
// The target verb and the target name; the option texts emptied.
KILN_COMPONENT_OP(SetTargetVerb);
KILN_COMPONENT_OP(SetTargetName);
KILN_COMPONENT_OP(ClearOptionTexts);
// Detaches the component's hook table and destroys it with every hook and list in it.
KILN_HOOK_OP(RemoveHookTable);

#undef KILN_COMPONENT_OP
#undef KILN_HOOK_OP
#undef KILN_PLAIN_OP

} // namespace ComponentOps

} // namespace hvn
