/*
 * Runs lobby and game logins as a state machine that Update moves on, with time limits counted in
 * its calls. The Begin functions store the kind, credentials and route and set state 10; Step then
 * checks the connection and the limits and runs the handler for m_state. A handler takes its bytes
 * from the connection or returns and is tried again at the next call. The routes differ in how
 * they get a token, then share the login block, the response code and the success payload. State 0
 * means no login is running.
 */
#include "login/LoginManager.h"
#include "login/LoginModes.h"

#include "core/Clock.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "login/LoginHost.h"
#include "login/OAuthSession.h"
#include "login/PlayerRecords.h"
#include "login/PollingLogin.h"
#include "login/SocialLogin.h"
#include "login/SecureRandom.h"
#include "login/SessionLogin.h"
#include "core/NumberBuffer.h"
#include "net/BlockCiphers.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace hvn {


LoginManager::LoginManager(LoginHost& host, ServerConnectionManager& connections, WorldEndpointList& endpoints,
                           PlayerRecords& records, LoginDetails& details, const RsaKey& key, SettingsStore* totp,
                           SettingsStore* loginSettings)
    : m_host(host)
    , m_connections(connections)
    , m_endpoints(endpoints)
    , m_records(records)
    , m_details(details)
    , m_key(key)
    , m_totp(totp)
    , m_loginSettings(loginSettings)
    , m_oauth(&OAuthSession::Instance())
    , m_polling(std::make_unique<PollingLogin>())
    , m_social(std::make_unique<SocialLogin>())
{
    IsaacSeed seed;
    for (uint32_t& word : seed.words)
        word = SecureRandomInt();
    m_random = std::make_unique<IsaacCipher>(seed);
    // Two 32-bit draws make the 64-bit value, the first one being its upper half.
    uint64_t high = SecureRandomInt();
    m_clientSessionRandom = (high << 32) | SecureRandomInt();

    // A state with a null handler does nothing, and one that is not in the table sends Step back
    // to 10. State 100 needs no entry, since Step returns before the lookup while a confirmation
    // is awaited. States 92, 94, 132 and 134 share one handler, which tells them apart by m_state.
    m_handlers = {
        {10, &LoginManager::StepCheckSavedCode},   {12, nullptr},                  {13, &LoginManager::State13},
        {14, &LoginManager::State14},   {15, &LoginManager::State15},   {30, &LoginManager::State30},
        {40, &LoginManager::State40},   {50, &LoginManager::State50},   {60, &LoginManager::State60},
        {70, &LoginManager::State70},
        {80, &LoginManager::State80},   {90, &LoginManager::State90},   {92, &LoginManager::State92},
        {94, &LoginManager::State92},   {96, &LoginManager::State96},   {110, &LoginManager::State110},
        {120, &LoginManager::State120}, {130, &LoginManager::State130}, {132, &LoginManager::State92},
        {134, &LoginManager::State92}, {136, &LoginManager::State136}, {140, &LoginManager::State140},
        {150, &LoginManager::State150}, {190, &LoginManager::State190}, {200, &LoginManager::State200},
        {210, &LoginManager::State210}, {220, &LoginManager::State220}, {230, &LoginManager::State230},
        {240, &LoginManager::State240}, {250, &LoginManager::State250}, {260, &LoginManager::State260},
        {270, &LoginManager::State270}, {280, &LoginManager::State280}, {290, &LoginManager::State290},
        {300, &LoginManager::State300}, {310, &LoginManager::State310},
    };
}

LoginManager::~LoginManager()
{
    if (char* bytes = m_loginToken.Data())
        std::memset(bytes, 0, m_loginToken.Length());
}

void LoginManager::ConfigureWebLogin(const WebLoginConfig& config, OAuthSession* session)
{
    if (session)
        m_oauth = session;
    // keepSession leaves the session's settings and tokens as they are; the polling and social
    // logins below are configured either way.
    if (!config.keepSession) {
        OAuthClientSettings settings;
        settings.clientId = config.clientId;
        settings.clientSecret = config.clientSecret;
        settings.scope = config.scope;
        settings.redirectTarget = config.redirectTarget;
        settings.baseUrl = config.baseUrl;
        m_oauth->Rebuild(std::move(settings), config.allowLoopbackHttp);
        m_oauth->caFile = config.caFile;
        m_oauth->timeoutSeconds = config.timeoutSeconds;
        m_environmentTokens = false;
        if (m_details.clientId != 7 && m_details.clientId != 8) {
            const char* access = std::getenv("HV_ACCESS_TOKEN");
            const char* refresh = std::getenv("HV_REFRESH_TOKEN");
            if (access && *access && refresh && *refresh) {
                // An expiry of 0 means the lifetime is unknown, which makes State13 check the
                // token before it asks for a play session.
                m_oauth->expiry = 0;
                m_oauth->accessToken = access;
                m_oauth->refreshToken = refresh;
                m_environmentTokens = true;
            }
        }
    }
    // The polling login speaks to the same service as the tokens, so it gets the checked base.
    m_polling->Configure(m_oauth->settings.baseUrl, config.languageCode, config.caFile);
    m_polling->SetTimeoutSeconds(config.timeoutSeconds);
    m_social->Configure(config.webDomain, config.languageCode, config.caFile);
    m_social->SetTimeoutSeconds(config.timeoutSeconds);
}

void LoginManager::BeginTokenLogin(const String& authenticatorCode, bool trust)
{
    ClearAccount();
    if (m_connections.Game())
        m_connections.Game()->Close();
    // Has to be set before BeginLogin, which otherwise refuses the empty user name and password
    // passed here.
    m_tokenMode = true;
    m_route = 0;
    BeginLogin(LobbyLogin, m_connections.Lobby(), String(), String(), authenticatorCode, trust, false);
}

void LoginManager::StartLobbyLogin(const String& text, bool flag)
{
    m_retryCount = 0;
    BeginTokenLogin(text, flag);
}

// Takes one cipher output off each byte, from the highest byte to the lowest, so a call uses four
// outputs. The subtraction wraps within the byte: 0x05 less 0x10 gives 0xF5. Without a cipher the
// value comes back unchanged.
uint32_t LoginManager::DecipherRememberedValue(uint32_t masked, IsaacCipher* incoming)
{
    uint32_t value = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint8_t byte = uint8_t(masked >> shift);
        if (incoming != nullptr)
            byte = uint8_t(byte - (incoming->Next() & 0xFF));
        value |= uint32_t(byte) << shift;
    }
    return value;
}

void LoginManager::BeginDirectLogin(const String& user, const String& password, const String& authenticatorCode)
{
    ClearAccount();
    if (m_connections.Game())
        m_connections.Game()->Close();
    m_tokenMode = false;
    m_route = 0;
    m_waitValue = 0;
    m_extraWord = -1;
    m_extraByte = -1;
    // With this off, a lost connection makes OnAppModeChange end the session instead of logging in
    // to the lobby again.
    m_resetOnLost = false;
    BeginLogin(GameLogin, m_connections.Game(), user, password, authenticatorCode, false, false);
}

void LoginManager::BeginPollingLogin(int32_t provider)
{
    // The web sign-in starts before the login does; the polling route then makes State13 go to
    // 290, where its token is awaited before any connection is opened.
    m_polling->SetProvider(provider);
    m_polling->Initiate();
    if (m_connections.Game())
        m_connections.Game()->Close();
    m_tokenMode = true;
    m_route = kRoutePolling;
    BeginLogin(LobbyLogin, m_connections.Lobby(), String(), String(), String(), false, false);
}

void LoginManager::CancelWebLogin()
{
    m_polling->Cancel();
    m_oauth->Cancel();
}

void LoginManager::ForgetAccount(bool defaultEnvironment)
{
    // The settings store is optional, while the token is revoked either way. The name has one key
    // for the default environment and another for the rest, so only the name of the given
    // environment is emptied.
    if (m_loginSettings) {
        (void)m_loginSettings->SetBytes(defaultEnvironment ? "dn" : "dn-", "", 0);
        (void)m_loginSettings->SetBytes("atotp", "", 0);
    }
    OAuth::RevokeToken(*m_oauth);
}

String LoginManager::ReadSavedDisplayName(bool defaultEnvironment) const
{
    if (!m_loginSettings)
        return String();
    char buffer[256];
    uint64_t length = sizeof buffer - 1;
    if (!m_loginSettings->GetValue(buffer, length, defaultEnvironment ? "dn" : "dn-"))
        return String();
    // Built from the length GetValue leaves behind, not from a terminator.
    return String(buffer, buffer + length);
}

// Multiplies by 31 and adds each byte as a signed value; "ab" gives 97 * 31 + 98 = 3105. The sum
// is unsigned so that overflow wraps, and the result may be negative. Remembered authenticator
// values are stored under this number, so another formula would no longer find them.
int32_t LoginManager::AccountHash(const String& user)
{
    uint32_t h = 0;
    for (size_t i = 0; i < user.Length(); ++i)
        h = 31 * h + uint32_t(int32_t(int8_t(user.CStr()[i])));
    return int32_t(h);
}

void LoginManager::SetResult(int32_t result)
{
    if (m_kind == LobbyLogin)
        m_lobbyResult = result;
    else
        m_gameResult = result;
}

// Ends the attempt: the result goes to the side m_kind names, and state 0 lets Update report the
// end. A handler should return right after it, since setting m_state again would revive the login.
void LoginManager::Fail(int32_t result)
{
    SetResult(result);
    m_state = 0;
    if (m_connection)
        m_connection->Close();
    m_reconnecting = false;
}

// Answers null until all n bytes have arrived, so a handler can simply return and be run again; it
// must not change its state before that. The answer points at m_received, which the next Take
// replaces.
PacketBuffer* LoginManager::Take(size_t n)
{
    if (!m_connection || !m_connection->HasBytes(n))
        return nullptr;
    PacketBuffer& in = m_connection->ReadBytes(n);
    if (in.Position() != 0)
        return nullptr;
    // The connection's input buffer is larger than what was received: the view ends at the
    // n bytes, so a reply shorter than its fields fails instead of reading older bytes.
    m_received = PacketBuffer::View(in.Data(), n);
    return &m_received;
}

bool LoginManager::SendEmpty(int id)
{
    const ClientProtEntry& entry = id == 14 ? LoginProt::ConnectionHandshake : LoginProt::LoginContinuation;
    // Whatever was still queued is dropped, so that this message is the next thing sent.
    m_connection->ClearSendQueue();
    SharedPtr<ClientMessage> message = ClientMessage::CreateForLogin(entry, entry.sizeKind, nullptr);
    if (!message)
        return false;
    message->BeginBody();
    return message->EndBody() && m_connection->Enqueue(message) && m_connection->Flush();
}

// Decides whether a length and a text are expected after a response code. A wrong answer would
// make the next state read text as a reply, or a reply as text.
bool LoginManager::ConsoleTextWanted(int code) const
{
    int32_t environment = m_details.environment;
    return (environment == 2 || environment == 4) && m_connection && m_connection == m_connections.Game()
        && code != 2 && code != 15 && code != 42 && code != 52;
}

void LoginManager::BeginLogin(Kind kind, const SharedPtr<ServerConnection>& connection, const String& user,
                              const String& password, const String& authenticatorCode, bool trust, bool reconnecting,
                              bool accountFirst, bool tokenFlag, int64_t sessionToken)
{
    m_kind = kind;
    m_connection = connection;
    m_user = user;
    m_password = password;
    m_authenticatorCode = authenticatorCode;
    m_trust = trust;
    m_reconnecting = reconnecting;
    // Otherwise the route chosen by the caller stays in force.
    if (accountFirst)
        m_route = kRouteAccountFirst;
    m_tokenFlag = tokenFlag;
    m_sessionToken = tokenFlag ? sessionToken : -1;
    // The account id is picked in a fixed order: the profile index, the low half of the session
    // token, the hash of the user name, then the id saved last. It is needed to find the
    // remembered authenticator value. The saved id serves token logins, which have no user name
    // here.
    if (m_profileIndex >= 0) {
        m_accountHash = m_profileIndex;
        if (m_loginSettings)
            (void)m_loginSettings->SetInt("atotp", m_accountHash);
    } else if (tokenFlag && m_sessionToken != -1) {
        // Keeps the low 32 bits: a token of 0x100000005 gives 5.
        m_accountHash = int32_t(uint32_t(uint64_t(m_sessionToken)));
        if (m_loginSettings)
            (void)m_loginSettings->SetInt("atotp", m_accountHash);
    } else if (!user.IsEmpty()) {
        m_accountHash = AccountHash(user);
        if (m_loginSettings)
            (void)m_loginSettings->SetInt("atotp", m_accountHash);
    } else if (m_loginSettings) {
        int32_t saved = 0;
        if (m_loginSettings->GetInt("atotp", saved))
            m_accountHash = saved;
    }
    if (!m_connection || (!tokenFlag && !m_tokenMode && (user.IsEmpty() || password.IsEmpty()))) {
        SetResult(kResultMissingCredentials);
        m_reconnecting = false;
        // Update reports only a login that it saw running, and this one never leaves its old
        // state, so the end is reported here directly.
        m_endReported = false;
        ReportEnd();
        return;
    }
    // Any earlier link is dropped; State14 makes the new connection once the token question is
    // settled.
    m_connection->Close();
    SetResult(kResultInProgress);
    m_state = 10;
    m_endReported = false;
    m_ticks = 0;
    m_retryCount = 0;
}

void LoginManager::BeginGameLogin(bool reconnecting, const String& authenticatorCode, bool trust)
{
    // A profile logs in by session token, so the credentials stay empty. Without a token, that is
    // with -1, the account login has to go first to get one.
    if (m_profileIndex >= 0) {
        BeginLogin(GameLogin, m_connections.Game(), String(), String(), authenticatorCode, trust, reconnecting,
                   m_sessionToken == -1, true, m_sessionToken);
        return;
    }
    BeginLogin(GameLogin, m_connections.Game(), m_user, m_password, authenticatorCode, trust, reconnecting);
}

// Both results are cleared here, so a caller that wants one to remain visible has to set it after
// this call. switchMode matters only when relogin is false.
void LoginManager::ResetSession(bool relogin, SwitchMode switchMode)
{
    m_state = 0;
    m_gameResult = kResultIdle;
    m_lobbyResult = kResultIdle;
    if (relogin) {
        m_host.ChangeMode(kModeRelogin);
        if (m_connections.Game())
            m_connections.Game()->Close();
        if (m_profileIndex >= 0)
            BeginLogin(LobbyLogin, m_connections.Lobby(), String(), String(), String(), false, false,
                       m_sessionToken == -1, true, m_sessionToken);
        else
            BeginLogin(LobbyLogin, m_connections.Lobby(), m_user, m_password, String(), false, false);
    } else if (switchMode == SwitchMode::Yes) {
        m_host.ChangeMode(kModeLoginScreen);
    }
    m_host.SetLoggedIn(false);
}

bool LoginManager::KeepsSavedTokens() const
{
    constexpr int32_t kKeepingClientA = 7;
    constexpr int32_t kKeepingClientB = 8;
    return m_details.clientId == kKeepingClientA || m_details.clientId == kKeepingClientB || m_skipTokenRevocation;
}

// State96 stops at 100 on response code 1, and Step does nothing there, so no time limit runs.
// State 110 then sends the continuation and goes back to waiting for a response code.
void LoginManager::Confirm()
{
    if (m_state == 100)
        m_state = 110;
}

void LoginManager::Cancel()
{
    if (m_connection)
        m_connection->Close();
    m_connections.SetDisconnectReason(1);
    m_state = 0;
    m_gameResult = kResultIdle;
    m_lobbyResult = kResultIdle;
    m_reconnecting = false;
    // A web sign-in that was feeding this login stops with it.
    CancelWebLogin();
}

void LoginManager::OnAppModeChange(int32_t oldMode, int32_t newMode)
{
    if (newMode == kModeConnectionLost) {
        if (oldMode == kModeGameLogin) {
            // Saved first, because ResetSession sets the game result back to idle.
            m_savedGameResult = m_gameResult;
            m_savedExtraByte = m_extraByte;
            m_savedExtraWord = m_extraWord;
            // A login to a world the server moved us to that fails goes back to the world we
            // came from, when the move asked for it; otherwise the session ends.
            if (!m_endpoints.HopFlag()) {
                ResetSession(m_resetOnLost);
                return;
            }
            // With the previous world back in place, control goes on to the reconnect attempt
            // below.
            if (m_endpoints.RestorePrevious()) {
                if (m_connections.Game())
                    m_connections.Game()->ParkStream();
                m_host.ChangeMode(kModeReconnected);
            }
        } else if (oldMode != kModeGame) {
            ResetSession(m_resetOnLost);
            return;
        }
        // A reconnect starts only when no login of either sort is running, since BeginLogin would
        // close the connection and overwrite the state of one in progress.
        bool sessionBusy = m_sessionLogin != nullptr && m_sessionLogin->IsActive();
        if (m_state == 0 && !sessionBusy)
            BeginGameLogin(true, String(), false);
        else
            m_reconnecting = false;
    } else if (newMode == kModeGameLogin) {
        // Entering this mode is itself what starts the game login.
        BeginGameLogin(false, String(), false);
    }
}

const char* LoginManager::ResultMeaning(int32_t result)
{
    switch (result) {
    case kResultIdle: return "nothing to report";
    case kResultInProgress: return "login in progress";
    case kResultGaveUp: return "gave up: no answer after the retries, or the web sign-in failed";
    case kResultMalformedReply: return "the server's reply was malformed";
    case kResultCredentialsTooLong: return "the credentials do not fit the login block";
    case kResultConfirm: return "the server asks for confirmation";
    case kResultLoggedIn: return "logged in";
    case kResultMissingCredentials: return "missing user name or password";
    case kResultReconnected: return "reconnected into the game";
    case kResultWait: return "told to wait";
    case kResultSendFailed: return "a login message could not be sent, or the connection broke";
    case 35: return "the account login returned no session token";
    case kResultQueued: return "queued";
    case 52: return "a web page was opened";
    case kResultRestricted: return "restricted";
    case kResultNoNextState: return "the server accepted the connection but set no next state";
    case kResultNoToken: return "token login impossible: no access token";
    // Response codes from the server are stored as results unchanged, so numbers without a case
    // are expected here.
    default: return "the server's own code";
    }
}

void LoginManager::ReportEnd()
{
    // BeginLogin clears the mark, which gives one report for each login.
    if (m_endReported)
        return;
    m_endReported = true;
    m_host.LoginEnded(m_kind, m_kind == LobbyLogin ? m_lobbyResult : m_gameResult);
}

void LoginManager::Update()
{
    // Comparing the state before and after the step catches the end of a login whichever handler
    // or check caused it.
    bool running = m_state != 0;
    Step();
    if (running && m_state == 0)
        ReportEnd();
}

void LoginManager::Step()
{
    int32_t mode = m_host.CurrentMode();
    // In game-login mode, a result that is neither progress nor success moves the application to
    // connection-lost, where OnAppModeChange decides between a reset and a reconnect.
    if (mode == kModeGameLogin && m_gameResult != kResultInProgress && m_gameResult != kResultLoggedIn
        && m_gameResult != kResultReconnected)
        m_host.ChangeMode(kModeConnectionLost);
    // Runs even when no login is active, so that a revocation begun by a login that has ended can
    // still finish.
    CompleteWebRequests();
    if (m_state == 0 || m_state == 100)
        return;

    bool connectFailed = false;
    if (m_state == 15) {
        if (m_connection && !m_connection->IsConnected()) {
            // While connecting, a missing stream or one that has stopped connecting counts as a
            // failure at once, without waiting for the time limit.
            bool connecting = m_connection->Stream() != nullptr && m_connection->IsConnecting();
            connectFailed = !connecting;
        }
    } else if (m_state > 15 && m_state != 290) {
        // 290 waits for the web token before any connection is made.
        if (!m_connection || !m_connection->IsConnected()) {
            // The session reset clears both results; the lost connection is reported after it,
            // so that the scripts see why the login ended.
            m_state = 0;
            m_reconnecting = false;
            ResetSession(false);
            SetResult(kResultSendFailed);
            return;
        }
    }

    int32_t t = m_host.TicksPerSecond();
    // At 50 ticks a second, a first attempt has 500 ticks, or 10 seconds, up to state 89. Later
    // states and retries have 1500. A login with a route set has 15000, or 5 minutes, from state
    // 60 on, which leaves the player time to act on a web page.
    int32_t limit = (m_retryCount != 0 || m_state > 89) ? 30 * t : 10 * t;
    if (m_route != 0 && m_state > 59)
        limit = 300 * t;
    // The wait for the web token has no limit of its own: the web requests have theirs.
    bool counting = m_state != 290 && !(m_kind == GameLogin && (m_state == 210 || m_gameResult == kResultQueued));
    // A game login waiting in the queue is not counted either, so a long queue does not end it.
    if (counting)
        ++m_ticks;
    if (m_ticks > limit || connectFailed) {
        if (m_connection)
            m_connection->Close();
        // Counts 0, 1 and 2 allow another try, so the login gives up when the fourth attempt
        // fails. State96 uses the same counter for response code 23.
        if (m_retryCount > 2) {
            m_state = 0;
            m_reconnecting = false;
            ResetSession(false);
            // Set after ResetSession, which would otherwise clear it.
            SetResult(kResultGaveUp);
            return;
        }
        m_ticks = 0;
        ++m_retryCount;
        m_host.LoginAttemptRetried(m_kind, m_retryCount, connectFailed);
        const SharedPtr<WorldEndpoint>& endpoint = m_kind == GameLogin ? m_endpoints.Game() : m_endpoints.Lobby();
        // Each retry switches to the endpoint's other port, in case only one of the two can be
        // reached.
        if (endpoint)
            endpoint->SetUseAlternatePort(!endpoint->UseAlternatePort());
        m_state = 10;
    }

    auto found = m_handlers.find(m_state);
    if (found == m_handlers.end()) {
        // An unknown state starts the attempt over at the next call.
        m_state = 10;
        return;
    }
    if (found->second != nullptr)
        (this->*found->second)();
}

void LoginManager::StepCheckSavedCode()
{
    // The previous login's ciphers go now; the connection gets a fresh pair with the next block.
    if (m_connection)
        m_connection->DropCiphers();
    m_state = 12;
    // The authenticator's remembered value is stored under the account id in decimal.
    m_rememberedPresent = false;
    m_rememberedValue = 0;
    if (m_totp) {
        NumberBuffer number;
        // Has to give the same text as the "%d" in State150, which stores the value; a negative id
        // keeps its minus sign.
        const char* key = number.FormatInt(m_accountHash, 10);
        int32_t value = 0;
        m_rememberedPresent = m_totp->GetInt(key, value);
        m_rememberedValue = uint32_t(value);
    }
    m_state = 13;
}

void LoginManager::CompleteWebRequests()
{
    OAuth::Complete(*m_oauth, OAuth::NowSeconds());
    m_polling->Update(MonotonicMilliseconds());
}

void LoginManager::State13()
{
    // Chooses what follows the handshake and leaves it in m_nextAfterConnect for State30. The
    // order of the tests matters: the account login comes before everything else, and a password
    // login never looks at web tokens.
    if (m_route == kRouteAccountFirst) {
        m_nextAfterConnect = 280;
        m_state = 14;
        return;
    }
    if (!m_tokenMode) {
        m_nextAfterConnect = 80;
        m_state = 14;
        return;
    }
    if (m_social->State() == SocialLogin::CodeReceived) {
        m_route = kRouteSocial;
        // The code is taken out and the social login set back to idle, so that it is used for one
        // login only.
        m_loginToken = m_social->TakeCode();
        m_social->SetState(SocialLogin::Idle);
        if (m_loginToken.IsEmpty()) {
            Fail(kResultNoToken);
            return;
        }
        m_nextAfterConnect = 80;
        m_state = 14;
        return;
    }
    if (m_host.CurrentMode() == kModeConnectionLost) {
        // The token of the lost session is sent again.
        m_nextAfterConnect = 80;
        m_state = 14;
        return;
    }
    OAuthSession& session = *m_oauth;
    if (!session.accessToken.IsEmpty()) {
        if (m_route != kRoutePolling) {
            session.playPending = true;
            // Cleared before the request, since State290 would otherwise take an old answer for
            // the new one.
            session.resultCode = OAuthSession::kNoResult;
            uint64_t now = OAuth::NowSeconds();
            if (session.expiry == 0)
                OAuth::CheckToken(session);
            else if (session.expiry < now + 60)
                OAuth::RefreshToken(session);
            else
                OAuth::RequestPlaySession(session);
        }
        m_state = 290;
        return;
    }
    if (m_route == kRoutePolling) {
        // Nothing is requested here, because the polling login is already running and is moved on
        // by CompleteWebRequests.
        m_state = 290;
        return;
    }
    m_host.ChangeMode(kModeLoginScreen);
    Fail(kResultNoToken);
}

void LoginManager::State290()
{
    bool polling = m_route == kRoutePolling;
    int32_t code = polling ? m_polling->ResultCode() : m_oauth->resultCode;
    // Both codes bring a token; 1407 is also kept in m_status1407.
    if (code == 0 || code == 1407) {
        m_status1407 = code == 1407;
        if (polling) {
            m_loginToken = m_polling->TakeToken();
        } else {
            m_loginToken = std::move(m_oauth->resultText);
            m_oauth->resultText = String();
            // The answer is used up here, so a later login has to wait for its own.
            m_oauth->resultCode = OAuthSession::kNoResult;
        }
        m_nextAfterConnect = 80;
        m_state = 14;
        // The connection gets its full time, whatever was counted before the wait.
        m_ticks = 0;
        return;
    }
    if (code == OAuthSession::kNoResult)
        return;
    if (code == OAuthSession::kTimedOut) {
        SetResult(kResultGaveUp);
        m_state = 0;
        CancelWebLogin();
        return;
    }
    SetResult(code);
    m_state = 0;
    // A refusal, unlike a timeout, also revokes the token.
    OAuth::RevokeToken(*m_oauth);
}

void LoginManager::State14()
{
    const SharedPtr<WorldEndpoint>& endpoint = m_kind == GameLogin ? m_endpoints.Game() : m_endpoints.Lobby();
    if (!endpoint || !m_connection) {
        Fail(kResultSendFailed);
        return;
    }
    uint16_t port = endpoint->UseAlternatePort() ? endpoint->AlternatePort() : endpoint->Port();
    // Only begins the connection; State15 polls it, and Step notices when it fails.
    m_connection->Connect(endpoint->Host().CStr(), port, MonotonicMilliseconds());
    m_state = 15;
}

void LoginManager::State15()
{
    if (!m_connection->PollConnect(MonotonicMilliseconds()))
        return;
    if (!SendEmpty(LoginProt::ConnectionHandshake.id)) {
        Fail(kResultSendFailed);
        return;
    }
    m_state = 30;
}

void LoginManager::State30()
{
    // One status byte and eight bytes of session value arrive together. A status other than 0
    // becomes the login's result.
    PacketBuffer* in = Take(9);
    if (!in)
        return;
    uint8_t status = in->ReadU8();
    m_sessionValue = in->ReadU64();
    if (status != 0) {
        Fail(status);
        return;
    }
    if (m_nextAfterConnect == 0) {
        Fail(kResultNoNextState);
        return;
    }
    m_state = m_nextAfterConnect;
    // Used once, so each new attempt has to pass through State13 again.
    m_nextAfterConnect = 0;
}

void LoginManager::State80()
{
    bool sent = false;
    // There are three outcomes: false ends the login, true with sent unset leaves the state at 80
    // so the block is tried again at the next call, and true with sent set moves on to the reply.
    if (!SendLoginBlock(sent)) {
        // The reason was reported and set as the result.
        m_state = 0;
        m_connection->Close();
        m_reconnecting = false;
        return;
    }
    if (sent)
        m_state = 90;
}

void LoginManager::State90()
{
    PacketBuffer* in = Take(1);
    if (!in)
        return;
    m_responseCode = in->ReadU8();
    m_state = ConsoleTextWanted(m_responseCode) ? 92 : 96;
}

// 92 reads the length of the text that follows a response code, 94 the text; 132 and 134 do
// the same for the second code.
void LoginManager::State92()
{
    bool second = m_state == 132 || m_state == 134;
    bool haveLength = m_state == 94 || m_state == 134;
    if (!haveLength) {
        PacketBuffer* in = Take(1);
        if (!in)
            return;
        m_textLength = in->ReadU8();
        // Leads from 92 to 94 and from 132 to 134, so the text is awaited without reading its
        // length twice.
        m_state += 2;
        return;
    }
    if (m_textLength > 0) {
        PacketBuffer* in = Take(size_t(m_textLength));
        if (!in)
            return;
        String text;
        in->ReadCp1252String(text);
        m_host.PrintLoginResult(second ? m_secondCode : m_responseCode, text, second ? 2 : 3);
    }
    m_state = second ? 136 : 96;
}

void LoginManager::State96()
{
    int32_t code = m_responseCode;
    int32_t mode = m_host.CurrentMode();
    switch (code) {
    case 1:
        SetResult(kResultConfirm);
        m_state = 100;
        return;
    case 2:
        // A game login first receives its client variables and then a second response code; a
        // lobby login goes straight to its success payload.
        if (m_kind == GameLogin) {
            if (mode == kModeConnectionLost)
                m_host.ChangeMode(kModeReconnected);
            m_host.ClearLoginVariables();
            m_state = 250;
        } else {
            m_state = 140;
        }
        return;
    case 15:
        // A negative length tells State200 that the length itself is still to be read.
        m_payloadLength = -2;
        m_state = 200;
        return;
    case 21:
        m_state = 120;
        return;
    case 52:
        m_pendingCode = 52;
        m_state = 220;
        return;
    default:
        break;
    }
    // While reconnecting, a code not handled above ends the session. The result is set last
    // because the reset clears it.
    if (mode == kModeConnectionLost || mode == kModeReconnected) {
        m_connection->Close();
        ResetSession(false);
        SetResult(code);
        return;
    }
    // Tried again on the same port up to three times; after that, code 23 falls through to Fail.
    if (code == 23 && m_retryCount < 3) {
        m_ticks = 0;
        ++m_retryCount;
        m_state = 10;
        m_connection->Close();
        return;
    }
    if (code == 42) {
        // State 210 reads the queue position and returns to 90, so the server may send several
        // positions before its final code.
        m_state = 210;
        SetResult(kResultQueued);
        return;
    }
    if (code == 49 && m_kind == LobbyLogin && mode != kModeGame) {
        if (m_lobbyResult != 52)
            m_lobbyResult = 49;
        return;
    }
    if (code == kResultNoSessionToken && m_tokenFlag && m_route != kRouteAccountFirst && m_profileIndex >= 0) {
        // The session token was not taken: the account login goes first this time.
        m_route = kRouteAccountFirst;
        m_ticks = 0;
        m_state = 10;
        m_connection->Close();
        return;
    }
    if (code == 53) {
        // The restriction value follows; state 240 reads it once it is there.
        m_state = 240;
        return;
    }
    if (code == 63) {
        m_state = 300;
        return;
    }
    if (code == 64 || code == 65) {
        OAuth::RevokeToken(*m_oauth);
        SetResult(code);
        m_state = 0;
        return;
    }
    Fail(code);
}

void LoginManager::State110()
{
    if (!SendEmpty(LoginProt::LoginContinuation.id)) {
        Fail(kResultSendFailed);
        return;
    }
    m_state = 90;
}

void LoginManager::State120()
{
    PacketBuffer* in = Take(1);
    if (!in)
        return;
    // The byte counts seconds: 5 at 50 ticks a second gives 250.
    m_waitValue = int32_t(in->ReadU8()) * m_host.TicksPerSecond();
    Fail(kResultWait);
}

void LoginManager::State130()
{
    PacketBuffer* in = Take(1);
    if (!in)
        return;
    m_secondCode = in->ReadU8();
    m_state = ConsoleTextWanted(m_secondCode) && m_secondCode != 2 ? 132 : 136;
}

void LoginManager::CompleteAttempt(int32_t code)
{
    Fail(code);
    if (m_host.CurrentMode() == kModeLobby) {
        ResetSession(true);
        // Set again after the reset, which cleared it and began a lobby login. SetResult would now
        // write to the lobby's result, because m_kind has changed.
        m_gameResult = code;
    }
}

void LoginManager::State136()
{
    int32_t code = m_secondCode;
    // These two codes carry more data, one byte for 29 and three for 45, which State190 reads
    // before the attempt ends.
    if (code == 29 || code == 45) {
        m_pendingCode = code;
        m_state = 190;
    } else if (code == 2) {
        m_state = 140;
    } else {
        CompleteAttempt(code);
    }
}

void LoginManager::State190()
{
    if (m_pendingCode == 29) {
        PacketBuffer* in = Take(1);
        if (!in)
            return;
        m_extraByte = in->ReadU8();
    } else if (m_pendingCode == 45) {
        PacketBuffer* in = Take(3);
        if (!in)
            return;
        m_extraByte = in->ReadU8();
        m_extraWord = in->ReadU16();
    }
    CompleteAttempt(m_pendingCode);
}

void LoginManager::State140()
{
    PacketBuffer* in = Take(1);
    if (!in)
        return;
    m_payloadLength = in->ReadU8();
    // The wait for the token exchange in State150 is measured from here.
    m_ticks = 0;
    m_state = 150;
}

void LoginManager::State150()
{
    if (m_oauth->pendingKind == OAuthRequestKind::ExchangeToken) {
        // The success waits for the account service to answer the exchange.
        if (m_ticks > 10 * m_host.TicksPerSecond()) {
            m_oauth->Cancel();
            Fail(kResultGaveUp);
        }
        return;
    }
    PacketBuffer* in = Take(size_t(m_payloadLength));
    if (!in)
        return;
    // Decoded into a fresh record, so a payload that is too short leaves the current player
    // untouched.
    auto player = std::make_unique<LocalPlayerInfo>();
    player->creationCycle = m_host.CycleCounter();
    SuccessExtras extras;
    bool game = m_kind == GameLogin;
    bool ok = game ? DecodeGameSuccess(*in, MonotonicMilliseconds(), *player, extras)
                   : DecodeLobbySuccess(*in, MonotonicMilliseconds(), *player, extras);
    if (!ok) {
        Report(nullptr, __FILE__, __LINE__, "login: the success reply of %d bytes is too short", m_payloadLength);
        Fail(kResultMalformedReply);
        return;
    }
    if (extras.rememberedPresent) {
        // Deciphered whether or not it is kept, so that the incoming cipher stays in step.
        uint32_t remembered = DecipherRememberedValue(extras.rememberedValue, m_connection->IncomingCipher());
        if (m_totp) {
            char key[16];
            std::snprintf(key, sizeof key, "%d", m_accountHash);
            (void)m_totp->SetInt(key, remembered);
        }
    }
    // Copied now, since player is empty after the move.
    int32_t rights = player->rights;
    m_records.player = std::move(player);
    m_records.flags = extras.flags;
    if (game)
        m_host.SetParameter22(extras.parameter22);
    else
        ApplyAssignedWorld(extras.world, rights);
    m_host.SetLoggedIn(true);
    // State, record and result are settled before ChangeMode, because mode listeners run inside
    // that call and may look at them.
    m_state = 0;
    if (game) {
        m_gameResult = kResultLoggedIn;
        m_host.ChangeMode(kModeGame);
    } else {
        m_lobbyResult = kResultLoggedIn;
        m_host.ChangeMode(kModeLobby);
    }
}

// Makes an endpoint from the world the lobby assigned and decides whether the game login goes
// there. It is stored as the assigned world in each case, but takes effect only through
// ApplyAssignedWorld.
void LoginManager::ApplyAssignedWorld(const AssignedWorld& world, int32_t rights)
{
    auto assigned = MakeHeapShared<WorldEndpoint>(m_endpoints.Game() ? m_endpoints.Game()->Params() : nullptr,
                                                  world.worldId, WorldEndpoint::GameWorld, world.host.CStr(),
                                                  world.port, world.alternatePort);
    // The first attempt uses the alternate port; the first retry in Step changes to the main one.
    assigned->SetUseAlternatePort(true);
    m_endpoints.SetAssignedWorld(assigned);
    if (m_switchApply) {
        m_endpoints.ApplyAssignedWorld();
        return;
    }
    const SharedPtr<WorldEndpoint>& fallback = m_endpoints.DefaultGame();
    // The default world takes the place of the assigned one; without a default, the current
    // endpoint stays.
    if (m_switchDefault) {
        if (fallback) {
            m_endpoints.SetAssignedWorld(MakeHeapShared<WorldEndpoint>(*fallback));
            m_endpoints.ApplyAssignedWorld();
        }
        return;
    }
    int32_t environment = m_details.environment;
    // Here the current game endpoint is kept, whatever the lobby assigned.
    if (environment == 4 || (environment == 2 && rights > 1))
        return;
    const SharedPtr<WorldEndpoint>& current = m_endpoints.Game();
    // The assigned world replaces the current one only while that is still the default, so another
    // choice of world is not overridden. Hosts are compared as text, since two endpoints hold
    // separate strings.
    bool same = fallback && current && fallback->WorldId() == current->WorldId()
        && std::string_view(fallback->Host().CStr()) == current->Host().CStr() && fallback->Port() == current->Port()
        && fallback->AlternatePort() == current->AlternatePort();
    if (same || (!fallback && !current))
        m_endpoints.ApplyAssignedWorld();
}

void LoginManager::State200()
{
    // The length is kept between calls, so when the block is late the next call waits for the
    // block alone.
    if (m_payloadLength < 0) {
        PacketBuffer* in = Take(2);
        if (!in)
            return;
        m_payloadLength = in->ReadU16();
    }
    PacketBuffer* in = Take(size_t(m_payloadLength));
    if (!in)
        return;
    int ownIndex = m_records.player ? m_records.player->playerIndex : -1;
    if (!m_records.players.InitFromBits(*in, ownIndex, m_host.CycleCounter())) {
        Report(nullptr, __FILE__, __LINE__, "login: the player block of %d bytes is too short", m_payloadLength);
        Fail(kResultMalformedReply);
        return;
    }
    m_state = 0;
    SetResult(kResultReconnected);
    m_host.ChangeMode(kModeGame);
    m_records.player->reconnected = true;
}

void LoginManager::State210()
{
    PacketBuffer* in = Take(2);
    if (!in)
        return;
    m_queuePosition = in->ReadU16();
    m_state = 90;
}

void LoginManager::State220()
{
    PacketBuffer* in = Take(2);
    if (!in)
        return;
    m_textLength = in->ReadU16();
    m_state = 230;
}

void LoginManager::State230()
{
    PacketBuffer* in = Take(size_t(m_textLength));
    if (!in)
        return;
    // The text is masked with the incoming cipher, one output per byte, and ends at code 0.
    IsaacCipher* cipher = m_connection->IncomingCipher();
    String text;
    for (int32_t i = 0; i < m_textLength; ++i) {
        // Only the low eight bits of each output count, and the subtraction wraps.
        uint8_t code = uint8_t(in->ReadU8() - (cipher ? cipher->Next() : 0));
        if (code == 0)
            break;
        char bytes[2] = { char(code), 0 };
        // One character at a time is converted from Windows-1252, with a terminator of its own for
        // the string reader.
        PacketBuffer one = PacketBuffer::View(bytes, 2);
        String piece;
        one.ReadCp1252String(piece);
        text.Append(piece.CStr(), piece.CStr() + piece.Length());
    }
    m_host.OpenUrl(text);
    if (m_kind == LobbyLogin) {
        // Outside the game, a lobby login goes on after the page and waits for another response
        // code on the same connection; otherwise the login ends with 52.
        m_lobbyResult = 52;
        if (m_host.CurrentMode() != kModeGame) {
            m_state = 90;
            return;
        }
    }
    Fail(52);
}

void LoginManager::State240()
{
    PacketBuffer* in = Take(4);
    if (!in)
        return;
    m_restriction = in->ReadU32();
    Fail(kResultRestricted);
}

// States 250, 260 and 270 form a loop: read a block's length, wait until the block is there, apply
// it, and start over until a block is marked as the last.
void LoginManager::State250()
{
    PacketBuffer* in = Take(2);
    if (!in)
        return;
    m_blockLength = in->ReadU16();
    m_state = 260;
}

void LoginManager::State260()
{
    // The block is read in state 270 straight from the connection once it has all arrived.
    if (m_blockLength == 0 || m_connection->HasBytes(size_t(m_blockLength)))
        m_state = 270;
}

void LoginManager::State270()
{
    // An empty block has no marker byte and ends the loop.
    bool last = true;
    if (m_blockLength > 0) {
        PacketBuffer* in = Take(size_t(m_blockLength));
        if (!in)
            return;
        last = in->ReadU8() == 1;
        if (!m_host.ApplyVariableBlock(*in)) {
            Fail(kResultMalformedReply);
            return;
        }
    }
    if (!last) {
        m_state = 250;
        return;
    }
    // The continuation answers the last block; the server's second response code is then read in
    // State130.
    if (!SendEmpty(LoginProt::LoginContinuation.id)) {
        Fail(kResultSendFailed);
        return;
    }
    m_state = 130;
}

} // namespace hvn

namespace hvn {

namespace {

// Bytes taken off the connection for deciphering, wiped when done with: they may carry the
// account service's grant.
struct AccountBytes {
    std::vector<uint8_t> bytes;
    // A copy is made so that deciphering does not alter the connection's own buffer.
    explicit AccountBytes(const PacketBuffer& in)
        : bytes(in.Data(), in.Data() + in.Length())
    {
    }
    ~AccountBytes() { std::fill(bytes.begin(), bytes.end(), uint8_t(0)); }
    AccountBytes(const AccountBytes&) = delete;
    AccountBytes& operator=(const AccountBytes&) = delete;
    // The view points into bytes and must not outlive this object.
    [[nodiscard]] PacketBuffer View() const { return PacketBuffer::View(bytes.data(), bytes.size()); }
};

void WipeText(String& text)
{
    if (char* bytes = text.Data())
        std::memset(bytes, 0, text.Length());
    text = String();
}

} // namespace

// Starts the account login, which runs through 40, 50, 60 and 70 and then joins the ordinary path
// at 80 on the same connection. The seeds in m_seeds have to stay as they are until 70, since both
// enciphered replies are read with them.
void LoginManager::State280()
{
    if (!SendAccountLogin()) {
        Fail(kResultSendFailed);
        return;
    }
    m_accountLength = -1;
    m_state = 40;
}

void LoginManager::State40()
{
    PacketBuffer* in = Take(2);
    if (!in)
        return;
    m_accountLength = in->ReadU16();
    m_state = 50;
}

// The account login's page: a version byte and a Windows-1252 address, enciphered in whole
// blocks with the seeds of the account login; the page is opened for the player.
void LoginManager::State50()
{
    PacketBuffer* in = Take(size_t(m_accountLength));
    if (!in)
        return;
    AccountBytes page(*in);
    DecryptXtea(page.bytes.data(), page.bytes.size(), m_seeds.words);
    PacketBuffer view = page.View();
    (void)view.ReadU8();
    String address;
    view.ReadCp1252String(address);
    if (view.HasError()) {
        Report(nullptr, __FILE__, __LINE__, "login: the account login's page of %d bytes is malformed",
               m_accountLength);
        Fail(kResultMalformedReply);
        return;
    }
    // Without an address nothing is opened, but the login still waits for the signal in State60.
    if (!address.IsEmpty())
        m_host.OpenUrl(address);
    m_state = 60;
}

void LoginManager::State60()
{
    PacketBuffer* in = Take(1);
    // A byte other than 1 is consumed and ignored, so the state holds until a 1 arrives or the
    // time limit ends the attempt.
    if (in && in->ReadU8() == 1)
        m_state = 70;
}

void LoginManager::State70()
{
    // Two 64-bit values fill exactly two cipher blocks, so nothing is left in clear.
    PacketBuffer* in = Take(16);
    if (!in)
        return;
    AccountBytes values(*in);
    DecryptXtea(values.bytes.data(), values.bytes.size(), m_seeds.words);
    PacketBuffer view = values.View();
    m_sessionToken = int64_t(view.ReadU64());
    m_secondAccountValue = view.ReadU64();
    // A token of zero or more is accepted, and the login block can follow at once; a negative one
    // means there is none.
    if (m_sessionToken >= 0) {
        m_state = 80;
        return;
    }
    // No session token: the connection stays open for the scripts' next step.
    SetResult(kResultNoSessionToken);
    m_state = 0;
    m_reconnecting = false;
}

void LoginManager::State300()
{
    PacketBuffer* in = Take(1);
    if (!in)
        return;
    // The byte announces the length of the exchange message that follows.
    m_exchangeLength = in->ReadU8();
    m_state = 310;
}

// The login server's grant for the account service: five texts masked with the incoming cipher,
// then a 64-bit value. The grant is exchanged for tokens; the display name is remembered.
void LoginManager::State310()
{
    PacketBuffer* in = Take(size_t(m_exchangeLength));
    if (!in)
        return;
    AccountBytes grant(*in);
    IsaacCipher* cipher = m_connection->IncomingCipher();
    // Every byte is unmasked before any text is read, so the cipher advances by the full length
    // even when the message turns out to be malformed.
    for (uint8_t& byte : grant.bytes)
        byte = uint8_t(byte - (cipher ? cipher->Next() : 0));
    PacketBuffer view = grant.View();
    String grantType, token, redirectTarget, signature, displayName;
    for (String* text : { &grantType, &token, &redirectTarget, &signature, &displayName })
        view.ReadString(*text);
    // The closing 64-bit value is not used, but its eight bytes have to be present for the message
    // to count as complete.
    bool complete = !view.HasError() && view.Remaining() >= 8;
    if (complete) {
        String key(m_details.environment != 0 ? "dn-" : "dn");
        // Written only when the name differs from the saved one.
        if (m_loginSettings && !(ReadSavedDisplayName(m_details.environment == 0) == displayName))
            (void)m_loginSettings->SetBytes(key.CStr(), displayName.CStr(), displayName.Length());
        OAuth::ExchangeToken(*m_oauth, grantType, token, redirectTarget, signature);
        // Another response code follows; if it leads to State150, the success waits there until
        // this exchange has been answered.
        m_state = 90;
    }
    for (String* text : { &grantType, &token, &redirectTarget, &signature })
        WipeText(*text);
    if (!complete) {
        // Only that it is malformed is reported: the texts may hold the grant.
        Report(nullptr, __FILE__, __LINE__, "login: the account service grant of %d bytes is malformed",
               m_exchangeLength);
        Fail(kResultMalformedReply);
    }
}

} // namespace hvn
