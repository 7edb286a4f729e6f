#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

// What endpoints read of the client parameters: the secure flag and the server environment
// (0 is the live environment).
struct EndpointParams {
    bool secure = false;
    int environment = 0;
};

// One server address: host, world id, two ports and the choice between them. The login connects
// to the alternate port while UseAlternatePort is true and toggles it after a failed attempt.
// Main thread.
class WorldEndpoint {
public:
    enum Kind : int { GameWorld = 0, Lobby = 1, Third = 2 };

    WorldEndpoint(const EndpointParams* params, int worldId, int kind, const char* host, uint16_t port,
                  uint16_t alternatePort);

    // "%s%s:%u" of scheme, host and port: with the secure flag "https://" and the alternate
    // port; otherwise "http://" and port 80 in the live environment, else world id + 7000 (5000
    // more for a lobby), modulo 65536.
    [[nodiscard]] String BuildBaseUrl() const;
    // Overwrites world id, host and ports; kind and the port choice stay.
    void Assign(int worldId, const char* host, uint16_t port, uint16_t alternatePort);

    // The ports a world is reached on: 40590 and 443 in the live environment, else world id +
    // 40000 and + 50000, modulo 65536.
    static void WorldPorts(const EndpointParams& params, int worldId, uint16_t& port, uint16_t& alternatePort);

    [[nodiscard]] int WorldId() const { return m_worldId; }
    [[nodiscard]] int Kind() const { return m_kind; }
    [[nodiscard]] const String& Host() const { return m_host; }
    [[nodiscard]] uint16_t Port() const { return m_port; }
    [[nodiscard]] uint16_t AlternatePort() const { return m_alternatePort; }
    [[nodiscard]] bool UseAlternatePort() const { return m_useAlternatePort; }
    void SetUseAlternatePort(bool use) { m_useAlternatePort = use; }
    [[nodiscard]] const EndpointParams* Params() const { return m_params; }

private:
    const EndpointParams* m_params;
    int m_worldId;
    int m_kind;
    String m_host;
    uint16_t m_port;
    uint16_t m_alternatePort;
    bool m_useAlternatePort = true;
};

} // namespace hvn
