/*
 * Keeps the game, lobby and third endpoints, and a world list with a ping for its entries. World
 * changes go through SetWorld, which rewrites an existing game endpoint in place, so holders of
 * that pointer see the new address; Hop first saves a copy that RestorePrevious can put back.
 * RequestWorldList sends the checksum of the list held, and AddWorldListPart collects parts until
 * the last one, then replaces the list or only its populations. While m_resolveAndPing is set,
 * Tick resolves the entries' hosts and pings their addresses; otherwise it stops both services.
 */
#include "net/WorldEndpointList.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "net/ClientMessage.h"
#include "net/HostResolver.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace hvn {

// The defaults are separate copies, because SetWorld and SetLobby rewrite the shared endpoints in
// place and would otherwise change the defaults with them.
WorldEndpointList::WorldEndpointList(const EndpointParams& params, const SharedPtr<WorldEndpoint>& game,
                                     const SharedPtr<WorldEndpoint>& lobby, const SharedPtr<WorldEndpoint>& third)
    : m_params(params)
    , m_game(game)
    , m_lobby(lobby)
    , m_third(third)
    , m_defaultGame(Copy(game))
    , m_defaultLobby(Copy(lobby))
    , m_defaultThird(Copy(third))
    , m_worldList(std::make_unique<WorldList>())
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
    // An assigned endpoint with world id -1 counts as none, and the current world stays.
    if (!m_assigned || m_assigned->WorldId() == -1)
        return;
    SetWorld(m_assigned->WorldId(), m_assigned->Host().CStr(), m_assigned->Port(), m_assigned->AlternatePort());
}

bool WorldEndpointList::IsWellFormedHost(std::string_view host)
{
    constexpr size_t kMaxHost = 253;
    constexpr size_t kMaxLabel = 63;
    if (host.empty() || host.size() > kMaxHost)
        return false;
    // inet_pton needs a terminated string, which a string_view does not promise. The 16 bytes
    // below hold either address family.
    const std::string text(host);
    unsigned char address[16];
    if (inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1)
        return true;
    // Length of the label so far. A zero length refuses an empty label ("a..b") and a leading
    // hyphen ("-a"); at a dot it is tested first, which also keeps host[i - 1] in range when the
    // dot is the first character.
    size_t label = 0;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0 || host[i - 1] == '-')
                return false;
            label = 0;
            continue;
        }
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !(c == '-' && label != 0))
            return false;
        if (++label > kMaxLabel)
            return false;
    }
    // The loop looks for a closing hyphen only at a dot, so the end of the last label is tested
    // here. A single trailing dot is accepted, as in "a.b.".
    return host.back() != '-';
}

bool WorldEndpointList::Hop(int worldId, const char* host, uint16_t port, uint16_t alternatePort, bool hop)
{
    // Tested before anything is stored, so a refused hop leaves the current world, the saved one
    // and m_hop as they were.
    if (host == nullptr || !IsWellFormedHost(host)) {
        Report(nullptr, __FILE__, __LINE__, "world hop to world %d refused: the host is not a host name or address",
               worldId);
        return false;
    }
    Report(nullptr, __FILE__, __LINE__, "world hop to world %d at %s:%u (alternate %u)%s", worldId, host, unsigned(port),
           unsigned(alternatePort), hop ? ", returning here if it fails" : "");
    m_hop = hop;
    if (m_game) {
        // The copy must be made before SetWorld below, which overwrites this same object.
        auto previous = MakeHeapShared<WorldEndpoint>(*m_game);
        previous->SetUseAlternatePort(true);
        m_previous = previous;
    }
    SetWorld(worldId, host, port, alternatePort);
    return true;
}

bool WorldEndpointList::RestorePrevious()
{
    // m_previous is kept after a restore, so a second call puts the same world back again.
    if (!m_previous || m_previous->WorldId() == -1 || m_previous->Host().IsEmpty())
        return false;
    SetWorld(m_previous->WorldId(), m_previous->Host().CStr(), m_previous->Port(), m_previous->AlternatePort());
    return true;
}

WorldEndpointList::ListPart WorldEndpointList::AddWorldListPart(bool last, const uint8_t* data, size_t n,
                                                                  uint64_t nowMs)
{
    // A part that would pass the limit is dropped whole and marks the list. Later parts may still
    // be collected, but the mark holds until the last part, where the list is refused.
    if (m_listParts.size() + n > kWorldListBytes)
        m_listPartsOverflowed = true;
    else
        m_listParts.insert(m_listParts.end(), data, data + n);
    if (!last)
        return ListPart::Waiting;

    // The collected bytes and the overflow mark are cleared before the first return below, so a
    // refused list leaves nothing behind for the next one.
    std::vector<uint8_t> bytes;
    bytes.swap(m_listParts);
    const bool overflowed = m_listPartsOverflowed;
    m_listPartsOverflowed = false;
    if (overflowed)
        return ListPart::Refused;

    constexpr uint8_t kFormat = 2;
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    if (in.ReadU8() != kFormat || in.HasError())
        return ListPart::Refused;
    // Any value but 1 means that only populations follow, for the rows of the list already held.
    const bool full = in.ReadU8() == 1;
    std::unique_ptr<WorldList> fresh;
    if (full) {
        fresh = std::make_unique<WorldList>();
        if (!fresh->Decode(in))
            return ListPart::Refused;
    }
    // A full list is filled apart from m_worldList, so a failure while reading leaves the current
    // one in use.
    WorldList& target = fresh ? *fresh : *m_worldList;
    // Every population is read before any is stored, so a cut section changes nothing.
    struct Population {
        int32_t key;
        int32_t value;
    };
    std::vector<Population> populations;
    for (int32_t i = 0; i < target.RowCount() && !in.HasError(); ++i) {
        const int32_t key = in.ReadSmart();
        const uint16_t value = in.ReadU16();
        // 0xFFFF becomes -1; other values stay as they are, 0 to 65534.
        populations.push_back({key, value == 0xFFFF ? -1 : int32_t(value)});
    }
    if (in.HasError())
        return ListPart::Refused;
    for (const Population& p : populations) {
        // A key without an entry is skipped; of a repeated key the last value stays.
        if (WorldListEntry* entry = target.Find(p.key))
            entry->population = p.value;
    }
    if (fresh) {
        // The pings follow the new entries; the old ones go with the old list.
        m_entries.Clear();
        // This destroys the old list, so m_entries had to let go of its entries first.
        m_worldList = std::move(fresh);
    }
    // Taken again after either kind of list. The ping entries are refilled only for a full one,
    // since a population update keeps the same entry objects.
    m_ordered = m_worldList->Ordered();
    if (full) {
        for (WorldListEntry* entry : m_ordered)
            m_entries.PushBack(&entry->endpoint);
    }
    // Reached only when a list was applied; after a refusal the request still counts as pending.
    m_listRequestPending = false;
    m_listReceivedMs = nowMs;
    return ListPart::Applied;
}

void WorldEndpointList::RequestWorldList(ServerConnectionManager& connections, uint64_t nowMs)
{
    constexpr int kWorldListRequest = 10;
    SharedPtr<ServerConnection> connection = connections.ActiveConnection();
    if (!connection)
        return;
    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kWorldListRequest);
    if (!message)
        return;
    message->Buffer().WriteU32(m_worldList->Checksum());
    (void)ClientMessage::Send(*connection, message);
    // Without a connection or a message this is not reached, and the pending flag and request time
    // keep their values.
    m_listRequestPending = true;
    m_listRequestMs = nowMs;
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
    // Cleared along with the services, or the next Tick would create them again.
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
        // Until the resolver has an answer, the request is repeated on each Update and the entry
        // keeps its ping.
        if (!m_resolver->Lookup(world.host.CStr(), failed, addresses)) {
            m_resolver->Request(world.host.CStr());
            continue;
        }
        if (failed || addresses.empty())
            continue; // a host that does not resolve keeps its previous ping
        // The first address with a finished result decides, even if that result is a failure. If
        // the first address is unfinished and the second finished at 40 ms, the first is queued
        // and sets -1, then the second sets 40 and ends the loop.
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
    // A new round waits until every ping is done, so one under way is not started over.
    if (m_pings->ResultCount() != 0 && m_pings->AllDone())
        (void)m_pings->RepingRound();
}

} // namespace hvn
