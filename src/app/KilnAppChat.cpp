// The chat code, the chat log and the player's group, and their loan to the server message
// handlers.
#include "app/KilnApp.h"

#include "app/ChatAndGroupModeLink.h"
#include "archive/ArchiveHuffmanTable.h"
#include "handlers/ChatLog.h"
#include "handlers/HandlerContext.h"
#include "handlers/RegistryGroupDefinitions.h"
#include "net/HuffmanCodec.h"
#include "vars/GroupState.h"

namespace hvn {

AppModeListener* KilnApp::CreateChatAndGroup()
{
    Subsystems& s = m_subsystems;
    if (!s.handlerContext)
        return nullptr;
    // Without an archive store the code has no source and stays unloaded: coded chat lines wait.
    if (s.archiveStore)
        s.huffmanTable = std::make_unique<ArchiveHuffmanTable>(*s.archiveStore);
    s.chatCodec = std::make_unique<HuffmanCodec>(s.huffmanTable.get());
    // Tried once now; every decode tries again while the archive has not delivered the table.
    (void)s.chatCodec->Load();
    s.chatLog = std::make_unique<ChatLog>([this] { return int32_t(TotalTicks()); });
    s.groupState = std::make_unique<GroupState>();
    s.groupDefinitions = std::make_unique<RegistryGroupDefinitions>([&s] { return s.definitions.get(); });
    s.chatModeLink = std::make_unique<ChatAndGroupModeLink>(*s.chatLog, *s.groupState);

    HandlerContext& context = *s.handlerContext;
    context.chatCodec = s.chatCodec.get();
    context.chatLog = s.chatLog.get();
    context.groupState = s.groupState.get();
    context.groupDefinitions = s.groupDefinitions.get();
    return s.chatModeLink.get();
}

} // namespace hvn
