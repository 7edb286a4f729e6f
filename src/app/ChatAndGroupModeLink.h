#pragma once

#include "app/AppMode.h"

namespace hvn {

class ChatLog;
class GroupState;

// Back at the login screen nothing of the last session's chat or group is kept: the log is
// emptied (its ids start at 0 again) and the group is left without members, names, variables or
// applied deltas. Main thread only.
class ChatAndGroupModeLink final : public AppModeListener {
public:
    ChatAndGroupModeLink(ChatLog& chatLog, GroupState& group)
        : m_chatLog(chatLog)
        , m_group(group)
    {
    }

    void OnModeChanged(AppMode current, AppMode next) override;

private:
    ChatLog& m_chatLog;
    GroupState& m_group;
};

} // namespace hvn
