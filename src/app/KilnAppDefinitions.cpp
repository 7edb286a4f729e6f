// The application's definition registry: built with the subsystems over the archive store, one
// build step per tick, and the loading progress it gives.
#include "app/KilnApp.h"

#include "assets/AssetRequestQueue.h"
#include "app/AppScriptPlayerState.h"
#include "app/AppScriptSocialState.h"
#include "app/AppDefinitionDeviceHooks.h"
#include "app/AppMiniMenu.h"

#include "app/AppInterfaces.h"
#include "app/AppScriptEnvironment.h"
#include "app/AppSpriteGroups.h"

#include "archive/ArchiveHandle.h"
#include "handlers/HandlerContext.h"
#include "archive/ArchiveStore.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/StoreRecordSource.h"
#include "definitions/ValueTextFormatter.h"
#include "login/LauncherConnection.h"
#include "settings/Locale.h"
#include "vars/GroupState.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/WorldMapAreaList.h"
#include "core/ReportHook.h"
#include "app/AppWindow.h"
#include "console/SystemInfo.h"
#include "login/LoginBlock.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnectionManager.h"
#include "script/ScriptEngine.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptRunner.h"
#include "text/FontArchiveLoader.h"
#include "text/FontCache.h"
#include "text/Markup.h"
#include "renderer/Renderer.h"
#include "gl/RenderDevice.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "text/FreeTypeLibrary.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"
#include "app/LoadingScreen.h"
#include "app/StartupHolders.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace hvn {

namespace {

// The archive of the interface's sprites, which bitmap fonts draw from.
constexpr uint32_t kSpriteArchive = 8;

} // namespace

bool KilnApp::CreateDefinitions()
{
    if (!m_subsystems.archiveStore || !m_subsystems.archiveHandles)
        return false;
    // The variable definitions name their value types through the process-wide type table; it
    // exists before the first of them is decoded. A second call builds nothing.
    VarTypeRegistry::Build();

    // A registry built before goes first, with the source it reads through; the asset queue
    // lets go of it before.
    if (m_subsystems.assetQueue)
        m_subsystems.assetQueue->SetDefinitions(nullptr);
    Release(m_subsystems.definitionDeviceHooks);
    Release(m_subsystems.definitions);
    Release(m_subsystems.definitionSource);
    m_subsystems.definitionLanguage = uint32_t(m_params.Language() ? m_params.Language()->id : 0);
    m_subsystems.definitionSource = std::make_unique<StoreRecordSource>(*m_subsystems.archiveStore);

    std::array<ArchiveHandle*, kRegistryArchiveSlots> handles {};
    for (uint32_t archive = 0; archive < kRegistryArchiveSlots; ++archive)
        handles[archive] = m_subsystems.archiveHandles->Find(archive);
    m_subsystems.definitions = std::make_unique<ConfigDefinitions>(
        m_subsystems.definitionSource.get(), handles, ConfigDefinitions::DefaultVariants(),
        ConfigDefinitions::DefaultCreators(), ConfigDefinitions::DefaultTasks(), &m_subsystems.definitionLanguage);
    // The sprite groups the minimap and the marker message draw from are the client's own.
    AppSpriteGroups::Install(*m_subsystems.definitions);
    // The outline fonts are opened on a fresh FreeType library; the registry's font step loads
    // every font through the loader before its first stage ends.
    FreeTypeLibrary::Replace();
    Release(m_subsystems.fontLoader);
    m_subsystems.fontLoader = std::make_unique<FontArchiveLoader>();
    m_subsystems.definitions->SetFontLoader(m_subsystems.fontLoader.get());
    m_subsystems.definitionDeviceHooks = std::make_unique<AppDefinitionDeviceHooks>(*m_subsystems.definitions);
    // Terrain and model requests resolve their definitions through the new registry.
    if (m_subsystems.assetQueue)
        m_subsystems.assetQueue->SetDefinitions(m_subsystems.definitions.get());
    m_definitionsStateSaid = -1;
    return true;
}

namespace {

void InstallValueTextFormatter(ConfigDefinitions& definitions)
{
    // The record cache is made, and made again after a registry reset, while the registry builds
    // its types; each new one gets the formatter on the next tick.
    DualSourceCache* records = definitions.Records();
    if (records == nullptr || records->GetFormatter())
        return;
    ValueTextFormatter::Lookups lookups;
    lookups.ready = [&definitions] { return definitions.IsReady(); };
    // FIXME: which value kinds are the definition-object and definition kinds, and which
    // definitions name their values, is not known yet; until then every value shows its number.
    records->SetFormatter(ValueTextFormatter(std::move(lookups), {}, {}));
}

} // namespace

void KilnApp::RunDefinitionSteps()
{
    ConfigDefinitions* definitions = m_subsystems.definitions.get();
    if (definitions == nullptr)
        return;
    definitions->BuildTypes();
    InstallValueTextFormatter(*definitions);

    const int32_t state = int32_t(definitions->GetState());
    if (state != m_definitionsStateSaid) {
        m_definitionsStateSaid = state;
        std::fprintf(stderr, "kiln: definitions: registry state %d\n", int(state));
    }
    // FIXME: the progress is reported only while the main render context has a drawing surface,
    // once the application owns one.
    ShowLoadProgress(definitions->LoadingPercent());
    if (LoadingScreen* screen = m_subsystems.loadingScreen.get()) {
        // The screen has no display time of its own yet, so it closes as soon as the
        // definitions are ready.
        if (screen->IsActive() && DefinitionsReady()) {
            screen->Disable();
            Release(m_subsystems.loadingScreen);
        } else if (screen->IsActive()) {
            screen->DrawFrame();
        }
    }
}

bool KilnApp::WorldMapAreasLoaded()
{
    Subsystems& s = m_subsystems;
    if (s.worldMapAreas)
        return true;
    ArchiveHandle* handle = s.archiveHandles ? s.archiveHandles->Find(WorldMapAreaList::kArchive) : nullptr;
    if (!s.definitionSource || !handle)
        return true;
    if (!m_worldMapLoader)
        m_worldMapLoader = std::make_unique<WorldMapAreaList>(*s.definitionSource, *handle);
    switch (m_worldMapLoader->Load()) {
    case ArchiveStatus::Pending:
        return false;
    case ArchiveStatus::NotFound:
        // Waiting would hold start-up in its first mode for ever; the world map goes without.
        Report(nullptr, __FILE__, __LINE__, "Kiln: the world map archive %u cannot be had; the world map has no areas",
               unsigned(WorldMapAreaList::kArchive));
        break;
    case ArchiveStatus::Ready:
        break;
    }
    s.worldMapAreas = std::move(m_worldMapLoader);
    return true;
}

void KilnApp::BuildStatTable()
{
    VarStore* vars = m_subsystems.varStore.get();
    const GroupDefinitions* stats = m_subsystems.groupDefinitions.get();
    if (vars == nullptr || stats == nullptr)
        return;
    std::vector<const StatType*> types;
    for (size_t i = 0; i < stats->StatTypeCount(); ++i)
        types.push_back(stats->GetStatType(i));
    vars->BuildStatTable(types);
}

void KilnApp::RunStartModes()
{
    if (m_mode == AppMode::Start) {
        if (!DefinitionsReady() || !WorldMapAreasLoaded())
            return;
        BuildStatTable();
        SetMode(AppMode::Loading);
    }
    if (m_mode == AppMode::Loading) {
        const LoadingScreen* screen = m_subsystems.loadingScreen.get();
        if (!screen || !screen->IsActive())
            SetMode(AppMode::LoginScreen);
    }
}

bool KilnApp::CreateInterfaces()
{
    if (!m_subsystems.definitions)
        return false;
    Release(m_subsystems.interfaces);
    m_subsystems.interfaces = std::make_unique<AppInterfaces>(*this, *m_subsystems.definitions);
    HandInterfacesToHandlers(m_subsystems.interfaces.get(), m_subsystems.handlerContext.get());
    HandCanvasToInterfaces();
    if (m_subsystems.scripts) {
        m_subsystems.scripts->Runner().SetInterfaceStore(&m_subsystems.interfaces->Store());
        m_subsystems.scripts->Runner().SetLayoutHookQueue(&m_subsystems.interfaces->Manager().MainList());
        m_subsystems.scripts->Runner().SetInterfaceManager(&m_subsystems.interfaces->Manager());
    }
    return true;
}

AppModeListener* KilnApp::CreateScripts()
{
    if (!m_subsystems.definitions)
        return nullptr;
    ConfigDefinitions& registry = *m_subsystems.definitions;
    auto environment = std::make_unique<AppScriptEnvironment>(*this, m_subsystems);
    const AppScriptEnvironment* domains = environment.get();
    auto made = std::make_unique<ScriptEngine>(this, registry, m_subsystems.archiveStore.get(),
                                               registry.Handle(ConfigDefinitions::kScriptArchive),
                                               std::move(environment));
    // The tables are asked for again whenever a run starts or resumes: messages replace the
    // server's temporary table, and the group's may come and go.
    made->Runner().SetDomainSource([domains](uint32_t id) { return domains->RunDomain(id); });
    // The member takes the new machine before the old one goes; the old links leave the list.
    if (m_subsystems.scriptCacheModeLink)
        RemoveModeListener(m_subsystems.scriptCacheModeLink.get());
    std::unique_ptr<ScriptEngine> previous = std::exchange(m_subsystems.scripts, std::move(made));
    previous.reset();
    m_subsystems.scriptCacheModeLink = std::make_unique<ModeIndependentLink>();
    return m_subsystems.scriptCacheModeLink.get();
}

AppModeListener* KilnApp::ConnectScripts()
{
    if (!m_subsystems.scripts)
        return nullptr;
    ScriptRunner& runner = m_subsystems.scripts->Runner();
    if (m_subsystems.interfaces) {
        runner.SetInterfaceStore(&m_subsystems.interfaces->Store());
        runner.SetLayoutHookQueue(&m_subsystems.interfaces->Manager().MainList());
        runner.SetInterfaceManager(&m_subsystems.interfaces->Manager());
    }
    ScriptClientState& client = m_subsystems.scripts->Environment().Client();
    client.mode = [this] { return int32_t(m_mode); };
    client.gameSessionActive = [this] { return m_mode == AppMode::Game; };
    client.stopRunning = [this] { RequestExit(); };
    HandLoginToScripts();
    client.localPlayer = [this]() -> const LocalPlayerInfo* {
        return m_subsystems.playerRecords ? m_subsystems.playerRecords->player.get() : nullptr;
    };
    client.input = m_subsystems.varStore.get();
    client.menu = m_subsystems.miniMenu ? &m_subsystems.miniMenu->Menu() : nullptr;
    client.frameStats = [this]() -> const FrameStats* { return &GetFrameStats(); };
    // The interface manager keeps the switch that scripts set.
    client.menuRecordSwitch = [this] {
        return m_subsystems.interfaces && m_subsystems.interfaces->Manager().ScriptState().switchT != 0;
    };
    if (m_systemInfo != nullptr) {
        client.system.osKind = m_systemInfo->osKind;
        client.system.memoryMiB = m_systemInfo->memorySize;
    }
    client.window = [this]() -> void* { return GetWindow() != nullptr ? GetWindow()->Window() : nullptr; };
    client.defaultEnvironment = IsLiveEnvironment();
    ConnectScriptPlayerState(m_subsystems.scripts->Environment().PlayerState(), m_subsystems);
    ConnectScriptOutput(client, m_subsystems);
    ConnectScriptClientState(client, m_subsystems);
    ConnectScriptSocialState(m_subsystems.scripts->Environment().Social(), m_subsystems, m_params);
    if (m_subsystems.scriptRunnerModeLink)
        RemoveModeListener(m_subsystems.scriptRunnerModeLink.get());
    m_subsystems.scriptRunnerModeLink = std::make_unique<ModeIndependentLink>();
    return m_subsystems.scriptRunnerModeLink.get();
}

void KilnApp::HandLoginToScripts()
{
    if (!m_subsystems.scripts)
        return;
    ScriptClientState& client = m_subsystems.scripts->Environment().Client();
    client.clientId = m_subsystems.loginDetails ? int32_t(m_subsystems.loginDetails->clientId) : 0;
    client.login = m_subsystems.login.get();
    client.connections = m_subsystems.connections.get();
}

void KilnApp::CreateFontCache()
{
    if (!m_subsystems.definitions || !m_subsystems.archiveStore || !m_subsystems.archiveHandles)
        return;
    // The cache in place reads the atlas and the groups about to be replaced: it goes first.
    FontCache::Uninstall();
    ReleaseIconPreload();
    Release(m_subsystems.spriteCache);
    // The renderer's upkeep expires the atlas's unused placements: it forgets the atlas first.
    if (m_subsystems.renderer)
        m_subsystems.renderer->SetSpriteAtlas(nullptr);
    Release(m_subsystems.spriteAtlas);
    Release(m_subsystems.spriteGroups);
    // Fonts only ask the sprite archive for their glyph sprites; the image archives stay unset.
    m_subsystems.spriteGroups = std::make_unique<ArchiveTextureGroups>(*m_subsystems.archiveStore, nullptr, nullptr,
        nullptr, m_subsystems.archiveHandles->Find(kSpriteArchive));
    SpriteAtlasLimits limits;
    if (RenderDevice* device = RenderDevice::Get(); device != nullptr && device->Caps().maxTextureSize > 0)
        limits.maxTextureSize = device->Caps().maxTextureSize;
    m_subsystems.spriteAtlas = std::make_unique<SpriteAtlas>(limits);
    m_subsystems.spriteAtlas->Attach(nullptr);
    m_subsystems.spriteAtlas->AttachSprites(*m_subsystems.spriteGroups);
    m_subsystems.spriteCache = std::make_unique<SpriteCache>(*m_subsystems.spriteGroups, *m_subsystems.spriteAtlas);
    m_subsystems.spriteCache->SetCompassSprite(AppSpriteGroups::kCompassSprite);
    // The cache hears of device losses and resets: its sprites' atlas entries and the markup
    // icons were made in the context being let go.
    m_subsystems.spriteCache->SetIconTableReset(
        [](size_t iconCount) { MarkupIcons::Replace(std::vector<MarkupIconRecord>(iconCount)); });
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*m_subsystems.spriteCache);
    if (m_subsystems.renderer)
        m_subsystems.renderer->SetSpriteAtlas(m_subsystems.spriteAtlas.get(), m_subsystems.spriteGroups.get());
    FontCache::Install(std::make_unique<FontCache>(*m_subsystems.spriteAtlas, *m_subsystems.spriteGroups,
                                                   *m_subsystems.definitions));
}

bool KilnApp::DefinitionsReady() const
{
    return m_subsystems.definitions && m_subsystems.definitions->IsFullyLoaded();
}

} // namespace hvn
