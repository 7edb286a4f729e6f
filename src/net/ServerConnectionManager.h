#pragma once

#include "core/SharedPtr.h"
#include "net/MessageTables.h"

#include <cstdint>

namespace hvn {

class ServerConnection;

// What the connections need of the rest of the application: its mode, the login's states and
// whether scripts still have hooks to run. Main thread only.
class ConnectionHost {
public:
    // The application modes the connections act on.
    enum Mode : int32_t {
        LoginScreen = 10,
        Lobby = 20,
        LobbyEntered = 23,
        Game = 30,
        ConnectionLost = 35,
    };

    [[nodiscard]] virtual int32_t CurrentMode() const = 0;
    // Changes the mode through the application, which tells every mode listener (this manager
    // among them).
    virtual void ChangeMode(int32_t mode) = 0;
    // The login manager is idle: no login owns the lobby connection.
    [[nodiscard]] virtual bool LoginIdle() const = 0;
    // The session login is in the state in which the lobby connection carries its messages.
    [[nodiscard]] virtual bool SessionLoginReading() const = 0;
    // Any of the script runner's pending-hook queues holds work; messages wait until they ran.
    [[nodiscard]] virtual bool ScriptHooksPending() const = 0;
    // A handler refused a message (malformed, or not applicable now): it was dropped and reading
    // went on. Nothing by default; the application says so where a run can see it.
    virtual void MessageRefused(int32_t /*opcode*/, int32_t /*size*/) {}
    // The game or the lobby connection was lost outside a login (`game` says which), just before
    // the mode change that follows. Nothing by default; the application says so where a run can
    // see it, since the mode change alone does not tell the player why.
    virtual void ConnectionDropped(bool /*game*/) {}

protected:
    ~ConnectionHost() = default;
};

// Binds the server message handlers, which live above the network layer. The connection
// manager's constructor calls the four steps once, in this order; a step binds only entries whose
// handlers exist and leaves the others empty (their messages are read and dropped). Main thread.
class ServerHandlerInstaller {
public:
    // The entries the constructor binds itself.
    virtual void BindCoreHandlers(ServerProtTable& table) = 0;
    virtual void InstallInterfaceHandlers(ServerProtTable& table) = 0;
    virtual void InstallVariableHandlers(ServerProtTable& table) = 0;
    // The zone messages, zone entry 4, and every other zone entry as a copy of the server entry
    // whose message it carries.
    virtual void InstallZoneHandlers(ServerProtTable& table, ZoneProtTable& zone) = 0;

protected:
    ~ServerHandlerInstaller() = default;
};

// The game and lobby connections. Once per tick Pump reads and dispatches the incoming messages
// of the connection the mode calls for (at most 100), sends a keep-alive about once a second,
// flushes the outgoing queue and turns a dropped connection into a mode change. Main thread only.
class ServerConnectionManager {
public:
    static constexpr int kMessagesPerPump = 100;
    // A keep-alive goes out when the counter passes this: every 51st pump, 1.02 s at 50 ticks.
    static constexpr uint32_t kKeepAlivePumps = 50;
    static constexpr int kGameConnectionLost = 100;
    static constexpr int kLobbyConnectionLost = 101;

    // Dispatches through the given table (the process-wide ServerProt by default).
    explicit ServerConnectionManager(ConnectionHost& host, ServerProtTable& table = ServerProt());
    // Also binds the handlers through the installer, into the given tables.
    ServerConnectionManager(ConnectionHost& host, ServerHandlerInstaller& installer,
                            ServerProtTable& table = ServerProt(), ZoneProtTable& zone = ZoneProt());
    virtual ~ServerConnectionManager();

    void Pump(bool readIncoming);
    void ReadServerMessages(ServerConnection& connection);
    void OnConnectionLost();
    // The game connection when connected, else the lobby connection when connected, else empty.
    [[nodiscard]] SharedPtr<ServerConnection> ActiveConnection() const;
    // The mode listener: closes the connections a new mode no longer uses.
    virtual void OnAppModeChange(int32_t oldMode, int32_t newMode);

    [[nodiscard]] const SharedPtr<ServerConnection>& Game() const { return m_game; }
    [[nodiscard]] const SharedPtr<ServerConnection>& Lobby() const { return m_lobby; }
    [[nodiscard]] ServerProtTable& Table() const { return m_table; }
    [[nodiscard]] bool AwaitingRetry() const { return m_awaitingRetry; }
    [[nodiscard]] bool FreshGameEntry() const { return m_freshGameEntry; }
    void ClearFreshGameEntry() { m_freshGameEntry = false; }
    [[nodiscard]] int DisconnectReason() const { return m_disconnectReason; }
    void SetDisconnectReason(int reason) { m_disconnectReason = reason; }

private:
    // Reads the opcode bytes of the next message; false when they have not all arrived.
    bool ReadOpcode(ServerConnection& connection);

    ConnectionHost& m_host;
    ServerProtTable& m_table;
    SharedPtr<ServerConnection> m_game;
    SharedPtr<ServerConnection> m_lobby;
    uint32_t m_gameKeepAlive = 0;
    bool m_awaitingRetry = false;
    bool m_freshGameEntry = false;
    uint32_t m_lobbyKeepAlive = 0;
    int m_disconnectReason = 0;
};

} // namespace hvn
