// Walking the result lists other operations fill (table search rows, item name search, phrase
// search), the game calendar and position arithmetic, the run's instruction count, the camera
// path limits, two lookups by id (a table row's table, an animation set's favourite standing
// animation), the overhead text filter switch, and what loading screens read of the scene's
// loader and the renderer's stepped work.

#include "definitions/AnimationSetDefinition.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/ItemDefinition.h"
#include "definitions/NameSearch.h"
#include "scene/Scene.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptLobbyState.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsResults.h"
#include "script/ScriptRenderSteps.h"
#include "script/ScriptRunner.h"
#include "world/WorldState.h"

#include <algorithm>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// Game day 0 began at 2002-02-27 00:00 UTC, 11745 days after 1970-01-01.
constexpr uint32_t kMinutesPerDay = 1440;
constexpr uint32_t kEpochMinutes = 11745u * kMinutesPerDay;
// The year the Gregorian century rule took over from the Julian one.
constexpr int32_t kLastJulianYear = 1581;

const ScriptStatus* SearchResultAtOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (state.runner == nullptr)
        return PushIntResult(state, -1);
    const ScriptResultSet& set = state.runner->ResultSet();
    // Compared unsigned, so a negative index is past the end too.
    if (uint32_t(v[0]) >= set.rows.size())
        return PushIntResult(state, -1);
    return PushIntResult(state, set.rows[uint32_t(v[0])]);
}

const ScriptStatus* NextSearchResultOp(KilnApp*, ScriptVMState& state)
{
    if (state.runner == nullptr)
        return PushIntResult(state, -1);
    ScriptResultSet& set = state.runner->ResultSet();
    if (set.cursor < 0 || size_t(set.cursor) >= set.rows.size())
        return PushIntResult(state, -1);
    return PushIntResult(state, set.rows[size_t(set.cursor++)]);
}

const ScriptStatus* ResetNameSearchCursorOp(KilnApp*, ScriptVMState& state)
{
    if (state.runner != nullptr)
        state.runner->ItemSearch().cursor = 0;
    return ScriptStatuses::Ok();
}

// An empty entry means the list no longer holds what the search found: it is dropped whole.
const ScriptStatus* NextNameSearchResultOp(KilnApp*, ScriptVMState& state)
{
    if (state.runner == nullptr)
        return PushIntResult(state, -1);
    ItemSearchResults& results = state.runner->ItemSearch();
    if (results.cursor < 0 || size_t(results.cursor) >= results.items.size())
        return PushIntResult(state, -1);
    const SharedRef<ItemDefinition>& item = results.items[size_t(results.cursor++)];
    if (!item) {
        results.items.clear();
        results.cursor = 0;
        return PushIntResult(state, -1);
    }
    return PushIntResult(state, item->Id());
}

const ScriptStatus* ResetPhraseSearchCursorOp(KilnApp*, ScriptVMState& state)
{
    if (NameSearch* search = ScriptOp::LobbyOf(state).PhraseSearch())
        search->SetCursor(0);
    return ScriptStatuses::Ok();
}

const ScriptStatus* NextPhraseSearchResultOp(KilnApp*, ScriptVMState& state)
{
    NameSearch* search = ScriptOp::LobbyOf(state).PhraseSearch();
    if (search == nullptr)
        return PushIntResult(state, -1);
    const int32_t cursor = search->Cursor();
    if (cursor < 0 || size_t(cursor) >= search->Results().size())
        return PushIntResult(state, -1);
    search->SetCursor(cursor + 1);
    return PushIntResult(state, search->Results()[size_t(cursor)]);
}

const ScriptStatus* DayToMinutesOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptOp::GameDayToMinutes(v[0]));
}

const ScriptStatus* IsLeapYearOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptOp::IsLeapYear(v[0]) ? 1 : 0);
}

const ScriptStatus* MovePositionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, ScriptOp::MovePackedPosition(v[0], v[1], v[2], v[3]));
}

const ScriptStatus* InstructionCountOp(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, state.runner != nullptr ? int32_t(state.runner->Counter()) : 0);
}

const ScriptStatus* CameraPathPointLimitOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldState* world = host != nullptr ? host->World() : nullptr;
    const CameraPathSet::Path* path = world != nullptr ? world->cameraPaths.Find(v[0]) : nullptr;
    return PushIntResult(state, path != nullptr ? path->pointLimit : 0);
}

// Table rows (type 41) and animation sets (type 32) read by id. Scripts ask only for loaded
// records: one that is not there, or a registry that is not ready, reads as 0.
constexpr uint32_t kTableRowType = 41;
constexpr uint32_t kAnimationSetType = 32;

// The row's table id, the record's 7-bit-group value; 0 when the row names no table.
const ScriptStatus* TableRowGroupValueOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const DataRowDefinition* row = FetchDefinition<DataRowDefinition>(state, kTableRowType, v[0]);
    return PushIntResult(state, row != nullptr && row->tableId != -1 ? row->tableId : 0);
}

// The standing animation of the greatest weight (the first of equal weights), or the plain
// standing animation when the set has no weighted list.
const ScriptStatus* WeightedDefinitionValueOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const AnimationSetDefinition* set = FetchDefinition<AnimationSetDefinition>(state, kAnimationSetType, v[0]);
    if (set == nullptr)
        return PushIntResult(state, 0);
    const size_t count = std::min(set->randomStandWeights.Size(), set->randomStandAnimations.Size());
    if (count == 0)
        return PushIntResult(state, set->standAnimation);
    size_t best = 0;
    for (size_t i = 1; i < count; ++i) {
        if (set->randomStandWeights[i] > set->randomStandWeights[best])
            best = i;
    }
    return PushIntResult(state, set->randomStandAnimations[best]);
}

const ScriptStatus* SetTextFilterEnabledOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptOp::LobbyOf(state).textPatterns.filterEnabled = v[0] != 0;
    return ScriptStatuses::Ok();
}

// 1 while the current scene holds a loader whose work is under way. Without a current scene
// (the manager's empty default) there is nothing loading.
const ScriptStatus* SceneLoaderBusyOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    const Scene* scene = host != nullptr ? host->CurrentScene() : nullptr;
    return PushIntResult(state, scene != nullptr && scene->IsLoaderBusy() ? 1 : 0);
}

ScriptRenderSteps* RenderStepsOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment().RenderSteps() : nullptr;
}

// Percent of the renderer's steps done, rounded down; 0 without steps or without a renderer.
const ScriptStatus* RenderStepProgressOp(KilnApp*, ScriptVMState& state)
{
    const ScriptRenderSteps* steps = RenderStepsOf(state);
    return PushIntResult(state, ScriptOp::RenderStepPercent(steps != nullptr ? steps->StepsDone() : 0,
                                                            steps != nullptr ? steps->StepCount() : 0));
}

// Only the value 1 switches the steps on; every other value switches them off.
const ScriptStatus* SetRenderStepFlagOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ScriptRenderSteps* steps = RenderStepsOf(state))
        steps->SetStepsEnabled(v[0] == 1);
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kResultBindings[] = {
    { 379, SearchResultAtOp },          { 899, NextSearchResultOp },
    { 1413, ResetNameSearchCursorOp },  { 299, NextNameSearchResultOp },
    { 557, ResetPhraseSearchCursorOp }, { 409, NextPhraseSearchResultOp },
    { 1087, DayToMinutesOp },           { 1422, IsLeapYearOp },
    { 480, MovePositionOp },            { 1560, InstructionCountOp },
    { 176, CameraPathPointLimitOp },    { 396, TableRowGroupValueOp },
    { 550, WeightedDefinitionValueOp }, { 1425, SetTextFilterEnabledOp },
    { 1339, SceneLoaderBusyOp },        { 1314, RenderStepProgressOp },
    { 393, SetRenderStepFlagOp },
};

} // namespace

namespace ScriptOp {

// 32-bit arithmetic taken modulo 2^32, as scripts expect, without signed overflow.
int32_t GameDayToMinutes(int32_t day) { return int32_t(uint32_t(day) * kMinutesPerDay + kEpochMinutes); }

bool IsLeapYear(int32_t year)
{
    if (year < 0)
        return (year & 3) == 3;
    if (year <= kLastJulianYear)
        return year % 4 == 0;
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t MovePackedPosition(int32_t position, int32_t dx, int32_t dlevel, int32_t dz)
{
    return int32_t(uint32_t(position) + (uint32_t(dx) << 14) + (uint32_t(dlevel) << 28) + uint32_t(dz));
}

int32_t RenderStepPercent(uint32_t done, uint32_t count)
{
    if (count == 0)
        return 0;
    // Wide enough that a counter near 2^32 does not wrap when scaled.
    return int32_t(uint64_t(done) * 100u / count);
}

void RegisterResultOps(ScriptOpTable::Table& table) { BindOps(table, kResultBindings); }

} // namespace ScriptOp

} // namespace hvn
