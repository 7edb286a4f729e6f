#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

class IsaacCipher;
class PacketBuffer;

// The size rule of a message body. n >= 0: exactly n bytes (0: the opcode alone). The length
// field, when there is one, counts neither the opcode nor itself.
enum SizeKind : int {
    kSizeByte = -1,  // preceded by its length in one byte (0 to 255)
    kSizeShort = -2, // preceded by its length as a big-endian u16 (0 to 65,535)
};

// What a server message handler made of a message. The four codes are the only results a handler
// gives; none carries a text.
enum class HandlerStatus : int {
    Handled = 0,
    NotReady = 1, // keep the message and offer it again on the next pump
    Unused = 2,   // defined beside the others; no handler answers it (read as Error)
    Error = 3,    // malformed or not applicable: dropped, and nothing of it applied
};

// A server message handler: the body (read position at its first byte, bounded by its length),
// the body size and the connection's incoming cipher (may be null). Inside a zone batch the size
// is the sub-message's size kind and the body runs to the end of the batch. A bound handler
// captures one pointer, which the function object keeps inline. Main thread.
using ServerMessageHandler = std::function<HandlerStatus(PacketBuffer& body, int size, IsaacCipher* incoming)>;

struct ServerProtEntry {
    int opcode = 0;
    int sizeKind = 0;
    ServerMessageHandler handler; // empty until installed
};

// A table of server messages (or of zone sub-messages) indexed by opcode. Building one allocates
// nothing. The process-wide tables are built before main; handlers are installed into them once
// on the main thread during start-up, and only read afterwards.
template <int Count>
class ServerMessageTable {
public:
    static constexpr int kCount = Count;

    explicit ServerMessageTable(const int (&sizeKinds)[Count])
    {
        for (int i = 0; i < Count; ++i) {
            m_entries[i].opcode = i;
            m_entries[i].sizeKind = sizeKinds[i];
        }
    }

    // The entry of an opcode, null outside the table.
    [[nodiscard]] ServerProtEntry* Find(int opcode)
    {
        return opcode >= 0 && opcode < Count ? &m_entries[opcode] : nullptr;
    }
    [[nodiscard]] const ServerProtEntry* Find(int opcode) const
    {
        return opcode >= 0 && opcode < Count ? &m_entries[opcode] : nullptr;
    }
    void Install(int opcode, ServerMessageHandler handler)
    {
        if (ServerProtEntry* entry = Find(opcode))
            entry->handler = std::move(handler);
    }

private:
    ServerProtEntry m_entries[Count];
};

using ServerProtTable = ServerMessageTable<195>;
using ZoneProtTable = ServerMessageTable<15>;

// The messages a server sends (opcodes 0 to 194) and the sub-messages of the zone batch (0 to 14).
[[nodiscard]] ServerProtTable& ServerProt();
[[nodiscard]] ZoneProtTable& ZoneProt();
// The size kinds those tables are built from, for tables of one's own (a test's, say).
[[nodiscard]] const int (&ServerProtSizeKinds())[195];
[[nodiscard]] const int (&ZoneProtSizeKinds())[15];

// A message the client sends: its id is the opcode byte.
struct ClientProtEntry {
    int id;
    int sizeKind;
};

constexpr int kClientProtCount = 126;
// The messages of a logged-in client, element i having id i.
extern const std::array<ClientProtEntry, kClientProtCount> ClientProt;
// The keep-alive message: no body.
constexpr int kClientKeepAlive = 96;

// The messages of the login handshake.
namespace LoginProt {
extern const ClientProtEntry ConnectionHandshake; // 14, at the start of a login
extern const ClientProtEntry Login15;             // 15, no sender in this client
extern const ClientProtEntry GameLoginBlock;      // 16
extern const ClientProtEntry LobbyLoginBlock;     // 19
extern const ClientProtEntry Login23;             // 23, no sender in this client
extern const ClientProtEntry Login24;             // 24, no sender in this client
extern const ClientProtEntry LoginContinuation;   // 26, no body
extern const ClientProtEntry Login27;             // 27, no sender in this client
extern const ClientProtEntry SessionLogin;        // 28
extern const ClientProtEntry AccountLogin;        // 29
extern const ClientProtEntry TokenLoginBlock;     // 30
extern const ClientProtEntry Login31;             // 31, no sender in this client
// All twelve, in id order.
extern const ClientProtEntry* const All[12];
} // namespace LoginProt

} // namespace hvn
