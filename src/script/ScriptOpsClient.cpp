// The operations that report or nudge the client's own state: application mode and ids, the
// platform and memory, the login state machine's reply values, the mouse and held-input flags and
// the local player's index.

#include "login/LocalPlayerInfo.h"
#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "net/HttpRequest.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"
#include "vars/VarStore.h"

namespace hvn {

namespace {

using script_op::PushIntResult;

// Lets scripts read the running client's state and make a few small requests of it, through the
// ScriptClientState that ClientOf reaches by way of the runner. A typical operation reads one
// field or calls one hook, puts a fixed answer in place of an absent owner, and pushes an int.
// Login replies go through PushLoginValue and held-input bits through PushInputFlag, so the
// fallback is decided in one place. The mini-menu collect value and the long-press delay are
// file-wide, shared by scripts and the native accessors. ClientOf follows state.runner unchecked,
// so these operations need a state attached to a runner.
constexpr int32_t kModeLoginScreen = 10;
constexpr int32_t kModeGame = 30;
constexpr int32_t kOsKindLinux = 3;
constexpr int32_t kLoginConfirmState = 100;

int32_t g_miniMenuCollectValue = 0;
int32_t g_longPressDelayMs = 600;

ScriptClientState& ClientOf(ScriptVMState& state) { return state.runner->Environment().Client(); }

// An unset mode hook counts as mode 0, which is below the login screen's 10: InGame then answers 0
// and SetTokenState fails the run.
int32_t ModeOf(const ScriptClientState& client) { return client.mode ? client.mode() : 0; }

const ScriptStatus* PushOsKindIs(ScriptVMState& state, int32_t kind)
{
    return PushIntResult(state, ClientOf(state).system.osKind == kind ? 1 : 0);
}

// Reads a login-manager value; idle-manager answers when there is none.
template <typename Read>
const ScriptStatus* PushLoginValue(ScriptVMState& state, int32_t none, Read read)
{
    const LoginManager* login = ClientOf(state).login;
    // The reader runs only when a manager exists, which is why the callers' lambdas take a
    // reference and need no null check.
    return PushIntResult(state, login != nullptr ? read(*login) : none);
}

const ScriptStatus* PushInputFlag(ScriptVMState& state, uint32_t bit)
{
    const VarStore* input = ClientOf(state).input;
    // Shifts the wanted bit down to bit 0 and masks off the rest: with modifiers 6 (binary 110),
    // bit 0 gives 0 while bits 1 and 2 give 1.
    return PushIntResult(state, input != nullptr ? int32_t((input->keyboard.modifiers >> bit) & 1u) : 0);
}

} // namespace

int32_t MiniMenuCollectValue() { return g_miniMenuCollectValue; }
// Native callers may store any value here; the script route, SetMiniMenuCollect, refuses negative
// ones.
void SetMiniMenuCollectValue(int32_t value) { g_miniMenuCollectValue = value; }
int32_t LongPressDelayMs() { return g_longPressDelayMs; }
void SetLongPressDelayMs(int32_t value) { g_longPressDelayMs = value; }

namespace ScriptOp {

const ScriptStatus* InGame(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, ModeOf(ClientOf(state)) == kModeGame ? 1 : 0);
}

const ScriptStatus* ClientId(KilnApp*, ScriptVMState& state) { return PushIntResult(state, ClientOf(state).clientId); }

const ScriptStatus* ClientPlatformKind(KilnApp*, ScriptVMState& state)
{
    const int32_t id = ClientOf(state).clientId;
    // Only ids 7 and 8 have a kind of their own, 2 and 3; every other id answers 0.
    return PushIntResult(state, id == 7 ? 2 : id == 8 ? 3 : 0);
}

const ScriptStatus* AffiliateNumber(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, ClientOf(state).affiliate);
}

const ScriptStatus* RequestStop(KilnApp*, ScriptVMState& state)
{
    ScriptClientState& client = ClientOf(state);
    // An unset session hook counts as no active session, so the stop still goes ahead. With a
    // session active the request is dropped, and the script gets the same Ok either way.
    const bool sessionActive = client.gameSessionActive && client.gameSessionActive();
    if (!sessionActive && client.stopRunning)
        client.stopRunning();
    return ScriptStatuses::Ok();
}

const ScriptStatus* ConnectionLostReason(KilnApp*, ScriptVMState& state)
{
    const ServerConnectionManager* connections = ClientOf(state).connections;
    return PushIntResult(state, connections != nullptr ? connections->DisconnectReason() : 0);
}

const ScriptStatus* MemoryMiB(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, int32_t(ClientOf(state).system.memoryMiB));
}

const ScriptStatus* OsIsLinux(KilnApp*, ScriptVMState& state) { return PushOsKindIs(state, kOsKindLinux); }
const ScriptStatus* OsIsKind1(KilnApp*, ScriptVMState& state) { return PushOsKindIs(state, 1); }
const ScriptStatus* OsIsKind2(KilnApp*, ScriptVMState& state) { return PushOsKindIs(state, 2); }
const ScriptStatus* OsIsKind5(KilnApp*, ScriptVMState& state) { return PushOsKindIs(state, 5); }
const ScriptStatus* OsIsKind6(KilnApp*, ScriptVMState& state) { return PushOsKindIs(state, 6); }

const ScriptStatus* DisplayValueD(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, ClientOf(state).system.displayD);
}

const ScriptStatus* GetMiniMenuCollectValue(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, g_miniMenuCollectValue);
}

const ScriptStatus* SetMiniMenuCollect(KilnApp*, ScriptVMState& state)
{
    // The value is read at intCount - 1, so an empty stack has to be turned away before the index
    // is formed.
    if (state.intCount == 0)
        return ScriptError::Raise();
    const int32_t v = state.intStack[state.intCount - 1];
    // A negative value stays on the stack for the report.
    if (v < 0)
        return ScriptError::Raise();
    // The operand is consumed only here, once it has been accepted; reading it in place above is
    // what lets the refusal leave the stack as it was.
    --state.intCount;
    g_miniMenuCollectValue = v;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetLongPressDelay(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    // Stored as popped, with no range check, so zero and negative delays reach the readers of
    // LongPressDelayMs too.
    g_longPressDelayMs = v;
    return ScriptStatuses::Ok();
}

const ScriptStatus* LoginInProgress(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, 0, [](const LoginManager& login) { return login.State() != 0 ? 1 : 0; });
}

const ScriptStatus* ConfirmLogin(KilnApp*, ScriptVMState& state)
{
    LoginManager* login = ClientOf(state).login;
    // Confirming applies only while the login machine waits in state 100; in any other state the
    // operation does nothing and still succeeds.
    if (login != nullptr && login->State() == kLoginConfirmState)
        login->Confirm();
    return ScriptStatuses::Ok();
}

const ScriptStatus* GameReplyCode(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, LoginManager::kResultIdle, [](const LoginManager& login) { return login.GameResult(); });
}

const ScriptStatus* LobbyReplyCode(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, LoginManager::kResultIdle, [](const LoginManager& login) { return login.LobbyResult(); });
}

const ScriptStatus* ReplyValueA(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, 0, [](const LoginManager& login) { return login.WaitTicks(); });
}

const ScriptStatus* ReplyValueB(KilnApp*, ScriptVMState& state)
{
    // The fallback is -1 here and in ReplyValueC, while ReplyValueA, D and E fall back to 0.
    return PushLoginValue(state, -1, [](const LoginManager& login) { return login.ExtraWord(); });
}

const ScriptStatus* ReplyValueC(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, -1, [](const LoginManager& login) { return login.ExtraByte(); });
}

const ScriptStatus* ReplyValueD(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, 0, [](const LoginManager& login) { return login.QueuePosition(); });
}

const ScriptStatus* ReplyValueE(KilnApp*, ScriptVMState& state)
{
    return PushLoginValue(state, 0, [](const LoginManager& login) { return int32_t(login.RestrictionValue()); });
}

const ScriptStatus* TakeSavedReply(KilnApp*, ScriptVMState& state)
{
    // These three initial values are the script's answer when there is no login manager.
    int32_t code = LoginManager::kResultIdle;
    int32_t byteValue = -1;
    int32_t wordValue = -1;
    if (LoginManager* login = ClientOf(state).login)
        login->TakeSavedReply(code, byteValue, wordValue);
    // The push order is the script's result order: the code deepest, then the byte value, with the
    // word value on top.
    if (!state.PushInt(code) || !state.PushInt(byteValue))
        return ScriptError::Raise();
    return PushIntResult(state, wordValue);
}

const ScriptStatus* ResetReplyCodes(KilnApp*, ScriptVMState& state)
{
    LoginManager* login = ClientOf(state).login;
    // Results are cleared only at state 0, so the codes of a login under way cannot be wiped by a
    // script.
    if (login != nullptr && login->State() == 0)
        login->ResetResults();
    return ScriptStatuses::Ok();
}

const ScriptStatus* TokenRequestState(KilnApp*, ScriptVMState& state)
{
    // The single-sign-on session's one request: 3 running, 1 done, 2 failed; 0 when there is none.
    LoginManager* login = ClientOf(state).login;
    // A borrowed pointer: the web session keeps ownership of the request, so it must not be held
    // beyond this call.
    const HttpRequest* request = login != nullptr ? login->WebSession().request.get() : nullptr;
    return PushIntResult(state, request != nullptr ? int32_t(request->State()) : 0);
}

const ScriptStatus* TokenState(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = ClientOf(state);
    int32_t value = 0;
    // The script-set flag outranks the login status: with both set the answer is 2, and 1 appears
    // only while the flag is clear.
    if (client.tokenStateSet)
        value = 2;
    else if (client.login != nullptr && client.login->Status1407())
        value = 1;
    return PushIntResult(state, value);
}

const ScriptStatus* SetTokenState(KilnApp*, ScriptVMState& state)
{
    ScriptClientState& client = ClientOf(state);
    // The mode must be above 10. Mode 10 itself fails the run, as does the 0 of an unset mode
    // hook; mode 30 passes.
    if (ModeOf(client) <= kModeLoginScreen)
        return ScriptError::Raise();
    client.tokenStateSet = true;
    return ScriptStatuses::Ok();
}

const ScriptStatus* RaiseRequestFlag(KilnApp*, ScriptVMState& state)
{
    ClientOf(state).requestFlag = true;
    return ScriptStatuses::Ok();
}

const ScriptStatus* MouseX(KilnApp*, ScriptVMState& state)
{
    const VarStore* input = ClientOf(state).input;
    return PushIntResult(state, input != nullptr ? ScriptFloatToInt(input->mouse.rawX) : 0);
}

const ScriptStatus* MouseY(KilnApp*, ScriptVMState& state)
{
    const VarStore* input = ClientOf(state).input;
    return PushIntResult(state, input != nullptr ? ScriptFloatToInt(input->mouse.rawY) : 0);
}

const ScriptStatus* MouseButtons(KilnApp*, ScriptVMState& state)
{
    const VarStore* input = ClientOf(state).input;
    // Pushes one value per button from index 0 up, so the last button ends on top. The number of
    // pushes is the same without an input store, which keeps the script's stack layout fixed.
    for (int32_t i = 0; i < MouseState::kButtonCount; ++i) {
        if (!state.PushInt(input != nullptr ? int32_t(input->mouse.buttonHeld[size_t(i)]) : 0))
            return ScriptError::Raise();
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* InputFlag0(KilnApp*, ScriptVMState& state) { return PushInputFlag(state, 0); }
const ScriptStatus* InputFlag1(KilnApp*, ScriptVMState& state) { return PushInputFlag(state, 1); }
const ScriptStatus* InputFlag2(KilnApp*, ScriptVMState& state) { return PushInputFlag(state, 2); }

const ScriptStatus* LocalPlayerIndex(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = ClientOf(state);
    // The record is asked for through the hook on each call, and both an unset hook and a null
    // record lead to the answer -1.
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    // Before the first login there is no record to read.
    return PushIntResult(state, player != nullptr ? player->playerIndex : -1);
}

const ScriptStatus* SubjectIsLocalPlayer(KilnApp*, ScriptVMState& state)
{
    constexpr int32_t kKeyBits = 0xFFFFFF;
    const ScriptClientState& client = ClientOf(state);
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    const ScriptSubject* subject = state.SubjectOf(1);
    const int32_t key = subject != nullptr ? subject->EntityKey() : -1;
    // Only the low 24 bits identify the player, so key 0x05000123 matches packed id 0x00000123.
    // The sign check must stay: a missing subject gives key -1, whose low 24 bits are all ones and
    // would match a packed id ending in 0xFFFFFF.
    const bool same = player != nullptr && key >= 0 && (key & kKeyBits) == (player->packedId & kKeyBits);
    return PushIntResult(state, same ? 1 : 0);
}

} // namespace ScriptOp

} // namespace hvn
