// The run's subjects: selecting characters of the world and scenery of a tile into the subject
// slots, then reading their names, flags, values, screen rectangles and screen positions, and the
// identity of the active component.
//
// Every read of a slot ends the run with a script error when the slot holds nothing fitting: the
// scripts select first, and a script that does not must not read a stale or absent entity.

#include "core/WorldCoord.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "script/ScriptWorldCoords.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"

#include <algorithm>
#include <climits>

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

constexpr int32_t kCharacterOptionKind = 4;
constexpr int32_t kSubjectCharacterSlot = 1;
constexpr int32_t kSubjectScenerySlot = 2;
constexpr uint16_t kNoIndex = 0xFFFF;

ScriptEnvironment* SubjectEnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? &state.runner->Environment() : nullptr;
}

const ScriptStatus* HoldOrMiss(ScriptVMState& state, uint32_t slot, SharedPtr<ScriptSubject> subject)
{
    if (!subject)
        return PushIntResult(state, 0);
    state.Subject(slot).Hold(std::move(subject));
    return PushIntResult(state, 1);
}

// Slot 1 takes the character of that index when the world has one (1); otherwise the slot keeps
// what it held (0).
const ScriptStatus* SelectCharacterOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptEnvironment* environment = SubjectEnvironmentOf(state);
    return HoldOrMiss(state, kSubjectCharacterSlot,
                      environment != nullptr ? environment->CharacterSubject(v[0]) : SharedPtr<ScriptSubject>());
}

// The character the pointer is on: the option menu's hovered character option, read only while
// the list is closed (an open list's options are the list's, not the pointer's).
const ScriptStatus* SelectCharacterUnderMouseOp(KilnApp*, ScriptVMState& state)
{
    ScriptEnvironment* environment = SubjectEnvironmentOf(state);
    const MiniMenu* menu = environment != nullptr ? environment->Client().menu : nullptr;
    if (menu == nullptr || menu->IsOpen())
        return PushIntResult(state, 0);
    const ScriptClientState& client = environment->Client();
    const bool switched = client.menuRecordSwitch && client.menuRecordSwitch();
    const MenuEntryPtr& option = switched ? menu->TopEntry() : menu->DefaultEntry();
    if (!option || option->action == nullptr || option->action->kind != kCharacterOptionKind)
        return PushIntResult(state, 0);
    return HoldOrMiss(state, kSubjectCharacterSlot, environment->CharacterSubject(option->param1));
}

// The scenery object with that id on the packed tile into slot 2; a miss keeps the slot.
const ScriptStatus* SelectSceneryOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptEnvironment* environment = SubjectEnvironmentOf(state);
    const WorldCoord at = WorldCoord::Unpack(v[0]);
    return HoldOrMiss(state, kSubjectScenerySlot,
                      environment != nullptr ? environment->ScenerySubject(at.level, at.x, at.z, v[1])
                                             : SharedPtr<ScriptSubject>());
}

ScriptSubject* SubjectOfKind(ScriptVMState& state, uint32_t slot, int32_t kind)
{
    ScriptSubject* subject = state.Subject(slot).subject;
    if (subject == nullptr || !subject->IsSceneEntity() || subject->Kind() != kind)
        return nullptr;
    return subject;
}

ScriptSubject* NpcSubject(ScriptVMState& state)
{
    return SubjectOfKind(state, kSubjectCharacterSlot, ScriptSubject::kKindNpc);
}

const ScriptStatus* NpcNameOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = NpcSubject(state);
    String name;
    if (subject == nullptr || !subject->DefinitionName(name))
        return ScriptError::Raise();
    return social_op::PushText(state, name);
}

const ScriptStatus* CharacterDisplayTextOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(kSubjectCharacterSlot).subject;
    String text;
    if (subject == nullptr || !subject->IsSceneEntity() || !subject->DisplayText(text))
        return ScriptError::Raise();
    return social_op::PushText(state, text);
}

const ScriptStatus* SceneryNameOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(kSubjectScenerySlot).subject;
    String name;
    if (subject == nullptr || !subject->IsSceneEntity() || !subject->DefinitionName(name))
        return ScriptError::Raise();
    return social_op::PushText(state, name);
}

template <uint32_t Slot, int32_t Kind>
const ScriptStatus* SubjectSetFlagOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptSubject* subject = SubjectOfKind(state, Slot, Kind);
    if (subject == nullptr)
        return ScriptError::Raise();
    subject->SetScriptFlag(v[0] > 0);
    return ScriptStatuses::Ok();
}

// 0 for a subject of another kind; a script error only for an empty slot.
template <uint32_t Slot, int32_t Kind>
const ScriptStatus* ReadFlagOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(Slot).subject;
    if (subject == nullptr)
        return ScriptError::Raise();
    const bool fits = subject->IsSceneEntity() && subject->Kind() == Kind;
    return PushIntResult(state, fits && subject->ScriptFlag() ? 1 : 0);
}

// The rectangle of a world box's eight corners on the screen, valid only while every corner lies
// in front of the camera (a corner behind it has no place on the screen). The box is the
// rectangle's own: no margin is added around it.
std::array<int32_t, 5> ProjectBox(const ScreenProjectionView& view, const std::array<int32_t, 4>& viewport,
                                  const std::array<float, 6>& box)
{
    std::array<int32_t, 5> rect {};
    if (box[3] < box[0] || box[4] < box[1] || box[5] < box[2])
        return rect;
    int32_t left = INT32_MAX;
    int32_t top = INT32_MAX;
    int32_t right = INT32_MIN;
    int32_t bottom = INT32_MIN;
    for (unsigned corner = 0; corner < 8; ++corner) {
        const float x = box[(corner & 1) != 0 ? 3 : 0];
        const float y = box[(corner & 2) != 0 ? 4 : 1];
        const float z = box[(corner & 4) != 0 ? 5 : 2];
        const auto& m = view.columns;
        const float w = m[0][3] * x + m[2][3] * z + m[3][3] + m[1][3] * y;
        if (!(w > 0.0f))
            return {};
        const ScreenProjection p = ProjectToScreen(&view, viewport, x, y, z, 0);
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    return { 1, left, top, right, bottom };
}

template <uint32_t Slot>
const ScriptStatus* ScreenRectOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(Slot).subject;
    if (subject == nullptr || !subject->IsSceneEntity())
        return ScriptError::Raise();
    std::array<int32_t, 5> rect = subject->ScreenRect();
    std::array<float, 6> box {};
    if (rect[0] != 1 && subject->WorldBox(box)) {
        std::array<int32_t, 4> viewport {};
        ScriptEnvironment* environment = SubjectEnvironmentOf(state);
        const ScreenProjectionView* view = environment != nullptr ? environment->ProjectionView(viewport) : nullptr;
        rect = view != nullptr ? ProjectBox(*view, viewport, box) : std::array<int32_t, 5> {};
    }
    for (int32_t value : rect) {
        if (!state.PushInt(value))
            return ScriptError::Raise();
    }
    return ScriptStatuses::Ok();
}

// The subject's tile middle (its node's position plus half a tile on x and z) on the screen.
template <uint32_t Slot>
const ScriptStatus* ScreenPositionOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(Slot).subject;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (subject == nullptr || !subject->IsSceneEntity() || !subject->WorldPosition(x, y, z)) {
        int32_t h[1];
        (void)PopInts(state, h);
        return ScriptError::Raise();
    }
    std::array<int32_t, 4> viewport {};
    ScriptEnvironment* environment = SubjectEnvironmentOf(state);
    const ScreenProjectionView* view = environment != nullptr ? environment->ProjectionView(viewport) : nullptr;
    return PushScreenProjection(state, view, viewport, x + 256.0f, y, z + 256.0f);
}

template <uint32_t Slot>
const ScriptStatus* NodeValueOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.Subject(Slot).subject;
    if (subject == nullptr || !subject->IsSceneEntity())
        return ScriptError::Raise();
    return PushIntResult(state, subject->NodeValue());
}

enum class NpcField : uint8_t { A, HasRecord, RecordByte, D };

template <NpcField Field>
const ScriptStatus* NpcValueOp(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = NpcSubject(state);
    if (subject == nullptr)
        return ScriptError::Raise();
    const ScriptSubject::NpcValues values = subject->CharacterValues();
    if constexpr (Field == NpcField::A)
        return PushIntResult(state, values.a);
    else if constexpr (Field == NpcField::HasRecord)
        return PushIntResult(state, values.hasRecord ? 1 : 0);
    else if constexpr (Field == NpcField::RecordByte)
        return values.hasRecord ? PushIntResult(state, values.recordByte) : ScriptError::Raise();
    else
        return PushIntResult(state, values.d);
}

// Entry i of both lists: the first list's in the index's place, the second's on top.
const ScriptStatus* NpcListValuesOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ScriptSubject* subject = NpcSubject(state);
    if (subject == nullptr || v[0] < 0 || v[0] > 5)
        return ScriptError::Raise();
    const ScriptSubject::NpcValues values = subject->CharacterValues();
    if (!state.PushInt(values.first[size_t(v[0])]) || !state.PushInt(values.second[size_t(v[0])]))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

// The active component's uid (-1 for one without an index) and its dynamic child id.
const ScriptStatus* ActiveComponentIdOp(KilnApp*, ScriptVMState& state)
{
    const ComponentPtr& component = state.ChosenActive().component;
    if (!component)
        return ScriptError::Raise();
    if (component->componentIndex == kNoIndex)
        return PushIntResult(state, -1);
    return PushIntResult(state, int32_t(uint32_t(component->interfaceId) << 16 | component->componentIndex));
}

const ScriptStatus* ActiveComponentSubIdOp(KilnApp*, ScriptVMState& state)
{
    const ComponentPtr& component = state.ChosenActive().component;
    if (!component)
        return ScriptError::Raise();
    return PushIntResult(state, component->dynamicChildId == kNoIndex ? -1 : int32_t(component->dynamicChildId));
}

// clang-format off
constexpr ScriptOp::OpBinding kSubjectsBindings[] = {
    { 1421, SelectCharacterOp },        { 655, SelectCharacterUnderMouseOp }, { 334, SelectSceneryOp },
    { 1048, NpcNameOp },                { 362, CharacterDisplayTextOp },      { 686, SceneryNameOp },
    { 89, SubjectSetFlagOp<1, 1> },            { 525, SubjectSetFlagOp<2, 0> },
    { 585, ScreenRectOp<1> },           { 169, ScreenRectOp<2> },             { 1562, ScreenRectOp<3> },
    { 493, ScreenPositionOp<1> },       { 140, ScreenPositionOp<2> },         { 992, ScreenPositionOp<3> },
    { 609, ActiveComponentIdOp },       { 314, ActiveComponentSubIdOp },
    { 1188, NodeValueOp<1> },           { 1455, NodeValueOp<2> },             { 1011, NodeValueOp<3> },
    { 824, ReadFlagOp<2, 0> },          { 756, ReadFlagOp<1, 1> },
    { 213, NpcValueOp<NpcField::A> },   { 792, NpcValueOp<NpcField::HasRecord> },
    { 1227, NpcValueOp<NpcField::RecordByte> }, { 1126, NpcValueOp<NpcField::D> },
    { 497, NpcListValuesOp },
};
// clang-format on

} // namespace

void ScriptOp::RegisterSubjectOps(ScriptOpTable::Table& table)
{
    BindOps(table, kSubjectsBindings);
}

} // namespace hvn
