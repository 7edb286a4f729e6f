// The once-run construction of the objects that hold the client's game state.
#include "app/KilnApp.h"

#include "app/AppInterfaces.h"
#include "app/AppLoginHost.h"
#include "app/AppHardwareProbe.h"
#include "app/AppInputReporter.h"
#include "app/AppMiniMenu.h"
#include "app/StartupHolders.h"
#include "app/VarStoreModeLink.h"
#include "settings/Locale.h"

#include <cstdio>
#include <utility>

namespace hvn {

namespace {

template <typename T>
T* Install(std::unique_ptr<T>& member, std::unique_ptr<T> made)
{
    // The member takes the new object first; the previous one goes afterwards, so that nothing
    // its teardown reaches finds the member half replaced.
    std::unique_ptr<T> previous = std::exchange(member, std::move(made));
    previous.reset();
    return member.get();
}

} // namespace

std::span<const CreationStep<KilnApp>> KilnApp::CreationSteps()
{
    // Every step has its row, in the order the steps run; a class the application does not have
    // yet (or whose sources are not wired yet) has a row without a build step, so that the
    // change that brings it only fills the step in. Mode listeners are appended in row order
    // and told newest first.
    using Step = CreationStep<KilnApp>;
    static constexpr Step kSteps[] = {
        // The reports reach the connections, the variable store and the settings through the
        // application when they are sent, so they can be made before all of them.
        {1, "mouseEventReporter", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.mouseEventReporter,
                            std::make_unique<AppInputReporter>(app, app.m_subsystems));
         }},
        {2, "varStore", true, [](KilnApp& app) -> AppModeListener* {
             app.CreateVarStore();
             return app.m_subsystems.varStoreModeLink.get();
         }},
        // The start-up screen is made when the application starts; its mode reactions come with
        // the frame draw's status box.
        {3, "loadingScreen", true, nullptr},
        {4, "minimapState", true, nullptr},
        {5, "worldViewController", true, [](KilnApp& app) -> AppModeListener* { return app.CreateWorldStateModeLink(); }},
        {6, "componentEventRelay", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.componentEventRelay, std::make_unique<ComponentEventRelay>());
             return nullptr;
         }},
        // The script cache and the runner are one script machine over the registry's script
        // archive: made here, its operations wired in step 12 once the option menu and the
        // interfaces exist. Without a registry there is nothing to read scripts from; the
        // interface step then ends the construction.
        {7, "scriptCache", true, [](KilnApp& app) -> AppModeListener* { return app.CreateScripts(); }},
        {8, "interfaceModelCacheHolder", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.interfaceModelCacheHolder, std::make_unique<InterfaceModelCacheHolder>());
         }},
        // Nothing without the graphics settings it measures for.
        {9, "hardwareProbe", true, [](KilnApp& app) -> AppModeListener* {
             app.CreateHardwareProbe();
             return app.m_subsystems.hardwareProbe.get();
         }},
        // The destination markers are made with the option menu whose actions place them.
        {10, "miniMenu", true, [](KilnApp& app) -> AppModeListener* {
             app.CreateDestinationMarkers();
             return app.CreateMiniMenu();
         }},
        {11, "interfaceManager", true, [](KilnApp& app) -> AppModeListener* {
             if (!app.CreateInterfaces()) {
                 app.m_creationFailed = true;
                 return nullptr;
             }
             return app.m_subsystems.interfaces.get();
         }},
        {12, "scriptRunner", true, [](KilnApp& app) -> AppModeListener* { return app.ConnectScripts(); }},
        // The connections, the session login and the login manager are built together and hear
        // of mode changes through the login host, which also tells the world endpoint list.
        {13, "serverConnectionManager", true, [](KilnApp& app) -> AppModeListener* {
             if (!app.CreateConnections()) {
                 app.m_creationFailed = true;
                 return nullptr;
             }
             return app.m_subsystems.loginHost.get();
         }},
        {14, "chatLog", true, [](KilnApp& app) -> AppModeListener* { return app.CreateChatAndGroup(); }},
        {15, "sessionLogin", true, [](KilnApp&) -> AppModeListener* { return nullptr; }},
        {16, "loginLinks", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.loginLinks, std::make_unique<LoginLinks>());
         }},
        {17, "loginManager", true, [](KilnApp&) -> AppModeListener* { return nullptr; }},
        {18, "clientStateSync", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.clientStateSync, std::make_unique<ClientStateSync>());
         }},
        {19, "handlerSharedState", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.handlerSharedState, std::make_unique<HandlerSharedState>());
             return nullptr;
         }},
        {20, "playerNameList", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.playerNameList, std::make_unique<PlayerNameList>());
             return nullptr;
         }},
        {21, "sharedRefSlot", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.sharedRefSlot, std::make_unique<SharedRefSlot>());
             return nullptr;
         }},
        {22, "placementChangeRegistry", true, [](KilnApp& app) -> AppModeListener* {
             return app.CreatePlacementChangeRegistry();
         }},
        {23, "tickCallbackLists", true, [](KilnApp& app) -> AppModeListener* {
             SetCurrentGameKind(app.m_params.Game());
             return Install(app.m_subsystems.tickCallbackLists, std::make_unique<TickCallbackLists>());
         }},
        {24, "slotRecordTable", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.slotRecordTable, std::make_unique<SlotRecordTable>());
         }},
        // The sprite cache is made with the font cache, before this construction: text drawn
        // during the start-up stages finds its sprite tags through it.
        {25, "spriteCache", false, nullptr},
        {26, "interfaceCounters", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.interfaceCounters, std::make_unique<InterfaceCounters>());
         }},
        {27, "playerTable", true, [](KilnApp& app) -> AppModeListener* { return app.CreatePlayerTable(); }},
        {28, "spawnedEntityList", true, nullptr},
        {29, "soundEmitterTable", true, nullptr},
        {30, "tileEntityRegistry", true, [](KilnApp& app) -> AppModeListener* {
             return app.CreateTileEntityRegistry();
         }},
        {31, "npcTable", true, [](KilnApp& app) -> AppModeListener* { return app.CreateNpcTable(); }},
        {32, "targetMarkerSlots", true, [](KilnApp& app) -> AppModeListener* { return app.CreateHintManager(); }},
        {33, "ownedObjectList", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.ownedObjectList, std::make_unique<OwnedObjectList>());
         }},
        {34, "tilePathSlots", true, [](KilnApp& app) -> AppModeListener* { return app.CreateTilePathSlots(); }},
        {35, "preloadList", true, nullptr},
        {36, "scriptListCursor", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.scriptListCursor, std::make_unique<ScriptListCursor>());
         }},
        // The process-wide shared entity list, made only when none exists.
        {37, "SharedEntityList", false, nullptr},
        {38, "tickExpiryList", true, [](KilnApp& app) -> AppModeListener* {
             return Install(app.m_subsystems.tickExpiryList, std::make_unique<TickExpiryList>());
         }},
        {39, "sharedLruCachePair", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.sharedLruCachePair, std::make_unique<SharedLruCachePair>());
             return nullptr;
         }},
        {40, "huffmanCodec", false, [](KilnApp& app) -> AppModeListener* {
             app.CreateChatCodec();
             return nullptr;
         }},
        {41, "listPairRecord", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.listPairRecord, std::make_unique<ListPairRecord>());
             return nullptr;
         }},
        {42, "textRecordList", false, [](KilnApp& app) -> AppModeListener* {
             Install(app.m_subsystems.textRecordList, std::make_unique<TextRecordList>());
             return nullptr;
         }},
    };
    static_assert(IsNumberedInOrder(kSteps), "the steps run in their fixed order");
    return kSteps;
}

int32_t KilnApp::StatusLanguageId() const
{
    const LocaleRecord* language = m_params.Language();
    return language ? int32_t(language->id) : 0;
}

bool KilnApp::CreateSubsystemObjects(const CreationStandIn<KilnApp>& standIn)
{
    m_creationFailed = false;
    m_creationLog.clear();
    RemoveModeListener(&m_statusBoxModeLink);
    AddModeListener(&m_statusBoxModeLink);
    RunCreation(
        CreationSteps(), *this, standIn, [this](AppModeListener* listener) { AddModeListener(listener); },
        [this](const CreationStep<KilnApp>& row, bool built) {
            m_creationLog.push_back({row.step, built});
            if (m_testSettings.listStartupSteps > 0)
                std::fprintf(stderr, "kiln: start-up step %d %s: %s\n", int(row.step), row.member,
                             built ? "built" : "skipped");
        },
        [this] { return m_creationFailed; });
    return !m_creationFailed;
}

} // namespace hvn
