// The logged-in account as interface scripts read it: the values of the login reply, the
// session login's status codes and request flag, the member flag and the language. A value of a
// record that does not exist yet reads 0.

#include "login/LocalPlayerInfo.h"
#include "login/SessionLogin.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"

namespace hvn {

using script_op::PushIntResult;

namespace {

ScriptEnvironment& EnvironmentOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment() : ScriptEnvironment::Default();
}

// A value of the login reply; 0 before the first login.
template <int32_t (*Read)(const LocalPlayerInfo&)>
const ScriptStatus* LoginValue(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = EnvironmentOf(state).Client();
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    return PushIntResult(state, player != nullptr ? Read(*player) : 0);
}

int32_t Rights(const LocalPlayerInfo& p) { return p.rights; }
int32_t Value2(const LocalPlayerInfo& p) { return p.secondValue; }
int32_t Value2InRange(const LocalPlayerInfo& p) { return p.secondValue >= 5 && p.secondValue <= 9 ? 1 : 0; }
int32_t Value4(const LocalPlayerInfo& p) { return p.value24; }
int32_t NotFirstFlag(const LocalPlayerInfo& p) { return p.flag1 && !p.flag3 ? 1 : 0; }
int32_t RawLevels(const LocalPlayerInfo& p) { return p.flag5 ? 1 : 0; }
int32_t Value11(const LocalPlayerInfo& p) { return p.value10; }
int32_t Value12(const LocalPlayerInfo& p) { return p.value11; }
int32_t Value13(const LocalPlayerInfo& p) { return p.value5; }
int32_t Value14(const LocalPlayerInfo& p) { return p.value6; }
int32_t Value15(const LocalPlayerInfo& p) { return p.value12; }
int32_t Value17(const LocalPlayerInfo& p) { return p.value7; }
int32_t Value18(const LocalPlayerInfo& p) { return p.value8; }
int32_t Value19(const LocalPlayerInfo& p) { return p.value9; }
int32_t Value20(const LocalPlayerInfo& p) { return p.flag2 ? 1 : 0; }
int32_t Value22(const LocalPlayerInfo& p) { return p.value15; }
int32_t Value23(const LocalPlayerInfo& p) { return p.value14; }

// A status value of the session login; 0 without one.
template <int32_t (*Read)(const SessionLogin&)>
const ScriptStatus* SessionValue(KilnApp*, ScriptVMState& state)
{
    const SessionLogin* session = ScriptOp::LobbyOf(state).Session();
    return PushIntResult(state, session != nullptr ? Read(*session) : 0);
}

// The codes named after the client messages whose answers set them: A answers message 31, B
// message 12, C message 71; D is the session login's own result.
int32_t CodeA(const SessionLogin& s) { return s.status.statusB; }
int32_t CodeB(const SessionLogin& s) { return s.status.statusC; }
int32_t CodeC(const SessionLogin& s) { return s.status.statusA; }
int32_t CodeD(const SessionLogin& s) { return s.Reply(); }
int32_t RequestFlag(const SessionLogin& s) { return s.status.requestFlag ? 1 : 0; }

const ScriptStatus* AccountFirstFlag(KilnApp*, ScriptVMState& state)
{
    const ScriptLobbyState& lobby = ScriptOp::LobbyOf(state);
    return PushIntResult(state, lobby.accountFirstFlag && lobby.accountFirstFlag() ? 1 : 0);
}

const ScriptStatus* AccountMemberFlag(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, EnvironmentOf(state).IsMemberAccount() ? 1 : 0);
}

const ScriptStatus* LanguageId(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, EnvironmentOf(state).Language());
}

// clang-format off
constexpr ScriptOp::OpBinding kAccountQueriesBindings[] = {
    { 1, LoginValue<Rights> },          { 723, LoginValue<Value2> },
    { 1349, LoginValue<Value2InRange> }, { 428, LoginValue<Value4> },
    { 316, LoginValue<NotFirstFlag> },  { 1466, LoginValue<RawLevels> },
    { 1259, LoginValue<Value11> },      { 488, LoginValue<Value12> },
    { 1216, LoginValue<Value13> },      { 113, LoginValue<Value14> },
    { 1742, LoginValue<Value15> },      { 971, LoginValue<Value17> },
    { 972, LoginValue<Value18> },       { 1561, LoginValue<Value19> },
    { 1277, LoginValue<Value20> },      { 1300, LoginValue<Value22> },
    { 1589, LoginValue<Value23> },
    { 1739, SessionValue<CodeA> },      { 1214, SessionValue<CodeD> },
    { 874, SessionValue<CodeB> },       { 394, SessionValue<CodeC> },
    { 424, SessionValue<RequestFlag> },
    { 1597, AccountFirstFlag },         { 666, AccountMemberFlag },
    { 1338, LanguageId },
};
// clang-format on

} // namespace

namespace ScriptOp {

void RegisterAccountQueryOps(ScriptOpTable::Table& table) { BindOps(table, kAccountQueriesBindings); }

} // namespace ScriptOp

} // namespace hvn
