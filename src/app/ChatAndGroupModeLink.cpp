/*
 * Clears the chat log, the group, the joined channel and the channel records when the next mode is
 * the login screen, whichever mode came before.
 */
#include "app/ChatAndGroupModeLink.h"

#include "handlers/ChatLog.h"
#include "vars/ChatChannels.h"
#include "vars/GroupState.h"

namespace hvn {

void ChatAndGroupModeLink::OnModeChanged(AppMode, AppMode next)
{
    if (next != AppMode::LoginScreen)
        return;
    m_chatLog.Clear();
    m_group.Clear();
    m_joined.Leave();
    m_channels.Clear();
}

} // namespace hvn
