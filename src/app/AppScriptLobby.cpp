/*
 * Joins the lobby state to the application's stores and serves as the scripts' chat history on top
 * of the chat log. Connect fills the lobby state with small lookup functions that run at each use,
 * so it is called once and still follows stores that come and go. The history methods forward to
 * the log and answer -1 or 0 when it is absent. The player entity is a snapshot rebuilt in a
 * member at each request.
 */
#include "app/AppScriptLobby.h"

#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/HuffmanCodec.h"
#include "net/WorldEndpointList.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "vars/ChatChannels.h"

#include <deque>
#include "vars/VarStore.h"

namespace hvn {

// m_phraseSearch is constructed from m_phraseNames, so the name source must stay declared before
// it in the class.
AppScriptLobby::AppScriptLobby(Subsystems& subsystems)
    : m_subsystems(subsystems)
    , m_phraseNames([&subsystems] { return subsystems.definitions ? subsystems.definitions->Records() : nullptr; })
    , m_phraseSearch(m_phraseNames)
{
}

AppScriptLobby::~AppScriptLobby() = default;

void AppScriptLobby::Connect(ScriptLobbyState& lobby, KilnApp& app)
{
    // Capturing s by reference binds the lookups to the Subsystems object and not to this local
    // name, so they stay valid after Connect returns, for as long as that object lives.
    Subsystems& s = m_subsystems;
    lobby.chatChannels = [&s] { return s.chatChannels.get(); };
    lobby.session = [&s] { return s.sessionLogin.get(); };
    lobby.worlds = [&s] { return s.worldEndpoints.get(); };
    lobby.chatCodec = [&s] { return s.chatCodec.get(); };
    // This object outlives any one chat log, so it offers itself as the history only while there
    // is a log behind it.
    lobby.chatHistory = [this]() -> ScriptChatHistory* { return m_subsystems.chatLog ? this : nullptr; };
    lobby.grids = [&s]() -> const ValueTableList* { return s.handlerContext ? &s.handlerContext->valueTables : nullptr; };
    lobby.clientParams = [&app]() -> const ClientParams* { return &app.Params(); };
    lobby.clientParam22 = [&app] { return app.Params().GetText(22); };
    lobby.tickCount = [&app] {
        AppInterfaces* interfaces = app.GetInterfaces();
        return interfaces != nullptr ? interfaces->TickCounterValue() : 0;
    };
    lobby.extraVarDomainPresent = [&s] { return s.varStore && s.varStore->ServerTempDomain() != nullptr; };
    lobby.setMode = [&app](int32_t mode) { app.SetMode(AppMode(mode)); };
    lobby.phraseSearch = [this] { return &m_phraseSearch; };
    lobby.playerEntity = [this] { return PlayerEntity(); };
}

const ScriptPlayerEntity* AppScriptLobby::PlayerEntity()
{
    const Subsystems& s = m_subsystems;
    if (!s.playerRecords || !s.playerRecords->player || !s.playerTable)
        return nullptr;
    const CharacterRef& character = s.playerTable->Slot(s.playerRecords->player->playerIndex);
    // A character without a node is treated as absent, since the orientation below is read from
    // the node.
    if (!character || character->Node() == nullptr)
        return nullptr;
    // The member is reset first so that no appearance from an earlier call remains. The returned
    // pointer refers to it, so the next call changes what the caller sees.
    m_playerEntity = ScriptPlayerEntity {};
    m_playerEntity.orientation = character->Node()->rotation;
    if (const auto* player = dynamic_cast<const PlayerCharacter*>(character.Get())) {
        // Without an applied appearance the entity is still returned with its orientation, and the
        // appearance fields keep their defaults.
        if (player->server.appearance) {
            m_playerEntity.hasAppearance = true;
            m_playerEntity.bodyType = player->server.appearance->bodyByte;
        }
    }
    return &m_playerEntity;
}

void AppScriptLobby::AddScriptMessage(const String& text)
{
    // With no chat log the message is dropped and the caller is not told.
    if (m_subsystems.chatLog)
        m_subsystems.chatLog->AddSimple(0, 0, String(), String(), String(), text);
}

int32_t AppScriptLobby::NextId(int32_t id) const
{
    // A missing log and an unknown id both end as a null entry, so the caller gets -1 for either.
    const ChatLogEntry* entry = m_subsystems.chatLog ? m_subsystems.chatLog->Find(id) : nullptr;
    return entry != nullptr ? entry->nextId : -1;
}

int32_t AppScriptLobby::PreviousId(int32_t id) const
{
    const ChatLogEntry* entry = m_subsystems.chatLog ? m_subsystems.chatLog->Find(id) : nullptr;
    return entry != nullptr ? entry->previousId : -1;
}

int32_t AppScriptLobby::NewestId() const { return m_subsystems.chatLog ? m_subsystems.chatLog->NewestId() : -1; }

int32_t AppScriptLobby::CountOfType(int32_t type) const
{
    // A null list stands for no log or no ids kept for the type, and both count as 0.
    const std::deque<int32_t>* ids = m_subsystems.chatLog ? m_subsystems.chatLog->IdsOfType(type) : nullptr;
    return ids != nullptr ? int32_t(ids->size()) : 0;
}

void AppScriptLobby::Clear()
{
    if (m_subsystems.chatLog)
        m_subsystems.chatLog->Clear();
}

int32_t AppScriptLobby::FirstSetting() const { return m_subsystems.chatLog ? m_subsystems.chatLog->filterModes.first : 0; }

int32_t AppScriptLobby::SecondSetting() const
{
    return m_subsystems.chatLog ? m_subsystems.chatLog->filterModes.second : 0;
}

void AppScriptLobby::SetSettings(int32_t first, int32_t second)
{
    // Without a log both values are discarded, and the two getters go on answering 0.
    if (m_subsystems.chatLog) {
        m_subsystems.chatLog->filterModes.first = first;
        m_subsystems.chatLog->filterModes.second = second;
    }
}

} // namespace hvn
