// The local player's skills and the server slot table, as the server last sent them.

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "vars/ServerSlotTable.h"
#include "vars/StatTable.h"

#include <algorithm>

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

enum class SkillRead : uint8_t { Experience, Level, CurrentLevel, CappedExperience, CappedLevel };

bool MembersWorld(const ScriptVMState& state)
{
    const ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    return player != nullptr && player->membersWorld && player->membersWorld();
}

// Pops a skill number and pushes the read; a number outside the table ends the run.
template <SkillRead Read>
const ScriptStatus* ReadSkill(KilnApp*, ScriptVMState& state)
{
    int32_t skill = 0;
    if (!state.PopInt(skill) || state.runner == nullptr)
        return ScriptError::Raise();
    const StatTable* skills = state.runner->Environment().Stats();
    if (skills == nullptr || uint32_t(skill) >= skills->Count())
        return ScriptError::Raise();
    const StatTableEntry& entry = (*skills)[size_t(skill)];
    if constexpr (Read == SkillRead::Experience)
        return PushIntResult(state, int32_t(entry.experience));
    if constexpr (Read == SkillRead::Level)
        return PushIntResult(state, entry.baseLevel);
    if constexpr (Read == SkillRead::CurrentLevel)
        return PushIntResult(state, entry.currentLevel);
    // Outside members' worlds (and before the first login) a skill with caps is held under them.
    const StatType* type = entry.type;
    const bool capped = !MembersWorld(state) && type != nullptr && type->capsPresent
        && type->experienceCap != StatType::kNoExperienceCap;
    if constexpr (Read == SkillRead::CappedExperience) {
        uint32_t experience = entry.experience;
        if (capped) {
            // The cap is kept in tenths; a whole-point skill compares with a tenth of it.
            const uint32_t cap = entry.tenths ? type->experienceCap : type->experienceCap / 10;
            experience = std::min(experience, cap);
        }
        return PushIntResult(state, int32_t(experience));
    }
    uint32_t level = uint32_t(entry.baseLevel);
    if (capped)
        level = std::min(level, uint32_t(type->levelCap));
    return PushIntResult(state, int32_t(level));
}

// Pops slot then row (row on top) and pushes read(slot); rows and slots outside the table end
// the run.
template <typename Read>
const ScriptStatus* ReadServerSlot(ScriptVMState& state, Read read)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t slot = v[0];
    const int32_t row = v[1];
    if (!ServerSlotTable::Contains(row, slot))
        return ScriptError::Raise();
    const ScriptPlayerState* player = ScriptOp::PlayerStateOf(state);
    const ServerSlotTable* table = player != nullptr && player->serverSlots ? player->serverSlots() : nullptr;
    // Without the application's table every slot reads as it does before the first message.
    static const ServerSlotTable kEmpty;
    return PushIntResult(state, read((table != nullptr ? *table : kEmpty).At(row, slot)));
}

#define KILN_SLOT_OP(name, expression)                                                                     \
    const ScriptStatus* name(KilnApp*, ScriptVMState& state)                                               \
    {                                                                                                      \
        return ReadServerSlot(state, [](const ServerSlot& s) { return int32_t(expression); });             \
    }
KILN_SLOT_OP(SlotIsEmpty, s.kind == 0)
KILN_SLOT_OP(SlotIsKind1, s.kind == 1)
KILN_SLOT_OP(SlotIsKind2, s.kind == 2)
KILN_SLOT_OP(SlotIsKind5, s.kind == 5)
KILN_SLOT_OP(SlotSubKind, s.subKind)
KILN_SLOT_OP(SlotId, s.id)
KILN_SLOT_OP(SlotValue1, s.value1)
KILN_SLOT_OP(SlotValue2, s.value2)
KILN_SLOT_OP(SlotValue3, s.value3)
KILN_SLOT_OP(SlotValue4, s.value4)
#undef KILN_SLOT_OP

// clang-format off
constexpr ScriptOp::OpBinding kSkillBindings[] = {
    { 1569, ReadSkill<SkillRead::Experience> },       { 1255, ReadSkill<SkillRead::Level> },
    { 1342, ReadSkill<SkillRead::CurrentLevel> },     { 1060, ReadSkill<SkillRead::CappedExperience> },
    { 70, ReadSkill<SkillRead::CappedLevel> },
    { 530, SlotIsEmpty },  { 1730, SlotIsKind1 }, { 1161, SlotIsKind2 }, { 434, SlotIsKind5 },
    { 707, SlotSubKind },  { 672, SlotId },       { 1301, SlotValue1 },  { 217, SlotValue2 },
    { 742, SlotValue3 },   { 296, SlotValue4 },
};
// clang-format on

} // namespace

void ScriptOp::RegisterSkillOps(ScriptOpTable::Table& table)
{
    BindOps(table, kSkillBindings);
}

} // namespace hvn
