// The login operations of the login screens: they prepare an attempt and hand it to the login
// state machine, cancel it, and read the saved login name. The exchange with the servers and its
// results belong to the login state machine.
//
// Passwords and authenticator codes arrive on the object stack: once the login manager holds its
// copies, the popped slots are overwritten and emptied, and the run's object values are wiped
// when it ends.

#include "login/LoginManager.h"
#include "login/OAuthSession.h"
#include "login/PollingLogin.h"
#include "login/SessionLogin.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"

namespace hvn {

namespace {

constexpr int32_t kLoginModeGame = 30;
// The login methods whose sign-in runs through the polling web login, and the method that sets
// the manager's method-9 route.
constexpr int32_t kPollingMethodA = 4;
constexpr int32_t kPollingMethodB = 8;

ScriptClientState& LoginClientOf(ScriptVMState& state) { return state.runner->Environment().Client(); }

// The popped operands of one login operation; the texts are wiped when it goes out of scope.
struct LoginOperands {
    static constexpr uint32_t kMaxTexts = 3;
    static constexpr uint32_t kMaxInts = 3;

    explicit LoginOperands(ScriptVMState& owner) : state(owner) {}
    ~LoginOperands()
    {
        for (uint32_t i = 0; i < textCount; ++i)
            WipeObjectValue(*texts[i]);
    }
    LoginOperands(const LoginOperands&) = delete;
    LoginOperands& operator=(const LoginOperands&) = delete;

    // Pops n ints (deepest first into ints[0..]); false when fewer are there.
    [[nodiscard]] bool PopInts(uint32_t n)
    {
        if (state.intCount < n)
            return false;
        state.intCount -= n;
        for (uint32_t i = 0; i < n; ++i)
            ints[i] = state.intStack[state.intCount + i];
        return true;
    }
    // Pops n texts (deepest first); false when fewer are there.
    [[nodiscard]] bool PopTexts(uint32_t n)
    {
        if (state.objectCount < n)
            return false;
        state.objectCount -= n;
        for (uint32_t i = 0; i < n; ++i)
            texts[i] = &state.objectStack[state.objectCount + i];
        textCount = n;
        // The texts may hold a password or a code.
        state.heldCredentials = true;
        return true;
    }
    [[nodiscard]] String Text(uint32_t i) const
    {
        const TypedValue& value = *texts[i];
        return value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : String();
    }

    ScriptVMState& state;
    int32_t ints[kMaxInts] = {};
    TypedValue* texts[kMaxTexts] = {};
    uint32_t textCount = 0;
};

// The start test: no attempt running, the session login idle, and not in game unless the login
// manager's in-game byte is set.
bool CanStart(const ScriptClientState& client)
{
    const LoginManager* login = client.login;
    if (login == nullptr || login->State() != 0)
        return false;
    const SessionLogin* session = login->GetSessionLogin();
    if (session != nullptr && session->IsActive())
        return false;
    const int32_t mode = client.mode ? client.mode() : 0;
    return mode != kLoginModeGame || login->Reconnecting();
}

SharedPtr<ServerConnection> Lobby(const ScriptClientState& client)
{
    return client.connections != nullptr ? client.connections->Lobby() : SharedPtr<ServerConnection>();
}

SharedPtr<ServerConnection> Game(const ScriptClientState& client)
{
    return client.connections != nullptr ? client.connections->Game() : SharedPtr<ServerConnection>();
}

void CloseGameConnection(const ScriptClientState& client)
{
    if (SharedPtr<ServerConnection> game = Game(client))
        game->Close();
}

bool HasAccessToken(LoginManager& login) { return !login.WebSession().accessToken.IsEmpty(); }

// The password logins of the lobby and of the game server: user name, password, authenticator
// code and the trust flag; the game login first closes the game connection.
const ScriptStatus* PasswordLogin(ScriptVMState& state, bool game)
{
    LoginOperands operands(state);
    if (!operands.PopInts(1) || !operands.PopTexts(3))
        return ScriptError::Raise();
    ScriptClientState& client = LoginClientOf(state);
    if (!CanStart(client))
        return ScriptStatuses::Ok();
    if (game)
        CloseGameConnection(client);
    LoginManager& login = *client.login;
    login.SetTokenMode(false);
    login.SetRoute(0);
    login.SetSessionToken(-1);
    login.SetProfileIndex(-1);
    login.BeginLogin(game ? LoginManager::GameLogin : LoginManager::LobbyLogin, game ? Game(client) : Lobby(client),
                     operands.Text(0), operands.Text(1), operands.Text(2), operands.ints[0] == 1, false);
    return ScriptStatuses::Ok();
}

} // namespace

namespace ScriptOp {

const ScriptStatus* LoginWithPassword(KilnApp*, ScriptVMState& state) { return PasswordLogin(state, false); }

const ScriptStatus* GameLoginWithPassword(KilnApp*, ScriptVMState& state) { return PasswordLogin(state, true); }

const ScriptStatus* GameLoginWithMethod(KilnApp*, ScriptVMState& state)
{
    LoginOperands operands(state);
    if (!operands.PopInts(2) || !operands.PopTexts(1))
        return ScriptError::Raise();
    ScriptClientState& client = LoginClientOf(state);
    if (!CanStart(client))
        return ScriptStatuses::Ok();
    const int32_t method = operands.ints[0];
    CloseGameConnection(client);
    LoginManager& login = *client.login;
    login.SetTokenMode(false);
    login.SetRoute(0);
    // The session token kept with a profile is reused while the script picks the same profile
    // again; without one the account login goes first.
    if (method != login.ProfileIndex())
        login.SetSessionToken(-1);
    login.SetProfileIndex(method);
    login.BeginLogin(LoginManager::GameLogin, Game(client), String(), String(), operands.Text(0),
                     operands.ints[1] == 1, false, login.SessionToken() == -1, true, login.SessionToken());
    return ScriptStatuses::Ok();
}

const ScriptStatus* LoginWithToken(KilnApp*, ScriptVMState& state)
{
    LoginOperands operands(state);
    if (!operands.PopInts(1) || !operands.PopTexts(1))
        return ScriptError::Raise();
    ScriptClientState& client = LoginClientOf(state);
    if (!CanStart(client))
        return ScriptStatuses::Ok();
    // Retry counter restarted, game connection closed, token mode on, lobby login.
    client.login->StartLobbyLogin(operands.Text(0), operands.ints[0] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* GameLoginWithToken(KilnApp*, ScriptVMState& state)
{
    LoginOperands operands(state);
    if (!operands.PopInts(1) || !operands.PopTexts(1))
        return ScriptError::Raise();
    ScriptClientState& client = LoginClientOf(state);
    if (!CanStart(client))
        return ScriptStatuses::Ok();
    LoginManager& login = *client.login;
    if (HasAccessToken(login)) {
        login.SetTokenMode(true);
        login.ClearCredentials();
    }
    login.SetRoute(0);
    login.BeginGameLogin(false, operands.Text(0), operands.ints[0] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* LoginWithMethod(KilnApp*, ScriptVMState& state)
{
    LoginOperands operands(state);
    if (!operands.PopTexts(1) || !operands.PopInts(3))
        return ScriptError::Raise();
    ScriptClientState& client = LoginClientOf(state);
    if (!CanStart(client))
        return ScriptStatuses::Ok();
    LoginManager& login = *client.login;
    const int32_t method = operands.ints[0];
    const bool trust = operands.ints[1] == 1;
    const String code = operands.Text(0);
    login.SetRoute(0);
    login.SetTokenMode(false);
    if (method != login.ProfileIndex())
        login.SetSessionToken(-1);
    login.SetProfileIndex(method);
    const int64_t sessionToken = login.SessionToken();
    if (code.IsEmpty() || !HasAccessToken(login)) {
        login.Polling().SetProvider(method);
        if (method != kPollingMethodA && method != kPollingMethodB) {
            // The other methods sign in through the lobby server itself: the account login goes
            // first unless a session token of this method is kept.
            login.BeginLogin(LoginManager::LobbyLogin, Lobby(client), String(), String(), code, trust, false,
                             sessionToken == -1, true, sessionToken);
            return ScriptStatuses::Ok();
        }
        // A browser sign-in whose one-time token the polling login fetches; the lobby login waits
        // for it in token mode.
        login.Polling().Initiate();
        login.SetRoute(LoginManager::kRoutePolling);
    }
    login.SetTokenMode(true);
    login.SetProfileIndex(-1);
    login.BeginLogin(LoginManager::LobbyLogin, Lobby(client), String(), String(), code, trust, false, false, false,
                     sessionToken);
    return ScriptStatuses::Ok();
}

const ScriptStatus* CancelLogin(KilnApp*, ScriptVMState& state)
{
    LoginManager* login = LoginClientOf(state).login;
    // Closes the attempt's connection, marks the cancel, results -2, stops the web sign-in.
    if (login != nullptr && login->State() != 0)
        login->Cancel();
    return ScriptStatuses::Ok();
}

const ScriptStatus* SavedLoginName(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState& client = LoginClientOf(state);
    String name = client.login != nullptr ? client.login->ReadSavedDisplayName(client.defaultEnvironment) : String();
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.AdoptString(name);
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
