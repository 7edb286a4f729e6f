#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "net/PingService.h"
#include "net/WorldEndpoint.h"

#include <cstdint>
#include <memory>

namespace hvn {

class HostResolver;

// One world of the world list as the endpoint update sees it: its host text and the ping shown
// for it (milliseconds, at most 1000; -1 while unknown).
struct WorldPingEntry {
    String host;
    int ping = -1;
};

// Where the servers are: the game endpoint the next game login connects to, the lobby and third
// endpoints, the default copies of the start-up endpoints, the world assigned by the login, and
// the pings of the world list, measured each tick while the world selection asks for them.
// Main thread; only the resolver's and the ping service's workers run elsewhere.
class WorldEndpointList {
public:
    static constexpr int kPingTimeoutMs = 1000;
    static constexpr int kShownPingCap = 1000;

    WorldEndpointList(const EndpointParams& params, const SharedPtr<WorldEndpoint>& game,
                      const SharedPtr<WorldEndpoint>& lobby, const SharedPtr<WorldEndpoint>& third);
    virtual ~WorldEndpointList();

    // Overwrites the game endpoint in place (kind and port choice stay), or creates it with the
    // alternate port chosen. Answers 1.
    int SetWorld(int worldId, const char* host, uint16_t port, uint16_t alternatePort);
    // The same for the lobby endpoint; a new one uses the alternate port.
    void SetLobby(int worldId, const char* host, uint16_t port, uint16_t alternatePort);
    // Copies the assigned world into the game endpoint like SetWorld, unless its id is -1.
    void ApplyAssignedWorld();
    void SetAssignedWorld(const SharedPtr<WorldEndpoint>& assigned) { m_assigned = assigned; }

    // Every mode change switches resolving and pinging off and stops both services.
    virtual void OnAppModeChange(int32_t oldMode, int32_t newMode);
    // The tick: Update while the switch is on, else the services are stopped and dropped.
    void Tick();
    // Resolves the worlds' hosts and shows the first finished measurement of each world's
    // addresses, queueing those before it; starts a new round once every result is done.
    void Update();

    void SetResolveAndPing(bool on) { m_resolveAndPing = on; }
    [[nodiscard]] bool ResolveAndPing() const { return m_resolveAndPing; }
    // The worlds to measure, owned by the world list.
    void SetWorldEntries(const Vector<WorldPingEntry*>& entries) { m_entries = entries; }
    // The measurement the list's ping services use (tests replace the ICMP echo).
    void SetPingMeasure(PingService::Measure measure) { m_measure = measure; }

    [[nodiscard]] const SharedPtr<WorldEndpoint>& Game() const { return m_game; }
    [[nodiscard]] const SharedPtr<WorldEndpoint>& Lobby() const { return m_lobby; }
    [[nodiscard]] const SharedPtr<WorldEndpoint>& Third() const { return m_third; }
    [[nodiscard]] const SharedPtr<WorldEndpoint>& DefaultGame() const { return m_defaultGame; }
    [[nodiscard]] const SharedPtr<WorldEndpoint>& DefaultLobby() const { return m_defaultLobby; }
    [[nodiscard]] const SharedPtr<WorldEndpoint>& DefaultThird() const { return m_defaultThird; }
    [[nodiscard]] const std::shared_ptr<PingService>& Pings() const { return m_pings; }
    [[nodiscard]] const std::shared_ptr<HostResolver>& Resolver() const { return m_resolver; }
    [[nodiscard]] bool RequestOutstanding() const { return m_requestOutstanding; }
    void SetRequestOutstanding(bool outstanding) { m_requestOutstanding = outstanding; }

private:
    void DropServices();
    [[nodiscard]] SharedPtr<WorldEndpoint> Copy(const SharedPtr<WorldEndpoint>& endpoint) const;

    const EndpointParams& m_params;
    SharedPtr<WorldEndpoint> m_game;
    SharedPtr<WorldEndpoint> m_lobby;
    SharedPtr<WorldEndpoint> m_third;
    SharedPtr<WorldEndpoint> m_defaultGame;
    SharedPtr<WorldEndpoint> m_defaultLobby;
    SharedPtr<WorldEndpoint> m_defaultThird;
    SharedPtr<WorldEndpoint> m_assigned;
    bool m_requestOutstanding = false;
    bool m_resolveAndPing = false;
    std::shared_ptr<PingService> m_pings;
    std::shared_ptr<HostResolver> m_resolver;
    PingService::Measure m_measure = nullptr;
    Vector<WorldPingEntry*> m_entries;
};

} // namespace hvn
