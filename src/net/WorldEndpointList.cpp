#include "net/WorldEndpointList.h"

#include "core/HeapShared.h"
#include "net/HostResolver.h"

#include <vector>

namespace hvn {

WorldEndpointList::WorldEndpointList(const EndpointParams& params, const SharedPtr<WorldEndpoint>& game,
                                     const SharedPtr<WorldEndpoint>& lobby, const SharedPtr<WorldEndpoint>& third)
    : m_params(params)
    , m_game(game)
    , m_lobby(lobby)
    , m_third(third)
    , m_defaultGame(Copy(game))
    , m_defaultLobby(Copy(lobby))
    , m_defaultThird(Copy(third))
{
}

WorldEndpointList::~WorldEndpointList()
{
    DropServices();
}

SharedPtr<WorldEndpoint> WorldEndpointList::Copy(const SharedPtr<WorldEndpoint>& endpoint) const
{
    if (!endpoint)
        return SharedPtr<WorldEndpoint>();
    return MakeHeapShared<WorldEndpoint>(*endpoint);
}

int WorldEndpointList::SetWorld(int worldId, const char* host, uint16_t port, uint16_t alternatePort)
{
    if (m_game)
        m_game->Assign(worldId, host, port, alternatePort);
    else
        m_game = MakeHeapShared<WorldEndpoint>(&m_params, worldId, WorldEndpoint::GameWorld, host, port, alternatePort);
    return 1;
}

void WorldEndpointList::SetLobby(int worldId, const char* host, uint16_t port, uint16_t alternatePort)
{
    if (m_lobby)
        m_lobby->Assign(worldId, host, port, alternatePort);
    else
        m_lobby = MakeHeapShared<WorldEndpoint>(&m_params, worldId, WorldEndpoint::Lobby, host, port, alternatePort);
}

void WorldEndpointList::ApplyAssignedWorld()
{
    if (!m_assigned || m_assigned->WorldId() == -1)
        return;
    SetWorld(m_assigned->WorldId(), m_assigned->Host().CStr(), m_assigned->Port(), m_assigned->AlternatePort());
}

void WorldEndpointList::DropServices()
{
    // Dropped services are stopped, so that their workers end instead of waiting for work that
    // will never come.
    if (m_pings) {
        m_pings->Stop();
        m_pings.reset();
    }
    if (m_resolver) {
        m_resolver->Stop();
        m_resolver.reset();
    }
}

void WorldEndpointList::OnAppModeChange(int32_t, int32_t)
{
    m_resolveAndPing = false;
    m_requestOutstanding = false;
    DropServices();
}

void WorldEndpointList::Tick()
{
    if (m_resolveAndPing)
        Update();
    else
        DropServices();
}

void WorldEndpointList::Update()
{
    if (!m_resolver)
        m_resolver = HostResolver::Create();
    if (!m_pings) {
        m_pings = PingService::Create(kPingTimeoutMs);
        if (m_measure != nullptr)
            m_pings->SetMeasure(m_measure);
    }

    std::vector<IpAddress> addresses;
    for (size_t i = 0; i < m_entries.Size(); ++i) {
        WorldPingEntry& world = *m_entries[i];
        bool failed = false;
        addresses.clear();
        if (!m_resolver->Lookup(world.host.CStr(), failed, addresses)) {
            m_resolver->Request(world.host.CStr());
            continue;
        }
        if (failed || addresses.empty())
            continue; // a host that does not resolve keeps its previous ping
        for (const IpAddress& address : addresses) {
            if (m_pings->Stopping()) {
                world.ping = -1;
                continue;
            }
            PingResult result;
            if (m_pings->FindResult(address, result) && result.finished) {
                world.ping = result.failed ? -1 : (result.milliseconds > kShownPingCap ? kShownPingCap : result.milliseconds);
                break;
            }
            m_pings->QueuePing(address);
            world.ping = -1;
        }
    }
    if (m_pings->ResultCount() != 0 && m_pings->AllDone())
        (void)m_pings->RepingRound();
}

} // namespace hvn
