// The world's characters as the application holds them: the player and NPC tables, each emptied
// on every mode change, and what the character messages reach of the application.
#include "app/KilnApp.h"

#include "app/AppCharacterModels.h"
#include "app/AppCharacterTables.h"
#include "app/AppPlayerServices.h"
#include "app/AppSceneHooks.h"
#include "core/Clock.h"
#include "handlers/CharacterStatusMarks.h"
#include "handlers/ChatLog.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "scene/NonPlayerCharacter.h"
#include "login/PlayerRecords.h"
#include "scene/SceneManager.h"

#include <memory>

namespace hvn {

namespace {

// One slot per player index the server can name.
constexpr uint32_t kPlayerSlots = 2048;
// The smallest prime not below 1,025: one bucket per character the known list can hold, and one.
constexpr uint32_t kNpcBuckets = 1031;

} // namespace

AppModeListener* KilnApp::CreatePlayerTable()
{
    Subsystems& s = m_subsystems;
    if (s.playerTableModeLink)
        RemoveModeListener(s.playerTableModeLink.get());
    if (s.characterServices)
        s.characterServices->players = nullptr;
    s.playerTableModeLink.reset();
    if (s.playerTable)
        s.playerTable->Clear();
    s.playerTable = std::make_unique<EntityTable>(kPlayerSlots);
    EntityTable* table = s.playerTable.get();
    s.playerTableModeLink = std::make_unique<CharacterTableModeLink>([table] { table->Clear(); });
    ConnectCharacterMessages();
    return s.playerTableModeLink.get();
}

AppModeListener* KilnApp::CreateNpcTable()
{
    Subsystems& s = m_subsystems;
    if (s.npcTableModeLink)
        RemoveModeListener(s.npcTableModeLink.get());
    if (s.characterServices)
        s.characterServices->npcs = nullptr;
    s.npcTableModeLink.reset();
    if (s.npcTable)
        s.npcTable->Clear();
    s.npcTable = std::make_unique<EntityHashTable>(kNpcBuckets);
    EntityHashTable* table = s.npcTable.get();
    s.npcTableModeLink = std::make_unique<CharacterTableModeLink>([table] { table->Clear(); });
    ConnectCharacterMessages();
    return s.npcTableModeLink.get();
}

void KilnApp::ConnectCharacterMessages()
{
    Subsystems& s = m_subsystems;
    if (!s.characterServices) {
        s.characterDefinitions = std::make_unique<AppCharacterDefinitions>(
            [&s]() -> const ConfigDefinitions* { return s.definitions.get(); });
        // FIXME: no registry type gives the overhead mark and bar definitions yet, so the sink
        // has none to size a character's status with and every mark and bar is dropped.
        s.characterMarks = std::make_unique<CharacterStatusMarks>([]() -> const OverheadDefinitions* { return nullptr; });
        s.characterServices = std::make_unique<CharacterUpdateServices>();
        CharacterUpdateServices& services = *s.characterServices;
        services.definitions = s.characterDefinitions.get();
        services.marks = s.characterMarks.get();
        services.nowMilliseconds = [] { return MonotonicMilliseconds(); };
        services.prepareCharacter = [&s](NonPlayerCharacter& character) {
            if (s.characterModels)
                s.characterModels->Prepare(character, s.completionTickets.get());
        };
    }
    if (!s.playerServices) {
        AppPlayerServices::Sources sources;
        sources.registry = [&s]() -> const ConfigDefinitions* { return s.definitions.get(); };
        sources.records = [&s]() -> const PlayerRecords* { return s.playerRecords.get(); };
        sources.players = [&s] { return s.playerTable.get(); };
        sources.scene = [&s] { return s.sceneManager ? s.sceneManager->GetCurrentScene() : SceneRef(); };
        sources.nowMilliseconds = [] { return MonotonicMilliseconds(); };
        if (!s.playerCameraReset)
            s.playerCameraReset = std::make_unique<AppPlayerCameraReset>(s);
        sources.attachHook = s.playerCameraReset.get();
        sources.chatLog = [&s]() -> ChatLogSink* { return s.chatLog.get(); };
        sources.prepareCharacter = [&s](Character& character) {
            if (s.characterModels)
                s.characterModels->Prepare(character, s.completionTickets.get());
        };
        s.playerServices = std::make_unique<AppPlayerServices>(std::move(sources));
    }
    s.characterServices->players = s.playerTable.get();
    s.characterServices->npcs = s.npcTable.get();
    if (s.handlerContext) {
        s.handlerContext->characters = s.characterServices.get();
        s.handlerContext->playerServices = &s.playerServices->Services();
    }
}

} // namespace hvn
