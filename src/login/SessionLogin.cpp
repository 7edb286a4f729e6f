/*
 * Drives a small login state machine: a mode change arms it, and each Update call moves it at most
 * one step on the lobby connection. SendLogin draws fresh seeds into m_seeds, sends them inside
 * the RSA block and encrypts the rest of the message with them. Update installs the same seeds as
 * the connection's ciphers once the server accepts, so m_seeds must not change between the two.
 * Failures on the way meet in Fail, which either rewinds to the connect state or gives up.
 */
#include "login/SessionLogin.h"
#include "login/LoginModes.h"

#include "core/BuildNumber.h"
#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "login/LoginBlock.h"
#include "login/PlayerRecords.h"
#include "login/SecureRandom.h"
#include "net/BlockCiphers.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint32_t kBuild = uint32_t(kClientBuildNumber);
constexpr uint32_t kSubBuild = uint32_t(kClientSubBuildNumber);
constexpr size_t kRsaWorkBytes = 518;

// A draw below bound + 1 from the thread's secure generator.
uint32_t NextRandom(uint32_t bound)
{
    // The bound is inclusive, and 0xFFFFFFFF is not allowed because bound + 1 would wrap to 0.
    // With 65535 the divisor is 65536, which divides 2^32 evenly, so each 16-bit value is equally
    // likely.
    return SecureRandomInt() % (bound + 1);
}

} // namespace

// Everything is held by reference, so the arguments must outlive this object. The details are read
// when the message is built, not here.
SessionLogin::SessionLogin(ServerConnectionManager& connections, WorldEndpointList& endpoints,
                           PlayerRecords& records, const LoginDetails& details, const RsaKey& key)
    : m_connections(connections)
    , m_endpoints(endpoints)
    , m_records(records)
    , m_details(details)
    , m_key(key)
{
}

// Entering the lobby mode gives a new login its full tick and retry allowance, and the connecting
// itself starts at the next Update. The login screen mode only makes the machine idle: the last
// reply stays readable.
void SessionLogin::OnAppModeChange(int32_t, int32_t newMode)
{
    if (newMode == kModeLobbyEntered) {
        m_ticks = 0;
        m_retryCount = 0;
        m_state = 10;
        m_reply = kReplyRunning;
        status.Reset();
    } else if (newMode == kModeLoginScreen) {
        m_state = 0;
    }
}

void SessionLogin::Fail()
{
    if (const SharedPtr<ServerConnection>& lobby = m_connections.Lobby())
        lobby->Close();
    // The count is tested before it is raised, so a first attempt can be followed by three more,
    // each on the port the previous one did not use. The fourth failure ends the login.
    if (m_retryCount < kMaxRetries) {
        if (const SharedPtr<WorldEndpoint>& endpoint = m_endpoints.Lobby())
            endpoint->SetUseAlternatePort(!endpoint->UseAlternatePort());
        m_ticks = 0;
        ++m_retryCount;
        m_state = 10;
    } else {
        m_state = 0;
        m_reply = kReplyGaveUp;
    }
}

void SessionLogin::Update()
{
    if (m_state == 0)
        return;
    const SharedPtr<ServerConnection>& lobby = m_connections.Lobby();
    // An established login uses no ticks, so the limit below cannot end it. Only losing the
    // connection does, and m_reply then still holds 2.
    if (m_state == 30) {
        if (!lobby || !lobby->IsConnected())
            m_state = 0;
        return;
    }
    // The count runs over connecting, sending and waiting together, and is not restarted between
    // those states. After a timeout the switch below sees the state that Fail set: 10 connects
    // again within this same call, 0 does nothing.
    if (++m_ticks > kTickLimit)
        Fail();
    switch (m_state) {
    case 10:
        // Without a lobby connection object the state stays 10 and is tried again each tick until
        // the limit is reached.
        if (lobby) {
            const SharedPtr<WorldEndpoint>& endpoint = m_endpoints.Lobby();
            if (!endpoint) {
                Fail();
                return;
            }
            uint16_t port = endpoint->UseAlternatePort() ? endpoint->AlternatePort() : endpoint->Port();
            lobby->Connect(endpoint->Host().CStr(), port, MonotonicMilliseconds());
            lobby->ClearSendQueue();
            lobby->SetPendingBytes(0);
            m_state = 15;
        }
        break;
    case 15:
        SendLogin();
        break;
    case 20:
        if (!lobby || !lobby->IsConnected()) {
            Fail();
            return;
        }
        if (lobby->HasBytes(1)) {
            m_reply = lobby->ReadBytes(1).ReadU8();
            // A refusal is an answer, not a failure: it goes to idle without a retry and leaves
            // the server's code in m_reply.
            if (m_reply != 2) {
                lobby->Close();
                m_state = 0;
                return;
            }
            // Both ends know the seeds by now, as the server got them in the RSA block.
            lobby->InstallCiphers(m_seeds);
            m_state = 30;
            lobby->ClearSendQueue();
            if (!lobby->Flush())
                Fail();
        }
        break;
    default:
        break;
    }
}

void SessionLogin::SendLogin()
{
    const SharedPtr<ServerConnection>& lobby = m_connections.Lobby();
    if (!lobby) {
        Fail();
        return;
    }
    if (!lobby->PollConnect(MonotonicMilliseconds())) {
        // An attempt still in progress leaves the state at 15, so the next tick polls again;
        // anything else counts as a failed connection.
        if (lobby->IsConnecting())
            return;
        Fail();
        return;
    }
    // Kept local until the message is out, so that a failed attempt leaves the player record as it
    // was.
    auto player = std::make_unique<LocalPlayerInfo>();

    lobby->ClearSendQueue();
    const ClientProtEntry& entry = LoginProt::SessionLogin;
    SharedPtr<ClientMessage> message = ClientMessage::CreateForLogin(entry, entry.sizeKind, nullptr);
    if (!message) {
        Fail();
        return;
    }
    PacketBuffer rsa(kRsaWorkBytes, ByteArray::Storage::Heap);
    rsa.WriteU8(10);
    // Each attempt overwrites the seeds, so a retry does not reuse those of the attempt before.
    for (uint32_t& word : m_seeds.words) {
        word = SecureRandomInt();
        rsa.WriteU32(word);
    }
    for (int i = 0; i < 10; ++i) {
        // Two 16-bit draws make one 32-bit word: high 1 and low 2 give 65538. Ten of them and the
        // 16-bit draw after the loop add 42 random bytes to the block.
        uint32_t high = NextRandom(65535);
        rsa.WriteU32(high * 65536 + NextRandom(65535));
    }
    rsa.WriteU16(NextRandom(65535));
    if (EncryptRsa(rsa, m_key) != RsaStatus::Ok) {
        Report(nullptr, __FILE__, __LINE__, "session login: the block does not fit the login key");
        Fail();
        return;
    }

    PacketBuffer& out = message->Buffer();
    const LoginDetails& d = m_details;
    message->BeginBody();
    out.WriteU16(kBuild);
    out.WriteU16(kSubBuild);
    // Only the bytes up to the position are sent, not the whole working buffer.
    out.WriteBytes(rsa.Data(), size_t(rsa.Position()));
    // The tail starts behind the RSA block, which has to stay outside it: the receiver needs the
    // seeds from that block before it can decrypt the tail.
    size_t tailStart = size_t(out.Position());
    out.WriteCString(d.parameter29.CStr(), d.parameter29.Length());
    // Only the low 16 bits are kept, so -1 is sent as 65535.
    out.WriteU16(uint32_t(d.parameter7) & 0xFFFF);
    // With parameter18 at 1 and parameter34 at 2 the field is 0x0000000100000002.
    out.WriteU64((uint64_t(uint32_t(d.parameter18)) << 32) | uint64_t(int64_t(d.parameter34)));
    out.WriteCString(d.parameter32.CStr(), d.parameter32.Length());
    out.WriteU8(d.languageId);
    out.WriteU8(d.gameId);
    out.WriteBytes(d.installId.data(), d.installId.size());
    // This byte tells the reader whether a string follows, as an empty one is left out altogether.
    out.WriteU8(d.parameter19.IsEmpty() ? 0 : 1);
    if (!d.parameter19.IsEmpty())
        out.WriteCString(d.parameter19.CStr(), d.parameter19.Length());
    WriteMachineInfo(out, d.machine);
    PadAndEncryptTail(out, m_seeds, tailStart);
    // The order matters: the body is closed before the message is queued, and queued before the
    // flush. The first step that fails skips the others.
    if (!message->EndBody() || !lobby->Enqueue(message) || !lobby->Flush()) {
        Fail();
        return;
    }
    m_records.player = std::move(player);
    m_state = 20;
}

} // namespace hvn
