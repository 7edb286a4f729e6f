#include "app/ChatAndGroupModeLink.h"

#include "handlers/ChatLog.h"
#include "vars/GroupState.h"

namespace hvn {

void ChatAndGroupModeLink::OnModeChanged(AppMode, AppMode next)
{
    if (next != AppMode::LoginScreen)
        return;
    m_chatLog.Clear();
    m_group.members.clear();
    m_group.names.clear();
    m_group.variables.Clear();
    m_group.topRankIndex = -1;
    m_group.updateNumber = 0;
}

} // namespace hvn
