// The local player's entity (heading, counter, description value, body type), the phrase search
// and the text patterns, and the account, client-parameter, tick and stat values the lobby
// interfaces show. A value whose record does not exist reads its neutral value.

#include "core/HeadingTurn.h"
#include "definitions/NameSearch.h"
#include "login/ClientParams.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "vars/StatTable.h"

#include <cmath>
#include <numbers>

namespace hvn {

using script_op::PopTextCopy;
using script_op::PushIntResult;
using script_op::PushTextResult;

void TextPatternList::Add(const String& text)
{
    m_texts.push_back(text);
    if (text.Length() > 0)
        m_firstBytes[uint8_t(text.CStr()[0])] = true;
    if (int32_t(text.Length()) < m_shortest)
        m_shortest = int32_t(text.Length());
}

void TextPatternList::Clear()
{
    m_texts.clear();
    for (bool& b : m_firstBytes)
        b = false;
    m_shortest = INT_MAX;
}

namespace ScriptOp {

// A finished turn keeps its final orientation, so the shown orientation is read either way: a
// player standing still after turning east reads east, not the forward axis.
int32_t EntityYawFine(const ScriptPlayerEntity& entity)
{
    constexpr double kTurn = 2.0 * std::numbers::pi;
    double heading = std::fmod(double(HeadingTurn::HeadingOf(entity.orientation)), kTurn);
    if (heading < 0.0)
        heading += kTurn;
    const double units = heading * 2607.5945;
    // A heading a rounding step below a whole turn would read as the whole turn itself.
    return units >= 0.0 && units < 16384.0 ? int32_t(units) : 0;
}

} // namespace ScriptOp

namespace {

ScriptEnvironment& PlayerEnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment() : ScriptEnvironment::Default();
}

const LocalPlayerInfo* LobbyLocalPlayer(const ScriptVMState& state)
{
    const ScriptClientState& client = PlayerEnvironmentOf(state).Client();
    return client.localPlayer ? client.localPlayer() : nullptr;
}

const ScriptPlayerEntity* Entity(const ScriptVMState& state) { return ScriptOp::LobbyOf(state).PlayerEntity(); }

// 419 and 1320: the heading in 2048 and 16384 units per turn; 0 without a record or an entity.
template <int Shift>
const ScriptStatus* PlayerYaw(KilnApp*, ScriptVMState& state)
{
    const ScriptPlayerEntity* entity = LobbyLocalPlayer(state) != nullptr ? Entity(state) : nullptr;
    return PushIntResult(state, entity != nullptr ? ScriptOp::EntityYawFine(*entity) >> Shift : 0);
}

// 1355: waits for the player record. The record keeps no description value of its own, so
// without an entity the value reads as that of an entity without a description record.
const ScriptStatus* PlayerEntityValue(KilnApp*, ScriptVMState& state)
{
    if (LobbyLocalPlayer(state) == nullptr)
        return ScriptStatuses::Suspend();
    const ScriptPlayerEntity* entity = Entity(state);
    return PushIntResult(state, entity != nullptr && entity->hasDescription ? entity->descriptionValue : -1);
}

// 1401: waits for the player record and its entity.
const ScriptStatus* PlayerEntityCounter(KilnApp*, ScriptVMState& state)
{
    const ScriptPlayerEntity* entity = LobbyLocalPlayer(state) != nullptr ? Entity(state) : nullptr;
    if (entity == nullptr)
        return ScriptStatuses::Suspend();
    return PushIntResult(state, entity->counter);
}

// 962: b for body type 1, else a; the entity's appearance decides when there is an entity,
// else the login reply's fifth value.
const ScriptStatus* TextByBodyType(KilnApp*, ScriptVMState& state)
{
    String b;
    String a;
    if (!PopTextCopy(state, b) || !PopTextCopy(state, a))
        return ScriptError::Raise();
    const LocalPlayerInfo* player = LobbyLocalPlayer(state);
    int32_t bodyType = 0;
    if (player != nullptr) {
        const ScriptPlayerEntity* entity = Entity(state);
        if (entity != nullptr)
            bodyType = entity->hasAppearance ? entity->bodyType : 0;
        else
            bodyType = player->value16;
    }
    return PushTextResult(state, bodyType == 1 ? b : a);
}

// 1223: the phrase search over the names of one source (flag 1: the second); -1 without one.
const ScriptStatus* SearchPhrases(KilnApp*, ScriptVMState& state)
{
    int32_t flag = 0;
    String text;
    if (!state.PopInt(flag) || !PopTextCopy(state, text))
        return ScriptError::Raise();
    NameSearch* search = ScriptOp::LobbyOf(state).PhraseSearch();
    return PushIntResult(state, search != nullptr ? search->Find(text.CStr(), flag == 1) : -1);
}

const ScriptStatus* ClearTextPatterns(KilnApp*, ScriptVMState& state)
{
    ScriptOp::LobbyOf(state).textPatterns.Clear();
    return ScriptStatuses::Ok();
}

const ScriptStatus* AccountFlags(KilnApp*, ScriptVMState& state)
{
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    return PushIntResult(state, lobby.accountFlags ? lobby.accountFlags() : 0);
}

int32_t IntParam(const ScriptVMState& state, int id)
{
    const ClientParams* params = ScriptOp::LobbyOf(state).Params();
    return params != nullptr ? params->GetInt(id) : 0;
}

template <int Id>
const ScriptStatus* ClientParamInt(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, IntParam(state, Id));
}

const ScriptStatus* ClientParam17(KilnApp*, ScriptVMState& state)
{
    const ClientParams* params = ScriptOp::LobbyOf(state).Params();
    return PushIntResult(state, params != nullptr && params->GetFlag(17) ? 1 : 0);
}

// 970 and 1555: two parameters, the first pushed first.
template <int First, int Second>
const ScriptStatus* ClientParamPair(KilnApp*, ScriptVMState& state)
{
    if (!state.PushInt(IntParam(state, First)))
        return ScriptError::Raise();
    return PushIntResult(state, IntParam(state, Second));
}

const ScriptStatus* TickCount(KilnApp*, ScriptVMState& state)
{
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    return PushIntResult(state, lobby.tickCount ? lobby.tickCount() : 0);
}

// 746 and 233: the stat table's two summary values, the byte value and the signed word the
// server sets beside the stats.
const ScriptStatus* StatSummary1(KilnApp*, ScriptVMState& state)
{
    const StatTable* stats = PlayerEnvironmentOf(state).Stats();
    return PushIntResult(state, stats != nullptr ? stats->byteValue : 0);
}

const ScriptStatus* StatSummary2(KilnApp*, ScriptVMState& state)
{
    const StatTable* stats = PlayerEnvironmentOf(state).Stats();
    return PushIntResult(state, stats != nullptr ? stats->shortValue : 0);
}

const ScriptStatus* ExtraVarDomainPresent(KilnApp*, ScriptVMState& state)
{
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    return PushIntResult(state, lobby.extraVarDomainPresent && lobby.extraVarDomainPresent() ? 1 : 0);
}

// clang-format off
constexpr ScriptOp::OpBinding kLobbyPlayerBindings[] = {
    { 419, PlayerYaw<3> },                { 1320, PlayerYaw<0> },
    { 1355, PlayerEntityValue },          { 1401, PlayerEntityCounter },
    { 962, TextByBodyType },              { 1223, SearchPhrases },
    { 206, ClearTextPatterns },           { 447, AccountFlags },
    { 842, ClientParamInt<11> },          { 1068, ClientParam17 },
    { 970, ClientParamPair<34, 18> },     { 1555, ClientParamPair<52, 51> },
    { 387, TickCount },                   { 746, StatSummary1 },
    { 233, StatSummary2 },                { 1263, ExtraVarDomainPresent },
};
// clang-format on

} // namespace

namespace ScriptOp {

void RegisterLobbyPlayerOps(ScriptOpTable::Table& table) { BindOps(table, kLobbyPlayerBindings); }

} // namespace ScriptOp

} // namespace hvn
