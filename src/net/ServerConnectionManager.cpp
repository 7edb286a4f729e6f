/*
 * Runs the game and lobby connections from one pump, which picks the connection by the host's
 * mode. Incoming messages are decoded and handed to the table's handlers, then a keep-alive is
 * queued when due and the send queue is flushed. Decoding progress is kept in the connection, so a
 * message that is incomplete or not ready continues on a later pump. A lost connection is closed
 * and turned into a mode change, and the mode listener closes the connections the new mode does
 * not use.
 */
#include "net/ServerConnectionManager.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"

namespace hvn {

ServerConnectionManager::ServerConnectionManager(ConnectionHost& host, ServerProtTable& table)
    : m_host(host)
    , m_table(table)
    , m_game(MakeHeapShared<ServerConnection>())
    , m_lobby(MakeHeapShared<ServerConnection>())
{
    // The other methods use both pointers without testing them, so an empty one has to be caught
    // here.
    if (!m_game || !m_lobby)
        AllocationFailure("ServerConnectionManager: no memory for the connections", sizeof(ServerConnection));
}

ServerConnectionManager::ServerConnectionManager(ConnectionHost& host, ServerHandlerInstaller& installer,
                                                 ServerProtTable& table, ZoneProtTable& zone)
    : ServerConnectionManager(host, table)
{
    // The zone step comes last because zone entries are copies of server entries, which the
    // earlier steps fill in.
    installer.BindCoreHandlers(table);
    installer.InstallInterfaceHandlers(table);
    installer.InstallVariableHandlers(table);
    installer.InstallZoneHandlers(table, zone);
}

ServerConnectionManager::~ServerConnectionManager() = default;

bool ServerConnectionManager::ReadOpcode(ServerConnection& c)
{
    uint8_t* input = c.m_input.MutableData();
    // When an earlier call stopped between the two opcode bytes, the first is still in input[0]
    // and must not be received again.
    if (c.m_needFirstByte) {
        if (!c.HasBytes(1) || !c.ReceiveInto(0, 1))
            return false;
        c.m_needFirstByte = false;
    }
    IsaacCipher* cipher = c.m_incoming.get();
    // Peek shows the next cipher value without using it up, so a return below leaves the cipher in
    // step for another try. The cast wraps the difference into 0..255: 5 - 16 gives 245.
    uint8_t first = uint8_t(input[0] - (cipher != nullptr ? cipher->Peek() : 0));
    if (first >= 128) {
        // A second byte extends the opcode; until it arrives the first waits in byte 0 and the
        // cipher is not advanced.
        if (!c.HasBytes(1) || !c.ReceiveInto(1, 1))
            return false;
    }
    // Both bytes are here, so the next call starts a new opcode.
    c.m_needFirstByte = true;
    int opcode;
    if (cipher != nullptr) {
        // Next yields the value peeked at above and advances. A short opcode uses one cipher value
        // and a long one two; using any other number would garble every later opcode. Decoded
        // bytes 130 and 5 give (130 - 128) * 256 + 5 = 517.
        first = uint8_t(input[0] - cipher->Next());
        opcode = first;
        if (first >= 128)
            opcode = (first - 128) * 256 + uint8_t(input[1] - cipher->Next());
    } else {
        opcode = first < 128 ? first : (first - 128) * 256 + input[1];
    }
    c.m_currentOpcode = opcode;
    return true;
}

// Each early return for missing bytes leaves the connection's fields at the step reached: opcode
// -1 means no opcode yet, and a set m_bodyComplete means only the handler remains to be run.
void ServerConnectionManager::ReadServerMessages(ServerConnection& c)
{
    int budget = kMessagesPerPump;
    for (;;) {
        if (!c.IsConnected())
            return;
        // A message handed back as not ready still has its body in the input buffer, so it goes
        // straight to its handler again.
        if (!c.m_bodyComplete) {
            if (c.m_currentOpcode == -1) {
                if (!ReadOpcode(c))
                    return;
                const ServerProtEntry* entry = m_table.Find(c.m_currentOpcode);
                if (entry == nullptr) {
                    // Unknown: the opcode bytes are consumed and the next bytes start a new
                    // message. The connection stays open.
                    c.m_lastOpcode = c.m_currentOpcode;
                    c.m_currentOpcode = -1;
                    c.m_bodyComplete = false;
                    return;
                }
                // Either the fixed body length or a marker saying that a length field of one or
                // two bytes follows.
                c.m_currentSize = entry->sizeKind;
            }
            if (c.m_currentSize == kSizeByte) {
                if (!c.HasBytes(1) || !c.ReceiveInto(0, 1))
                    return;
                // The length replaces the marker, so a resumed call does not read the length field
                // twice.
                c.m_currentSize = c.m_input.Data()[0];
            }
            if (c.m_currentSize == kSizeShort) {
                if (!c.HasBytes(2) || !c.ReceiveInto(0, 2))
                    return;
                // High byte first: bytes 1 and 4 give 260.
                c.m_currentSize = c.m_input.Data()[0] << 8 | c.m_input.Data()[1];
            }
            // A length of 0 has no body to wait for and goes on to dispatch.
            if (c.m_currentSize > 0) {
                // The input buffer holds the largest body a length field can announce.
                if (size_t(c.m_currentSize) > ServerConnection::kInputCapacity) {
                    Report(nullptr, __FILE__, __LINE__, "Server message %d announces %d bytes; closing", c.m_currentOpcode,
                           c.m_currentSize);
                    c.Close();
                    return;
                }
                // HasBytes asks for the whole body first, so a partly arrived one is not taken out
                // of the stream's keeping and lost to the next attempt.
                if (!c.HasBytes(uint64_t(c.m_currentSize)) || !c.ReceiveInto(0, size_t(c.m_currentSize)))
                    return;
            }
            c.m_bodyComplete = true;
        }

        // Dispatch. The handler sees the body alone, so no decoder can read into bytes of an
        // earlier message that are still in the input buffer.
        const ServerProtEntry* entry = m_table.Find(c.m_currentOpcode);
        // A known message without a handler counts as handled and is dropped.
        HandlerStatus status = HandlerStatus::Handled;
        if (entry != nullptr && entry->handler) {
            PacketBuffer body = PacketBuffer::View(c.m_input.Data(), size_t(c.m_currentSize));
            status = entry->handler(body, c.m_currentSize, c.m_incoming.get());
            // Opcode and body stay in place, and returning keeps later messages from overtaking
            // this one.
            if (status == HandlerStatus::NotReady) {
                m_awaitingRetry = true;
                // The 500th hand-back in a row is the first to pass the limit of 499.
                if (++c.m_retryCount > ServerConnection::kStallRetries)
                    c.m_stalled = true;
                return;
            }
            if (status == HandlerStatus::Handled)
                m_awaitingRetry = false;
            else
                m_host.MessageRefused(c.m_currentOpcode, c.m_currentSize);
        }
        c.m_lastOpcode = c.m_currentOpcode;
        c.m_currentOpcode = -1;
        c.m_bodyComplete = false;
        c.m_retryCount = 0;
        c.m_stalled = false;
        // Messages beyond the budget wait for the next call, so a flood cannot hold up the caller
        // without end.
        if (--budget == 0)
            return;
    }
}

// The reason is stored before ChangeMode, because the mode listeners run from there and may ask
// for it. In other modes nothing happens.
void ServerConnectionManager::OnConnectionLost()
{
    int32_t mode = m_host.CurrentMode();
    if (mode == ConnectionHost::Game) {
        m_game->Close();
        m_disconnectReason = kGameConnectionLost;
        m_host.ConnectionDropped(true);
        m_host.ChangeMode(ConnectionHost::ConnectionLost);
    } else if (mode == ConnectionHost::Lobby || (mode == ConnectionHost::LobbyEntered && m_host.SessionLoginReading())) {
        m_lobby->Close();
        m_disconnectReason = kLobbyConnectionLost;
        m_host.ConnectionDropped(false);
        m_host.ChangeMode(ConnectionHost::LoginScreen);
    }
}

SharedPtr<ServerConnection> ServerConnectionManager::ActiveConnection() const
{
    if (m_game->IsConnected())
        return m_game;
    if (m_lobby->IsConnected())
        return m_lobby;
    return SharedPtr<ServerConnection>();
}

void ServerConnectionManager::OnAppModeChange(int32_t oldMode, int32_t newMode)
{
    if (newMode == ConnectionHost::LoginScreen) {
        m_lobby->Close();
        m_game->Close();
    } else if (newMode == ConnectionHost::Lobby) {
        m_game->Close();
    } else if (newMode == ConnectionHost::Game) {
        m_lobby->Close();
        // Coming back from a lost connection lets go of the stream parked meanwhile; any other way
        // in is marked as a fresh entry until ClearFreshGameEntry.
        if (oldMode == ConnectionHost::ConnectionLost)
            m_game->ReleaseParkedStream();
        else
            m_freshGameEntry = true;
    }
}

void ServerConnectionManager::Pump(bool readIncoming)
{
    int32_t mode = m_host.CurrentMode();
    ServerConnection* connection;
    uint32_t* keepAlive;
    if (mode == ConnectionHost::Game) {
        connection = m_game.Get();
        keepAlive = &m_gameKeepAlive;
    } else if (mode == ConnectionHost::Lobby || (mode == ConnectionHost::LobbyEntered && m_host.SessionLoginReading())) {
        connection = m_lobby.Get();
        keepAlive = &m_lobbyKeepAlive;
    } else {
        return;
    }

    if (!connection->IsConnected()) {
        if (connection == m_lobby.Get() && !m_host.LoginIdle())
            return; // a login owns the lobby connection and handles its loss
        OnConnectionLost();
        return;
    }

    // Pending hooks hold back reading only; the keep-alive and the flush below still run.
    if (readIncoming && !m_host.ScriptHooksPending()) {
        ReadServerMessages(*connection);
        // A handler may have ended the state in which this mode uses the lobby connection, so the
        // host is asked again before anything is sent.
        if (mode == ConnectionHost::LobbyEntered) {
            if (!m_host.SessionLoginReading())
                return;
        } else if (!connection->IsConnected()) {
            return; // the next pump reports the loss
        }
    }

    // Each connection has its own counter, and other outgoing traffic does not reset it.
    if (++*keepAlive > kKeepAlivePumps) {
        const ClientProtEntry& entry = ClientProt[kClientKeepAlive];
        (void)connection->Enqueue(ClientMessage::Create(entry, entry.sizeKind, connection->OutgoingCipher()));
        *keepAlive = 0;
    }
    // With an empty queue Flush answers true even on a dropped stream; the IsConnected test of the
    // next pump catches that case.
    if (!connection->Flush())
        OnConnectionLost();
}

} // namespace hvn
