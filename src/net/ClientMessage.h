#pragma once

#include "core/PacketBuffer.h"
#include "core/SharedPtr.h"

#include <cstddef>

namespace hvn {

class IsaacCipher;
class ServerConnection;
struct ClientProtEntry;

// One message the client sends: the masked opcode byte, then the length field of its size kind
// and the body, written by the sender into a buffer of the message's capacity class. Messages
// are shared and come from two pools of 16 records (game and lobby traffic; the login
// handshake), falling back to the heap when a pool is used up. The cipher output that masks the
// opcode is taken at creation, so messages must be enqueued on the connection whose cipher
// masked them, in creation order. Main thread (the pools themselves may be used by any thread).
class ClientMessage {
public:
    ClientMessage(const ClientProtEntry& entry, int sizeKind, IsaacCipher* cipher);

    // A message from the game pool (or the login pool), opcode written, position 1. Empty only
    // when memory has run out.
    [[nodiscard]] static SharedPtr<ClientMessage> Create(const ClientProtEntry& entry, int sizeKind, IsaacCipher* cipher);
    [[nodiscard]] static SharedPtr<ClientMessage> CreateForLogin(const ClientProtEntry& entry, int sizeKind,
                                                                 IsaacCipher* cipher);

    // A message of the logged-in table (id 0..125) for a connection, masked with the connection's
    // outgoing cipher, its body begun. Empty for an unknown id or when memory has run out.
    [[nodiscard]] static SharedPtr<ClientMessage> Begin(ServerConnection& connection, int id);
    // Ends the body and queues the message on the connection it was begun for; false when the
    // body is malformed or the message empty.
    static bool Send(ServerConnection& connection, const SharedPtr<ClientMessage>& message);

    // Records of the game pool (login false) or the login pool in use; for diagnostics.
    [[nodiscard]] static int32_t PooledInUse(bool login);

    // Buffer bytes for a size kind, opcode byte included.
    [[nodiscard]] static size_t CapacityFor(int sizeKind);
    // The most body bytes a size kind allows within its capacity class: 255 for one-byte lengths,
    // 9,997 for two-byte lengths, n for a fixed size n.
    [[nodiscard]] static size_t MaxBody(int sizeKind);

    // Writes the length field of a variable size kind as a placeholder (nothing for a fixed
    // size) and notes where the body starts.
    void BeginBody();
    // Fills the length field with the body written since BeginBody. False, with the buffer's
    // error flag set, when the body overran the buffer or is longer than its size kind allows,
    // or a fixed-size body has another length: such a message is refused by the connection.
    bool EndBody();

    [[nodiscard]] PacketBuffer& Buffer() { return m_buffer; }
    [[nodiscard]] const PacketBuffer& Buffer() const { return m_buffer; }
    [[nodiscard]] int Id() const { return m_id; }
    [[nodiscard]] int SizeKind() const { return m_sizeKind; }
    [[nodiscard]] const ClientProtEntry* Entry() const { return m_entry; }
    // Set by ServerConnection::Enqueue: the bytes to send from offset 0.
    [[nodiscard]] int SendLength() const { return m_sendLength; }
    void SetSendLength(int n) { m_sendLength = n; }

private:
    int m_id;
    int m_sizeKind;
    PacketBuffer m_buffer;
    int m_sendLength = 0;
    const ClientProtEntry* m_entry;
    uint32_t m_bodyStart = 1;
};

} // namespace hvn
