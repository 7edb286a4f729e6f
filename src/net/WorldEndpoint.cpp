/*
 * Derives the base URL and the port numbers of a server address from the secure flag, the
 * environment and the world id, and replaces an address in place; an endpoint without parameters
 * counts as live and not secure.
 */
#include "net/WorldEndpoint.h"

namespace hvn {

WorldEndpoint::WorldEndpoint(const EndpointParams* params, int worldId, int kind, const char* host, uint16_t port,
                             uint16_t alternatePort)
    : m_params(params)
    , m_worldId(worldId)
    , m_kind(kind)
    , m_host(String(host))
    , m_port(port)
    , m_alternatePort(alternatePort)
{
}

void WorldEndpoint::Assign(int worldId, const char* host, uint16_t port, uint16_t alternatePort)
{
    m_worldId = worldId;
    m_host = String(host);
    m_port = port;
    m_alternatePort = alternatePort;
}

String WorldEndpoint::BuildBaseUrl() const
{
    const bool secure = m_params != nullptr && m_params->secure;
    const bool live = m_params == nullptr || m_params->environment == 0;
    // Outside the live environment and without the secure flag, world 5 gives 7005, or 12005 for a
    // lobby.
    unsigned port;
    if (secure)
        port = m_alternatePort;
    else if (live)
        port = 80;
    else
        port = uint16_t(m_worldId + 7000 + (m_kind == Lobby ? 5000 : 0));
    String url;
    url.Reserve(200);
    url.Printf("%s%s:%u", secure ? "https://" : "http://", m_host.CStr(), port);
    return url;
}

void WorldEndpoint::WorldPorts(const EndpointParams& params, int worldId, uint16_t& port, uint16_t& alternatePort)
{
    if (params.environment == 0) {
        port = 40590;
        alternatePort = 443;
    } else {
        // World 301 gives 40301 and 50301. The casts wrap: id 30000 gives 4464 and 14464.
        port = uint16_t(worldId + 40000);
        alternatePort = uint16_t(worldId + 50000);
    }
}

} // namespace hvn
