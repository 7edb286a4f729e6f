#pragma once

#include "core/PacketBuffer.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "login/LoginBlock.h"
#include "net/IsaacCipher.h"

#include <cstdint>
#include <map>
#include <memory>

namespace hvn {

class LoginHost;
class OAuthSession;
class PollingLogin;
class RsaKey;
class SocialLogin;
class IsaacCipher;
class ServerConnection;
class ServerConnectionManager;
class SessionLogin;
class SettingsStore;
class WorldEndpointList;
struct PlayerRecords;

// How the token login reaches the account service. Filled by the owner from the client
// parameters and the login settings.
struct WebLoginConfig {
    // Client parameter 53; only an https address is used (see allowLoopbackHttp).
    String baseUrl;
    String clientId = "com_halvern_auth_desktop_vl";
    // The deployment's client secret; a setting whose default is the service's published value.
    String clientSecret = "vlmrdk";
    String scope = "gamesso.token.create";
    String redirectTarget;
    // A maintainer's stand-in on this machine may be spoken to over plain http.
    bool allowLoopbackHttp = false;
    // Certificate authorities for the service's peer check; empty: the system's.
    String caFile;
    // Client parameter 56 (the social login's web domain) and the language code of parameter 6.
    String webDomain;
    String languageCode = "en";
    // Environment 4 without parameters 53, 54 or 55 keeps the previous single-sign-on record.
    bool keepSession = false;
    // Seconds every web request may take.
    int32_t timeoutSeconds = 10;
};

// The client's login to the lobby or a game world, run as a table of numbered states: the
// application's tick calls Update once per tick and Update runs one state's handler. A state
// that waits for server bytes returns and is tried again on the next tick; nothing blocks.
// A login ends in state 0 with a result for the scripts (LobbyResult or GameResult by kind) or
// in a mode change (20 for the lobby, 30 for the game).
//
// Main thread only.
class LoginManager {
public:
    enum Kind : int32_t { LobbyLogin = 1, GameLogin = 2 };

    // Results besides the server's own codes.
    static constexpr int32_t kResultIdle = -2;
    static constexpr int32_t kResultInProgress = -3;
    static constexpr int32_t kResultGaveUp = -5;
    // The server's reply ended before its fields did (a success payload or a player block).
    static constexpr int32_t kResultMalformedReply = -6;
    // The user name, password or token does not fit the login key's block.
    static constexpr int32_t kResultCredentialsTooLong = -7;
    static constexpr int32_t kResultConfirm = 1;
    static constexpr int32_t kResultLoggedIn = 2;
    static constexpr int32_t kResultMissingCredentials = 3;
    static constexpr int32_t kResultReconnected = 15;
    static constexpr int32_t kResultWait = 21;
    static constexpr int32_t kResultSendFailed = 22;
    static constexpr int32_t kResultQueued = 42;
    static constexpr int32_t kResultRestricted = 53;
    static constexpr int32_t kResultNoNextState = 66;

    // The login key comes from the owner (read from the settings, the built-in key by
    // default). sessionLogin may be null; with one, no login starts while it runs.
    LoginManager(LoginHost& host, ServerConnectionManager& connections, WorldEndpointList& endpoints,
                 PlayerRecords& records, LoginDetails& details, const RsaKey& key, SettingsStore* totp,
                 SettingsStore* loginSettings);
    ~LoginManager();
    LoginManager(const LoginManager&) = delete;
    LoginManager& operator=(const LoginManager&) = delete;

    void SetSessionLogin(const SessionLogin* sessionLogin) { m_sessionLogin = sessionLogin; }

    // Sets up single sign-on: rebuilds the session's record with the client settings (unless
    // keepSession) and, for clients other than 7 and 8, takes HV_ACCESS_TOKEN and
    // HV_REFRESH_TOKEN from the environment when both are set. The session is the process's
    // own unless a test passes another; it must outlive the manager.
    void ConfigureWebLogin(const WebLoginConfig& config, OAuthSession* session = nullptr);
    // A game login straight into the world with a user name and password (no lobby), with the
    // authenticator code when one was given.
    void BeginDirectLogin(const String& user, const String& password, const String& authenticatorCode = String());
    // A lobby login with the single-sign-on token instead of a password.
    void BeginTokenLogin(const String& authenticatorCode, bool trust);
    // A lobby login with the one-time token of a browser sign-in at the provider (4 or 8; any
    // other value opens the service's own page): starts the polling login, then waits for it.
    void BeginPollingLogin(int32_t provider);
    // A lobby login with the stored single-sign-on credentials, from the console or a script on
    // the login screen: the game connection closes, the attempt counter restarts and the text
    // and flag go with the login as its authenticator code and trust flag. Callers start it only
    // while the manager and the session login are idle.
    void StartLobbyLogin(const String& text, bool flag);
    // The remembered value of a login reply travels masked: each of its four bytes (first byte
    // first) less the low byte of the next output of the login connection's incoming cipher.
    [[nodiscard]] static uint32_t DecipherRememberedValue(uint32_t masked, IsaacCipher* incoming);
    // Stops the polling login and the session's request; their results are dropped.
    void CancelWebLogin();
    // Forgets the remembered account (display name and account hash) and revokes the token.
    void ForgetAccount(bool defaultEnvironment);
    // The display name saved for the environment ("dn" or "dn-"); empty when there is none.
    [[nodiscard]] String ReadSavedDisplayName(bool defaultEnvironment) const;

    // One tick of the state machine; a login that ends in it is told to the host once.
    void Update();
    // The step of state 10: drops the login connection's ciphers (state 12), looks the account
    // id up in decimal in the "totp" settings and keeps whether a value was found and the value,
    // then state 13.
    void StepCheckSavedCode();
    // What the last check found in the "totp" settings.
    [[nodiscard]] bool HasSavedCode() const { return m_rememberedPresent; }
    [[nodiscard]] uint32_t SavedCode() const { return m_rememberedValue; }
    // Starts a login (kind LobbyLogin or GameLogin) over the connection. accountFirst sends the
    // account login (message 29) before the main login; tokenFlag carries the session token of
    // an earlier account login (-1: none). Without a token, token mode or both user name and
    // password it only sets result 3.
    void BeginLogin(Kind kind, const SharedPtr<ServerConnection>& connection, const String& user,
                    const String& password, const String& authenticatorCode, bool trust, bool reconnecting,
                    bool accountFirst = false, bool tokenFlag = false, int64_t sessionToken = -1);
    // A game login over the game connection with the stored user name and password; with a
    // profile index, the account's session token instead (the account login first when there
    // is none yet).
    void BeginGameLogin(bool reconnecting, const String& authenticatorCode, bool trust);
    // The profile the game login is for (-1: none), as the scripts chose it.
    void SetProfileIndex(int32_t index) { m_profileIndex = index; }
    // The session token a new login reuses (-1: none), as the scripts kept it.
    void SetSessionToken(int64_t token) { m_sessionToken = token; }
    // Forgets the profile, the session token and the account value (a login without them).
    void ClearAccount()
    {
        m_profileIndex = -1;
        m_sessionToken = -1;
        m_secondAccountValue = 0;
    }
    [[nodiscard]] int32_t ProfileIndex() const { return m_profileIndex; }
    // What the account login answered: the session token (-1: none) and the account value.
    [[nodiscard]] int64_t SessionToken() const { return m_sessionToken; }
    // Whether a sign-in left a login token to log in with (the single-sign-on code, a polled
    // device token or the provider's answer).
    [[nodiscard]] bool HasLoginToken() const { return !m_loginToken.IsEmpty(); }
    [[nodiscard]] uint64_t SecondAccountValue() const { return m_secondAccountValue; }
    enum class SwitchMode : uint8_t { No, Yes };
    // Ends the session: state 0, both results idle; relogin logs in to the lobby again
    // (mode 40), else back to the login screen (mode 10) unless switchMode is No (the shutdown
    // drops the session where it stands).
    void ResetSession(bool relogin, SwitchMode switchMode = SwitchMode::Yes);
    // Whether a logout the server orders keeps the saved tokens: clients 7 and 8 always do, and
    // so does any client once the skip flag is set.
    [[nodiscard]] bool KeepsSavedTokens() const;
    [[nodiscard]] const LoginDetails& Details() const { return m_details; }
    void SetSkipTokenRevocation(bool skip) { m_skipTokenRevocation = skip; }
    // Whether a plain logout from the server logs in to the lobby again.
    [[nodiscard]] bool ReturnsToLobby() const { return m_returnToLobby; }
    void SetReturnToLobby(bool back) { m_returnToLobby = back; }
    // A script confirms the login the server asked about (state 100 goes on to 110).
    void Confirm();
    // A script cancels the running login, and the web sign-in feeding it.
    void Cancel();
    void OnAppModeChange(int32_t oldMode, int32_t newMode);

    [[nodiscard]] int32_t State() const { return m_state; }
    [[nodiscard]] int32_t GameResult() const { return m_gameResult; }
    // What a result means, in a few words, for the line that reports a login's end.
    [[nodiscard]] static const char* ResultMeaning(int32_t result);
    [[nodiscard]] int32_t LobbyResult() const { return m_lobbyResult; }
    [[nodiscard]] int32_t WaitTicks() const { return m_waitValue; }
    [[nodiscard]] int32_t QueuePosition() const { return m_queuePosition; }
    [[nodiscard]] uint32_t RestrictionValue() const { return m_restriction; }
    [[nodiscard]] int32_t ExtraByte() const { return m_extraByte; }
    [[nodiscard]] int32_t ExtraWord() const { return m_extraWord; }
    [[nodiscard]] int32_t RetryCount() const { return m_retryCount; }
    [[nodiscard]] bool Reconnecting() const { return m_reconnecting; }
    [[nodiscard]] const IsaacSeed& Seeds() const { return m_seeds; }
    [[nodiscard]] bool TokenMode() const { return m_tokenMode; }
    [[nodiscard]] int32_t Route() const { return m_route; }
    [[nodiscard]] bool EnvironmentTokens() const { return m_environmentTokens; }
    [[nodiscard]] bool Status1407() const { return m_status1407; }
    [[nodiscard]] OAuthSession& WebSession() { return *m_oauth; }
    [[nodiscard]] PollingLogin& Polling() { return *m_polling; }
    [[nodiscard]] SocialLogin& Social() { return *m_social; }
    // Routes of a login: 2 polling login, 4 social login.
    static constexpr int32_t kRoutePolling = 2;
    static constexpr int32_t kRouteSocial = 4;
    // The account login (message 29) goes before the main login.
    static constexpr int32_t kRouteAccountFirst = 1;
    // The account login's session token was negative.
    static constexpr int32_t kResultNoSessionToken = 35;
    static constexpr int32_t kResultNoToken = 1401;
    // World-switch bytes set by the world selection, read at a lobby success.
    void SetWorldSwitch(bool applyAssigned, bool useDefaultGame)
    {
        m_switchApply = applyAssigned;
        m_switchDefault = useDefaultGame;
    }

    // What the login-screen scripts set before they start an attempt themselves.
    void SetTokenMode(bool on) { m_tokenMode = on; }
    void SetRoute(int32_t route) { m_route = route; }
    // Forgets the stored user name and password, overwriting their bytes first.
    void ClearCredentials()
    {
        for (String* text : { &m_user, &m_password }) {
            for (size_t i = 0; i < text->Length(); ++i)
                text->Data()[i] = 0;
            text->Clear();
        }
    }
    // Both attempt results back to idle (nothing runs).
    void ResetResults()
    {
        m_gameResult = kResultIdle;
        m_lobbyResult = kResultIdle;
    }
    // The reply saved when the connection was lost in game (code, byte value, word value); the
    // saved values are reset once read.
    void TakeSavedReply(int32_t& code, int32_t& byteValue, int32_t& wordValue)
    {
        code = m_savedGameResult;
        byteValue = m_savedExtraByte;
        wordValue = m_savedExtraWord;
        m_savedGameResult = kResultIdle;
        m_savedExtraByte = -1;
        m_savedExtraWord = -1;
    }
    [[nodiscard]] const SessionLogin* GetSessionLogin() const { return m_sessionLogin; }

    // The account hash of a user name: h = 31 h + c over its bytes (signed), 32-bit.
    [[nodiscard]] static int32_t AccountHash(const String& user);

private:
    void Step();
    void ReportEnd();
    using Handler = void (LoginManager::*)();

    void SetResult(int32_t result);
    void Fail(int32_t result);
    [[nodiscard]] PacketBuffer* Take(size_t n);
    [[nodiscard]] bool SendEmpty(int id);
    [[nodiscard]] bool ConsoleTextWanted(int code) const;

    void WriteRsaHead(PacketBuffer& block);
    [[nodiscard]] bool SendLoginBlock(bool& sent);
    [[nodiscard]] bool BuildMainRsaBlock(PacketBuffer& rsa);
    void WriteGameBody(PacketBuffer& out);
    void WriteLobbyBody(PacketBuffer& out);
    void ApplyAssignedWorld(const struct AssignedWorld& world, int32_t rights);
    void CompleteAttempt(int32_t code);

    [[nodiscard]] bool SendAccountLogin();
    void State13();
    void State40();
    void State50();
    void State60();
    void State70();
    void State280();
    void State300();
    void State310();
    void State14();
    void State290();
    void CompleteWebRequests();
    void State15();
    void State30();
    void State80();
    void State90();
    void State92();
    void State96();
    void State110();
    void State120();
    void State130();
    void State136();
    void State140();
    void State150();
    void State190();
    void State200();
    void State210();
    void State220();
    void State230();
    void State240();
    void State250();
    void State260();
    void State270();

    LoginHost& m_host;
    ServerConnectionManager& m_connections;
    WorldEndpointList& m_endpoints;
    PlayerRecords& m_records;
    LoginDetails& m_details;
    const RsaKey& m_key;
    SettingsStore* m_totp;
    SettingsStore* m_loginSettings;
    const SessionLogin* m_sessionLogin = nullptr;

    int32_t m_state = 0;
    int32_t m_nextAfterConnect = 0;
    Kind m_kind = LobbyLogin;
    // Whether the end of the last login was told to the host; a login that ends inside another
    // one's start (a relogin refused at once) is told only once.
    bool m_endReported = true;
    SharedPtr<ServerConnection> m_connection;
    uint64_t m_sessionValue = 0;
    IsaacSeed m_seeds;
    IsaacSeed m_previousSeeds;
    std::unique_ptr<IsaacCipher> m_random;
    String m_user;
    String m_password;
    String m_authenticatorCode;
    bool m_trust = false;
    bool m_rememberedPresent = false;
    uint32_t m_rememberedValue = 0;
    int32_t m_accountHash = 0;
    int32_t m_ticks = 0;
    int32_t m_retryCount = 0;
    int32_t m_pendingCode = 0;
    uint32_t m_restriction = 0;
    bool m_reconnecting = false;
    uint64_t m_clientSessionRandom = 0;
    int32_t m_gameResult = kResultIdle;
    int32_t m_lobbyResult = kResultIdle;
    int32_t m_waitValue = 0;
    int32_t m_extraWord = -1;
    int32_t m_extraByte = -1;
    int32_t m_queuePosition = 0;
    bool m_resetOnLost = false;
    bool m_skipTokenRevocation = false;
    bool m_returnToLobby = false;
    int32_t m_responseCode = 0;
    int32_t m_secondCode = 0;
    bool m_switchApply = false;
    bool m_switchDefault = false;
    int32_t m_textLength = -1;
    int32_t m_payloadLength = -2;
    int32_t m_blockLength = -2;
    int32_t m_savedGameResult = kResultIdle;
    int32_t m_savedExtraWord = -1;
    int32_t m_savedExtraByte = -1;
    std::map<int32_t, Handler> m_handlers;
    bool m_tokenMode = false;
    int32_t m_route = 0;
    String m_loginToken;
    int32_t m_profileIndex = -1;
    int64_t m_sessionToken = -1;
    uint64_t m_secondAccountValue = 0;
    bool m_tokenFlag = false;
    // The length read in state 40, and the exchange message's length read in state 300.
    int32_t m_accountLength = -1;
    int32_t m_exchangeLength = -1;
    bool m_environmentTokens = false;
    bool m_status1407 = false;
    OAuthSession* m_oauth;
    std::unique_ptr<PollingLogin> m_polling;
    std::unique_ptr<SocialLogin> m_social;
    // The bytes of the last Take, viewed in the connection's input buffer.
    PacketBuffer m_received;
};

} // namespace hvn
