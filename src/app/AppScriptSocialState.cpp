/*
 * Fills the callbacks through which scripts read friends, chat and names. Each subsystem is tested
 * at the call, and a missing one reads as null or false. Chat messages are copied into the
 * script's own structure, so a script does not keep a pointer into the log. The subsystems and the
 * client parameters are captured by reference and must outlive the social state.
 */
#include "app/AppScriptSocialState.h"

#include "app/AppInterfaces.h"
#include "app/AppWorldView.h"
#include "app/Subsystems.h"
#include "handlers/ChatLog.h"
#include "handlers/HandlerContext.h"
#include "handlers/SocialMessages.h"
#include "script/ScriptSocialState.h"
#include "ui/Component.h"
#include "vars/ChatChannels.h"

namespace hvn {

namespace {

void Copy(const ChatLogEntry& entry, ScriptChatMessage& out)
{
    out.id = entry.id;
    out.type = entry.type;
    out.time = entry.time;
    out.extra = entry.extra;
    out.senderShown = entry.senderShown;
    out.displayShown = entry.displayShown;
    out.senderName = entry.senderName;
    out.channel = entry.channel;
    out.phraseId = entry.phraseId;
    out.text = entry.text;
    // A message without a rank gets -1, so scripts need no separate test for it.
    out.rankId = entry.rank != nullptr ? entry.rank->id : -1;
}

} // namespace

void ConnectScriptSocialState(ScriptSocialState& social, Subsystems& s, const ClientParams& params)
{
    social.lists = [&s]() -> SocialLists* { return s.handlerContext ? &s.handlerContext->socialLists : nullptr; };
    social.channel = [&s]() -> JoinedChannel* { return s.joinedChannel.get(); };
    social.chatLog = [&s]() -> ChatLogSink* { return s.chatLog.get(); };
    social.messageById = [&s](int32_t id, ScriptChatMessage& out) {
        const ChatLogEntry* entry = s.chatLog ? s.chatLog->Find(id) : nullptr;
        if (entry != nullptr)
            Copy(*entry, out);
        return entry != nullptr;
    };
    social.messageOfType = [&s](int32_t type, int32_t n, ScriptChatMessage& out) {
        // Two steps: the type's list gives an id, and the id gives the entry. With ids 12, 15 and
        // 20, n = 1 finds message 15, while n = 3 or n = -1 answers false and leaves `out` alone.
        const std::deque<int32_t>* ids = s.chatLog ? s.chatLog->IdsOfType(type) : nullptr;
        if (ids == nullptr || n < 0 || size_t(n) >= ids->size())
            return false;
        // The id is looked up again in the log, and an id without an entry answers false.
        const ChatLogEntry* entry = s.chatLog->Find((*ids)[size_t(n)]);
        if (entry != nullptr)
            Copy(*entry, out);
        return entry != nullptr;
    };
    social.changes = [&s]() -> ChangeLog* { return s.handlerContext ? s.handlerContext->changeLog : nullptr; };
    social.playerNames = [&s](int32_t index) -> const String* {
        // The name lookup is itself a callback that may be unset, so it is tested apart from the
        // context.
        return s.handlerContext && s.handlerContext->playerNames ? s.handlerContext->playerNames(index) : nullptr;
    };
    social.params = [&params] { return &params; };
    // The laid-out size of the world-view component the last interface tick named current.
    social.worldViewSize = [&s](int32_t& width, int32_t& height) {
        // The local reference keeps the component alive while its size is read. Without a view,
        // width and height stay untouched.
        const SharedPtr<Component> view = s.interfaces ? s.interfaces->WorldView().CurrentView() : SharedPtr<Component>();
        if (!view)
            return false;
        width = view->computedWidth;
        height = view->computedHeight;
        return true;
    };
    // A script's removal changes who is a friend at once; the markers follow before the server
    // answers with a list message.
    social.friendMarkersChanged = [&s] {
        if (s.handlerContext)
            RefreshFriendMarkers(*s.handlerContext);
    };
}

} // namespace hvn
