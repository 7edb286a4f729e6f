#pragma once

#include "app/AppMode.h"

namespace hvn {

class ChatChannelSlots;
class ChatLog;
class GroupState;
class JoinedChannel;

// Back at the login screen nothing of the last session's chat, group or channels is kept: the
// log is emptied (its ids start at 0 again), the group is left without members, names,
// variables or applied deltas, the joined channel is left and the four channel records go. Main
// thread only.
class ChatAndGroupModeLink final : public AppModeListener {
public:
    ChatAndGroupModeLink(ChatLog& chatLog, GroupState& group, JoinedChannel& joined, ChatChannelSlots& channels)
        : m_chatLog(chatLog)
        , m_group(group)
        , m_joined(joined)
        , m_channels(channels)
    {
    }

    void OnModeChanged(AppMode current, AppMode next) override;

private:
    ChatLog& m_chatLog;
    GroupState& m_group;
    JoinedChannel& m_joined;
    ChatChannelSlots& m_channels;
};

} // namespace hvn
