/*
 * Turns the subsystem objects into plain answers for the connection overlay. Each query tests its
 * object for null first and falls back to false, null or a default link, so it can be asked while
 * that subsystem is absent. Both server links go through one helper, so game and lobby are judged
 * by the same rules.
 */
#include "app/AppConnectionStatus.h"

#include "app/AppLoginHost.h"
#include "app/Subsystems.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/QuillWorker.h"
#include "login/LoginManager.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/TcpStream.h"

namespace hvn {

namespace {

ConnectionStatusSource::ServerLink LinkOf(const SharedPtr<ServerConnection>& connection)
{
    ConnectionStatusSource::ServerLink link;
    if (!connection)
        return link;
    // The counters and the ping are read for a connected link alone. A connecting link gets just
    // its state, and one that is neither keeps the defaults of ServerLink.
    if (connection->IsConnected()) {
        link.state = ConnectionStatusSource::LinkState::Connected;
        link.bytesSent = connection->BytesSent();
        link.bytesReceived = connection->BytesReceived();
        link.ping = connection->Stream()->GetPing();
    } else if (connection->IsConnecting()) {
        link.state = ConnectionStatusSource::LinkState::Connecting;
    }
    return link;
}

} // namespace

bool AppConnectionStatus::IsArchiveConnectionOpen() const
{
    const ArchiveStore* store = m_subsystems.archiveStore.get();
    return store && store->Worker() && store->Worker()->HasConnection();
}

bool AppConnectionStatus::IsArchiveStoreReady() const
{
    const ArchiveStore* store = m_subsystems.archiveStore.get();
    return store && store->HasMasterIndex();
}

const char* AppConnectionStatus::AwaitedArchiveName() const
{
    // A login waits while an archive whose index goes into its block is not installed yet.
    const LoginManager* login = m_subsystems.login.get();
    const ArchiveStore* store = m_subsystems.archiveStore.get();
    const ArchiveHandleTable* handles = m_subsystems.archiveHandles.get();
    // Login state 0 counts as no login running, so nothing is awaited then.
    if (!login || login->State() == 0 || !store || !handles)
        return nullptr;
    // The archives are tried in the table's order and the first one with a name wins. One that is
    // not installed but has no handle or an empty name is passed over, so null does not prove that
    // everything is installed.
    for (uint8_t archive : AppLoginHost::kIndexWordArchives) {
        if (archive == 0 || store->GetIndexState(archive) == IndexState::Installed)
            continue;
        const ArchiveHandle* handle = handles->Find(archive);
        if (handle && !handle->name.IsEmpty())
            return handle->name.CStr();
    }
    return nullptr;
}

ConnectionStatusSource::ServerLink AppConnectionStatus::GameConnection() const
{
    const ServerConnectionManager* connections = m_subsystems.connections.get();
    return connections ? LinkOf(connections->Game()) : ServerLink {};
}

ConnectionStatusSource::ServerLink AppConnectionStatus::LobbyConnection() const
{
    const ServerConnectionManager* connections = m_subsystems.connections.get();
    return connections ? LinkOf(connections->Lobby()) : ServerLink {};
}

} // namespace hvn
