#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "login/LocalPlayerInfo.h"
#include "script/ScriptVMState.h"
#include "vars/ChatChannels.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ChangeLog;
class ChatLogSink;
class ClientParams;
class SocialLists;

// One message of the chat log as the scripts read it: its id and type, the wall-clock seconds
// of its arrival, the caller's extra value, the three names as shown, the channel it was said in,
// its quick-chat phrase (-1 typed), the text and the sender's rank id (-1 none).
struct ScriptChatMessage {
    int32_t id = -1;
    int32_t type = -1;
    int64_t time = 0;
    int32_t extra = 0;
    String senderShown;
    String displayShown;
    String senderName;
    String channel;
    int32_t phraseId = 0;
    String text;
    int32_t rankId = -1;
};

// A chat channel record's member list selected into a run's subject slot 4: the record of the
// own channel (the first list) or of the other one. Holds the record for the run.
class ScriptMemberList final : public ScriptSubject {
public:
    ScriptMemberList(SharedPtr<ChatChannel> record, bool first)
        : m_record(std::move(record))
        , m_first(first)
    {
    }
    [[nodiscard]] const ChatChannel* Record() const { return m_record.Get(); }
    [[nodiscard]] bool IsFirst() const { return m_first; }
    // The name of member i; null for an index outside the list or without a record.
    [[nodiscard]] const String* MemberName(int32_t i) const
    {
        if (m_record.Get() == nullptr || i < 0 || size_t(i) >= m_record->members.size())
            return nullptr;
        return &m_record->members[size_t(i)].name;
    }

private:
    SharedPtr<ChatChannel> m_record;
    bool m_first;
};

// What the friends, ignore, chat channel and chat log operations read and change in the
// application: each store is looked up afresh on every use, so stores made or released later
// are followed; a lookup that is unset or answers null reads as absent (empty lists, no channel,
// no messages). Main thread only.
struct ScriptSocialState {
    std::function<SocialLists*()> lists;
    std::function<JoinedChannel*()> channel;
    // Where refusals go (chat type 4).
    std::function<ChatLogSink*()> chatLog;
    // The chat log's message of an id; false when there is none.
    std::function<bool(int32_t id, ScriptChatMessage& out)> messageById;
    // The n-th newest message of a type (0 the newest); false when there is none.
    std::function<bool(int32_t type, int32_t n, ScriptChatMessage& out)> messageOfType;
    // The change stamps the friends-list hooks watch.
    std::function<ChangeLog*()> changes;
    // Called after a script took a name off a list: the world's characters recompute their
    // friend markers. Empty: nothing to refresh.
    std::function<void()> friendMarkersChanged;
    // The player table's names, for the local player's display name.
    PlayerNameLookup playerNames;
    // The local player's character's composed display name; false while there is no character.
    std::function<bool(String& out)> composedDisplayName;
    // The laid-out size of the component that shows the world; false while there is none.
    std::function<bool(int32_t& width, int32_t& height)> worldViewSize;
    std::function<const ClientParams*()> params;
};

} // namespace hvn
