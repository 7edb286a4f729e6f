/*
 * Builds outgoing messages in pooled records and closes them before they are queued. Begin looks
 * up the table entry, creates the record with its masked opcode and reserves room for the length;
 * the caller then writes the body into the buffer, and Send measures it, fills in the length and
 * hands the message to the connection. m_bodyStart links the two ends: it is set after the length
 * field, and the body is counted from there.
 */
#include "net/ClientMessage.h"

#include "core/PooledShared.h"
#include "net/IsaacCipher.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"

namespace hvn {

namespace {

// The two pools are told apart by these tags.
struct GameMessagePool;
struct LoginMessagePool;

constexpr int kPoolSlots = 16;

} // namespace

ClientMessage::ClientMessage(const ClientProtEntry& entry, int sizeKind, IsaacCipher* cipher)
    : m_id(entry.id)
    , m_sizeKind(sizeKind)
    , m_buffer(CapacityFor(sizeKind))
    , m_entry(&entry)
{
    uint32_t mask = cipher != nullptr ? cipher->Next() : 0;
    // The sum wraps within the byte: id 100 with a mask ending in 0xC8 (200) goes out as 44.
    // Without a cipher the plain id is written.
    m_buffer.WriteU8(uint32_t(entry.id) + mask);
}

SharedPtr<ClientMessage> ClientMessage::Create(const ClientProtEntry& entry, int sizeKind, IsaacCipher* cipher)
{
    return MakePooledShared<ClientMessage, kPoolSlots, GameMessagePool>(entry, sizeKind, cipher);
}

SharedPtr<ClientMessage> ClientMessage::CreateForLogin(const ClientProtEntry& entry, int sizeKind, IsaacCipher* cipher)
{
    return MakePooledShared<ClientMessage, kPoolSlots, LoginMessagePool>(entry, sizeKind, cipher);
}

SharedPtr<ClientMessage> ClientMessage::Begin(ServerConnection& connection, int id)
{
    if (id < 0 || id >= kClientProtCount)
        return {};
    const ClientProtEntry& entry = ClientProt[size_t(id)];
    SharedPtr<ClientMessage> message = Create(entry, entry.sizeKind, connection.OutgoingCipher());
    if (message)
        message->BeginBody();
    return message;
}

bool ClientMessage::Send(ServerConnection& connection, const SharedPtr<ClientMessage>& message)
{
    return message && message->EndBody() && connection.Enqueue(message);
}

int32_t ClientMessage::PooledInUse(bool login)
{
    // The template arguments must match those in Create and CreateForLogin, or the count would
    // come from another pool.
    return login ? PoolControlBlock<ClientMessage, kPoolSlots, LoginMessagePool>::Pool::Count()
                 : PoolControlBlock<ClientMessage, kPoolSlots, GameMessagePool>::Pool::Count();
}

size_t ClientMessage::CapacityFor(int sizeKind)
{
    if (sizeKind == kSizeByte)
        return 260;
    if (sizeKind == kSizeShort)
        return 10000;
    if (sizeKind >= 0 && sizeKind <= 18)
        return 20;
    if (sizeKind >= 19 && sizeKind <= 98)
        return 98;
    return 260;
}

size_t ClientMessage::MaxBody(int sizeKind)
{
    if (sizeKind == kSizeByte)
        return 255;
    if (sizeKind == kSizeShort)
        return CapacityFor(sizeKind) - 3;
    return sizeKind >= 0 ? size_t(sizeKind) : 0;
}

void ClientMessage::BeginBody()
{
    if (m_sizeKind == kSizeByte)
        m_buffer.WriteU8(0);
    else if (m_sizeKind == kSizeShort)
        m_buffer.WriteU16Placeholder();
    m_bodyStart = uint32_t(m_buffer.Position());
}

bool ClientMessage::EndBody()
{
    // For a one-byte size kind the body starts at 2; at position 7 it is 5 bytes long, and 5 goes
    // into offset 1.
    size_t body = size_t(m_buffer.Position()) - m_bodyStart;
    // Negative size kinds set only an upper limit; the others need the exact length.
    bool fits = m_sizeKind < 0 ? body <= MaxBody(m_sizeKind) : body == size_t(m_sizeKind);
    if (!fits || m_buffer.HasError()) {
        m_buffer.SetError();
        return false;
    }
    if (m_sizeKind == kSizeByte)
        m_buffer.MutableData()[m_bodyStart - 1] = uint8_t(body);
    else if (m_sizeKind == kSizeShort)
        m_buffer.PatchU16Size(uint32_t(body));
    return !m_buffer.HasError();
}

} // namespace hvn
