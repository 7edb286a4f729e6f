// The application's server side: the world endpoints from the client parameters, the
// connections, and the login machines that use them.
#include "app/AppMarkerSprites.h"
#include "app/KilnApp.h"
#include "app/AppMiniMenu.h"

#include "app/AppComponentIndexHost.h"
#include "app/AppInterfaces.h"
#include "app/AppLoginHost.h"
#include "app/AppSceneHooks.h"
#include "app/AppTargetTriggers.h"
#include "app/AppWorldTargets.h"
#include "app/AppWorldHost.h"
#include "app/ClientIdentity.h"
#include "archive/ArchiveStore.h"
#include "archive/QuillMessages.h"
#include "core/Clock.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "core/HeapShared.h"
#include "login/LoginBlock.h"
#include "login/LoginKey.h"
#include "login/LoginManager.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "login/SocialLogin.h"
#include "net/BlockCiphers.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/RegistryHandlerDefinitions.h"
#include "handlers/ServerMessageHandlers.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpoint.h"
#include "net/WorldEndpointList.h"
#include "scene/Character.h"
#include "scene/CompletionTicketRegistry.h"
#include "settings/Locale.h"
#include "script/ScriptCache.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "settings/SettingsStore.h"
#include "vars/ClientVarBlock.h"
#include "vars/VarStore.h"
#include "world/CharacterStep.h"
#include "world/WorldState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hvn {

namespace {

// Client parameters that name the servers.
constexpr int kParamLobbyWorld = 2;
constexpr int kParamLobbyHost = 3;
constexpr int kParamGameWorld = 27;
constexpr int kLoginServerUrlParam = 35;
constexpr int kParamGamePort = 45;
constexpr int kParamGameAlternatePort = 46;
constexpr int kParamLobbyPort = 47;
constexpr int kParamLobbyAlternatePort = 48;
constexpr int kParamAccountService = 53;
constexpr int kParamWebDomain = 56;

// The deployment's OAuth client secret, a setting of the "init" section; its default is the
// value the service publishes for desktop clients.
constexpr const char* kClientSecretSetting = "oauthsecret";

// How the single sign-on reaches the account service. Maintainers point it at a stand-in on this
// machine: KILN_WEB_ALLOW_LOOPBACK_HTTP=1 accepts a plain-http loopback service address and
// KILN_WEB_CA_FILE names the authority that signed the stand-in's certificate.
WebLoginConfig MakeWebLoginConfig(const ClientParams& params, SettingsStore& init)
{
    WebLoginConfig config;
    config.baseUrl = params.GetText(kParamAccountService);
    config.webDomain = params.GetText(kParamWebDomain);
    const LocaleRecord* language = params.Language();
    config.languageCode = language ? language->languageCode : LocaleById(0).languageCode;
    char secret[128];
    uint64_t length = sizeof secret;
    if (init.GetValue(secret, length, kClientSecretSetting) && length > 0)
        config.clientSecret = String(secret, secret + length);
    const char* loopback = std::getenv("KILN_WEB_ALLOW_LOOPBACK_HTTP");
    config.allowLoopbackHttp = loopback && std::strcmp(loopback, "1") == 0;
    const char* authority = std::getenv("KILN_WEB_CA_FILE");
    if (authority && *authority)
        config.caFile = authority;
    bool local = params.Environment() && *params.Environment() == kLocalEnvironment;
    config.keepSession = local
        && (params.GetText(53).IsEmpty() || params.GetText(54).IsEmpty() || params.GetText(55).IsEmpty());
    return config;
}

// What the login blocks say about this client that the client parameters give.
void FillLoginDetails(LoginDetails& details, const ClientParams& params)
{
    auto number = [&params](int id) { return params.GetInt(id); };
    details.parameter10 = params.GetText(10);
    details.parameter7 = number(7);
    details.parameter18 = number(18);
    details.parameter34 = number(34);
    details.parameter51 = number(51);
    details.parameter52 = number(52);
    details.parameter32 = params.GetText(32);
    details.parameter19 = params.GetText(19);
    details.parameter23 = uint8_t(number(23));
    details.parameter28 = number(28);
    details.parameter29 = params.GetText(29);
    details.environment = params.Environment() ? *params.Environment() : 0;
    details.gameId = uint8_t(params.Game() ? params.Game()->id : 0);
    details.languageId = uint8_t(params.Language() ? params.Language()->id : 0);
}

} // namespace

bool KilnApp::CreateConnections()
{
    Subsystems& s = m_subsystems;
    if (s.connections)
        return true;

    // The key first: without it no login could be sealed, and a key the deployment set but
    // mistyped must not silently become the built-in one.
    SettingsStore init;
    init.Open(GameById(0).displayName, 1, "init");
    s.loginKey = LoginKey::Load(init);
    WebLoginConfig webLogin = MakeWebLoginConfig(m_params, init);
    init.Close();
    if (!s.loginKey)
        return false;

    s.endpointParams = std::make_unique<EndpointParams>();
    s.endpointParams->secure = m_params.secure;
    s.endpointParams->environment = m_params.Environment() ? *m_params.Environment() : 0;
    bool local = m_params.Environment() && *m_params.Environment() == kLocalEnvironment;
    String serverHost = HostOfServerUrl(m_params.GetText(kLoginServerUrlParam));
    String lobbyHost = m_params.GetText(kParamLobbyHost);
    if (local && lobbyHost.IsEmpty())
        lobbyHost = serverHost;
    auto game = MakeHeapShared<WorldEndpoint>(s.endpointParams.get(), m_params.GetInt(kParamGameWorld),
        WorldEndpoint::GameWorld, serverHost.CStr(), uint16_t(m_params.GetInt(kParamGamePort)),
        uint16_t(m_params.GetInt(kParamGameAlternatePort)));
    auto lobby = MakeHeapShared<WorldEndpoint>(s.endpointParams.get(), m_params.GetInt(kParamLobbyWorld),
        WorldEndpoint::Lobby, lobbyHost.CStr(), uint16_t(m_params.GetInt(kParamLobbyPort)),
        uint16_t(m_params.GetInt(kParamLobbyAlternatePort)));
    s.worldEndpoints = std::make_unique<WorldEndpointList>(*s.endpointParams, game, lobby, SharedPtr<WorldEndpoint>());

    s.loginHost = std::make_unique<AppLoginHost>(*this, s);
    s.handlerContext = std::make_unique<HandlerContext>();
    if (!s.completionTickets)
        s.completionTickets = std::make_unique<CompletionTicketRegistry>();
    s.handlerContext->tickets = s.completionTickets.get();
    // The cameras' controllers find the characters they follow through the two tables, looked up
    // when asked: the tables are made again by their own creation steps.
    s.handlerContext->world.CreateCameras([&s](int32_t kind, int32_t index) -> SharedPtr<SceneEntity> {
        struct Tables final : CharacterTargetResolver {
            CharacterTables tables;
            SharedPtr<Character> ResolveCharacter(int32_t reference) override
            {
                return EntityRef::Resolve(tables, reference);
            }
        } resolver;
        resolver.tables = CharacterTables { s.npcTable.get(), s.playerTable.get() };
        return WorldState::ResolveEntity(resolver, kind == EntityRef::kNpc ? 1 : 0, index);
    });
    SceneHooks& sceneHooks = s.handlerContext->sceneHooks;
    sceneHooks.clockMs = [] { return MonotonicMilliseconds(); };
    sceneHooks.clearWorldObjects = [this] { WorldState::ClearWorldEntities(WorldHost()); };
    InstallSceneHooks(s, sceneHooks);
    // Message 54 bounds a marker's frame by the marker sprite set, loaded when first asked for.
    auto markerSprites = std::make_shared<AppMarkerSprites>();
    s.handlerContext->markerIcons.frameCount = [&s, markerSprites]() -> int32_t {
        return markerSprites->FrameCount(
            AppMarkerSprites::SpriteId(s.definitions.get()),
            [&s, &markerSprites](int32_t spriteId) {
                return s.spriteCache ? markerSprites->LoadedFrames(*s.spriteCache, spriteId) : -1;
            },
            MonotonicMilliseconds());
    };
    s.messageHandlers = std::make_unique<ServerMessageHandlers>(*s.handlerContext);
    s.connections = std::make_unique<ServerConnectionManager>(*s.loginHost, *s.messageHandlers);

    const char* gameName = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    s.totpSettings = std::make_unique<SettingsStore>();
    s.totpSettings->Open(gameName, 0, "totp");
    s.loginSettings = std::make_unique<SettingsStore>();
    s.loginSettings->Open(gameName, 0, "login");

    s.playerRecords = std::make_unique<PlayerRecords>();
    s.loginDetails = std::make_unique<LoginDetails>();
    FillLoginDetails(*s.loginDetails, m_params);
    s.sessionLogin = std::make_unique<SessionLogin>(*s.connections, *s.worldEndpoints, *s.playerRecords,
        *s.loginDetails, *s.loginKey);
    s.login = std::make_unique<LoginManager>(*s.loginHost, *s.connections, *s.worldEndpoints, *s.playerRecords,
        *s.loginDetails, *s.loginKey, s.totpSettings.get(), s.loginSettings.get());
    s.login->SetSessionLogin(s.sessionLogin.get());
    s.login->ConfigureWebLogin(webLogin);
    s.componentIndexHost = std::make_unique<AppComponentIndexHost>(s);
    s.componentIndex = std::make_unique<ComponentIndex>(*s.componentIndexHost);
    s.handlerContext->vars = s.varStore.get();
    s.handlerContext->players = s.playerRecords.get();
    s.handlerContext->session = &s.sessionLogin->status;
    s.handlerContext->componentIndex = s.componentIndex.get();
    s.handlerContext->playerVars = s.playerVars.get();
    if (s.miniMenu) {
        s.handlerContext->menu = &s.miniMenu->Menu();
        s.miniMenu->Menu().SetServerFlag(s.handlerContext->optionMenuFlag);
    }
    s.handlerContext->login = s.login.get();
    s.handlerContext->connections = s.connections.get();
    s.handlerContext->worldEndpoints = s.worldEndpoints.get();
    if (s.clientIdentity)
        s.handlerContext->clientUid = &s.clientIdentity->uid;
    s.handlerContext->playerSettings = s.playerSettings.get();
    if (!s.worldTargets)
        s.worldTargets = std::make_unique<AppWorldTargets>(s);
    s.handlerContext->worldTargets = s.worldTargets.get();
    if (!s.targetTriggers) {
        s.targetTriggers = std::make_unique<AppTargetTriggers>(
            [&s]() -> ScriptRunner* { return s.scripts ? &s.scripts->Runner() : nullptr; },
            [&s](const WorldTargetQuery& target) {
                return s.worldTargets ? s.worldTargets->SubjectOf(target) : SharedPtr<ScriptSubject>();
            });
    }
    s.handlerContext->targetTriggers = s.targetTriggers.get();
    // The interfaces are made by an earlier start-up step than the handlers' context.
    HandInterfacesToHandlers(s.interfaces.get(), s.handlerContext.get());
    SessionHooks& hooks = s.handlerContext->sessionHooks;
    hooks.setMode = [this](int32_t mode) { SetMode(AppMode(mode)); };
    hooks.appMode = [this] { return int32_t(Mode()); };
    hooks.frameCount = [this] { return m_framesSinceModeChange; };
    // The archive connection belongs to the transport's thread: the reset's close and reconnect
    // travel there as messages.
    hooks.closeArchiveConnection = [&s] {
        if (s.archiveStore)
            s.archiveStore->ControlConnection(QuillControl::Disconnect);
    };
    hooks.reconnectArchive = [&s] {
        if (s.archiveStore)
            s.archiveStore->ControlConnection(QuillControl::Reconnect);
    };
    hooks.dropLoadedContent = [&s] {
        if (s.archiveStore)
            s.archiveStore->DropMasterIndex();
        if (s.interfaces)
            s.interfaces->Store().UnloadAll();
        if (s.scripts)
            s.scripts->Cache().Clear();
        if (s.definitions)
            s.definitions->Reset();
    };
    // The end of a loading phase is the server's cycle moving on: events stamped with older
    // cycles no longer wait for it, and one group that cannot complete any more is dropped. It
    // also lets the status box give up the loading message it holds since the game was entered,
    // once the world is ready too.
    hooks.loadingPhaseDone = [this, &s] {
        if (s.completionTickets)
            s.completionTickets->AdvanceCycle();
        m_statusBox.MarkReleased();
    };
    s.handlerDefinitions = std::make_unique<RegistryHandlerDefinitions>([&s] { return s.definitions.get(); });
    s.handlerContext->definitions = s.handlerDefinitions.get();
    // The script machine is older than the login: its login and connection operations would
    // otherwise find neither for the rest of the process.
    HandLoginToScripts();
    return true;
}

void KilnApp::RunLoginSteps()
{
    Subsystems& s = m_subsystems;
    // A launcher that hands over single-sign-on tokens expects the client to log in with them
    // once, without the player typing anything, as soon as start-up has reached the login screen.
    if (s.login && s.login->EnvironmentTokens() && !m_launcherTokenLoginStarted && m_mode == AppMode::LoginScreen
        && s.login->State() == 0) {
        m_launcherTokenLoginStarted = true;
        std::fprintf(stderr, "kiln: login: logging in with the launcher's single-sign-on tokens\n");
        s.login->BeginTokenLogin(String(), false);
    }
    if (!s.connections || m_mode == AppMode::Start || m_mode == AppMode::Loading)
        return;
    s.connections->Pump(true);
    s.componentIndex->ApplyDue();
    if (m_mode == AppMode::Game && s.varStore && s.definitions)
        s.varStore->clientVars.UploadChanges(s.connections->ActiveConnection().Get(),
                                             ClientVariableLookup(*s.definitions),
                                             FrameClock::Global().NowMilliseconds());
    s.login->Social().Update();
    s.login->Update();
    s.sessionLogin->Update();
    StepTestPlay();
}

} // namespace hvn
