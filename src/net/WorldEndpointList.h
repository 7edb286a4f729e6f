#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "net/PingService.h"
#include "net/WorldEndpoint.h"
#include "net/WorldList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace hvn {

class HostResolver;
class ServerConnectionManager;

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

    // A move to another world: the previous endpoint becomes a copy of the game endpoint (its
    // port choice reset to the alternate port), the game endpoint takes the new world, and the
    // hop flag says whether a failed login there returns to the previous world. False, with
    // nothing changed, when the host is not a well-formed host name or address.
    [[nodiscard]] bool Hop(int worldId, const char* host, uint16_t port, uint16_t alternatePort, bool hop);
    // A host name (letters, digits, '-' and '.' in labels of at most 63 bytes) or an IPv4 or
    // bracket-free IPv6 address, at most 253 bytes: what a server may name as a world's host.
    [[nodiscard]] static bool IsWellFormedHost(std::string_view host);
    [[nodiscard]] const SharedPtr<WorldEndpoint>& Previous() const { return m_previous; }
    [[nodiscard]] bool HopFlag() const { return m_hop; }
    // Points the game endpoint back at the previous world, when there is one with a world id and
    // a host. Answers whether it did.
    bool RestorePrevious();

    static constexpr size_t kWorldListBytes = 20000;
    enum class ListPart : uint8_t { Waiting, Applied, Refused };
    // One part of a world list message. Parts are collected until the last one; then the bytes
    // received are decoded: format byte 2, a full-list flag with the full list when it is 1, and
    // the population of each world. A list longer than kWorldListBytes, another format or a list
    // that does not decode is refused and leaves the current list as it was; a decoded one
    // replaces it whole. Either way the next part starts a new list.
    ListPart AddWorldListPart(bool last, const uint8_t* data, size_t n, uint64_t nowMs);
    // Asks the active connection for the list, quoting the current list's checksum.
    void RequestWorldList(ServerConnectionManager& connections, uint64_t nowMs);
    [[nodiscard]] const WorldList& Worlds() const { return *m_worldList; }
    // The worlds of the current list in ascending key order; the script sort reorders it.
    [[nodiscard]] Vector<WorldListEntry*>& OrderedWorlds() { return m_ordered; }
    [[nodiscard]] bool ListRequestPending() const { return m_listRequestPending; }
    // The position of the scripts' walk through the ordered worlds.
    [[nodiscard]] std::atomic<uint32_t>& WalkCursor() { return m_walkCursor; }
    [[nodiscard]] uint64_t ListRequestTime() const { return m_listRequestMs; }
    [[nodiscard]] uint64_t ListReceivedTime() const { return m_listReceivedMs; }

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
    SharedPtr<WorldEndpoint> m_previous;
    bool m_hop = false;
    std::unique_ptr<WorldList> m_worldList;
    Vector<WorldListEntry*> m_ordered;
    std::vector<uint8_t> m_listParts;
    bool m_listPartsOverflowed = false;
    bool m_listRequestPending = false;
    std::atomic<uint32_t> m_walkCursor {0};
    uint64_t m_listRequestMs = 0;
    uint64_t m_listReceivedMs = 0;
};

} // namespace hvn
