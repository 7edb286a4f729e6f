// The chat code, the chat log, the player's group and the chat channels, and their loan to the
// server message handlers.
#include "app/KilnApp.h"

#include "app/ChatAndGroupModeLink.h"
#include "archive/ArchiveHuffmanTable.h"
#include "core/DisplayName.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DualSourceCache.h"
#include "handlers/ChatLog.h"
#include "handlers/HandlerContext.h"
#include "handlers/RegistryGroupDefinitions.h"
#include "net/HuffmanCodec.h"
#include "script/ScriptEngine.h"
#include "script/ScriptRunner.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"

#include <memory>
#include <utility>

namespace hvn {

namespace {

// The chat type of game messages.
constexpr int32_t kChannelNoticeChatType = 4;

} // namespace

AppModeListener* KilnApp::CreateChatAndGroup()
{
    Subsystems& s = m_subsystems;
    if (!s.handlerContext)
        return nullptr;
    s.chatLog = std::make_unique<ChatLog>([this] { return int32_t(TotalTicks()); });
    // The change log comes with the interfaces, which may be made after the chat log.
    s.chatLog->SetChangeNotifier([&s] {
        if (s.handlerContext && s.handlerContext->changeLog != nullptr)
            s.handlerContext->changeLog->StampSerial(ChangeLog::kChatSerial);
    });
    s.groupState = std::make_unique<GroupState>();
    s.groupDefinitions = std::make_unique<RegistryGroupDefinitions>([&s] { return s.definitions.get(); });
    s.joinedChannel = std::make_unique<JoinedChannel>();
    // The refusals of the scripts' channel requests (no channel name, nobody to look for) are
    // game messages in the chat log, as the list refusals are.
    auto notice = [&s](int32_t, const String& text) {
        if (s.chatLog)
            s.chatLog->AddSimple(kChannelNoticeChatType, 0, String(), String(), String(), text);
    };
    s.joinedChannel->joinNotice = notice;
    s.joinedChannel->userNotice = notice;
    s.chatChannels = std::make_unique<ChatChannelSlots>();
    s.chatModeLink =
        std::make_unique<ChatAndGroupModeLink>(*s.chatLog, *s.groupState, *s.joinedChannel, *s.chatChannels);
    // Player names are longer in one game than in the others; the length is fixed for the run.
    const int32_t gameId = m_params.Game() ? m_params.Game()->id : 0;
    SetDisplayNameMode(gameId == 0 ? 1 : gameId == 3 ? 2 : 0);

    HandlerContext& context = *s.handlerContext;
    context.chatLog = s.chatLog.get();
    context.chatFilters = &s.chatLog->filterModes;
    context.runScriptTrigger = [this](int32_t slot) {
        if (ScriptEngine* scripts = GetScripts())
            scripts->Runner().RunTrigger(slot, -1, -1);
    };
    context.groupState = s.groupState.get();
    context.groupDefinitions = s.groupDefinitions.get();
    context.joinedChannel = s.joinedChannel.get();
    context.chatChannels = s.chatChannels.get();
    context.phrases = [&s]() -> DualSourceCache* { return s.definitions ? s.definitions->Records() : nullptr; };
    return s.chatModeLink.get();
}

void KilnApp::CreateChatCodec()
{
    Subsystems& s = m_subsystems;
    // Without an archive store the code has no source and stays unloaded: coded chat lines wait.
    auto table = s.archiveStore ? std::make_unique<ArchiveHuffmanTable>(*s.archiveStore) : nullptr;
    auto codec = std::make_unique<HuffmanCodec>(table.get());
    // Tried once now; every decode tries again while the archive has not delivered the table.
    (void)codec->Load();
    // The new code is in place, and the handlers decode with it, before the old one goes.
    std::unique_ptr<HuffmanCodec> previousCodec = std::exchange(s.chatCodec, std::move(codec));
    std::unique_ptr<ArchiveHuffmanTable> previousTable = std::exchange(s.huffmanTable, std::move(table));
    if (s.handlerContext)
        s.handlerContext->chatCodec = s.chatCodec.get();
    previousCodec.reset();
    previousTable.reset();
}

} // namespace hvn
