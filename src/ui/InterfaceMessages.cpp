/*
 * Builds the bodies of the interface messages and queues them on the server connection. Each
 * writer appends its fields in a byte order of its own, so the sequence of writes and the added
 * 128s are the wire format and cannot be rearranged or unified. The send path creates the message
 * from its opcode's table entry, runs the writer between BeginBody and EndBody, and enqueues the
 * result.
 */
#include "ui/InterfaceMessages.h"

#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "net/ClientMessage.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"

namespace hvn {

namespace InterfaceMessages {

namespace {

// A 16-bit child id sent high byte first, the low byte plus 128.
void WriteChildPlus128(PacketBuffer& body, int32_t childId)
{
    const uint32_t child = uint32_t(childId) & 0xffff;
    // The high byte is taken before 128 is added, so no carry reaches it: 300 is sent as 0x01,
    // 0xac, and -1 as 0xff, 0x7f.
    body.WriteU8(child >> 8);
    body.WriteU8((child + 128) & 0xff);
}

} // namespace

void WriteComponentOpValue(PacketBuffer& body, int32_t uid, int32_t childId, int32_t value, int32_t op)
{
    body.WriteU8(uint32_t(op));
    body.WriteU16(uint32_t(childId) & 0xffff);
    body.WriteU32Mixed(uint32_t(uid));
    // The value travels as its low 16 bits, low byte first.
    body.WriteU8(uint32_t(value) & 0xff);
    // Higher bits are lost: 70000 arrives as 4464.
    body.WriteU8((uint32_t(value) >> 8) & 0xff);
}

void WriteTextInputText(PacketBuffer& body, int32_t uid, int32_t childId, const String& text)
{
    WriteChildPlus128(body, childId);
    const uint32_t u = uint32_t(uid);
    // The uid goes low byte first: 0x01020304 is sent as 04 03 02 01.
    body.WriteU8(u & 0xff);
    body.WriteU8((u >> 8) & 0xff);
    body.WriteU8((u >> 16) & 0xff);
    body.WriteU8(u >> 24);
    body.WriteUtf8AsCp1252(text.CStr(), text.Length());
}

void WriteContinue(PacketBuffer& body, int32_t uid, int32_t childId)
{
    WriteChildPlus128(body, childId);
    body.WriteU32(uint32_t(uid));
}

void WriteComponentOp(PacketBuffer& body, int32_t uid, int32_t childId, int32_t spriteValue)
{
    body.WriteU32Mixed(uint32_t(uid));
    WriteChildPlus128(body, childId);
    const uint32_t sprite = uint32_t(spriteValue);
    // Low byte first, with 128 added to that byte only: -1 is sent as 0x7f, 0xff.
    body.WriteU8((sprite + 128) & 0xff);
    body.WriteU8((sprite >> 8) & 0xff);
}

void WriteOpWithText(PacketBuffer& body, int32_t op, const String& text, int32_t uid, int32_t childId,
                     uint8_t opByte)
{
    body.WriteU8((uint32_t(op) + 128) & 0xff);
    // The text without its terminator: written with one, then the position steps back over it.
    body.WriteUtf8AsCp1252(text.CStr(), text.Length());
    // After a failed write there may be no terminator to step over, so the position is left alone.
    if (!body.HasError())
        body.SetPosition(body.Position() - 1);
    const uint32_t u = uint32_t(uid);
    // The two halves are swapped: 0x01020304 is sent as 03 04 01 02.
    body.WriteU8((u >> 8) & 0xff);
    body.WriteU8(u & 0xff);
    body.WriteU8(u >> 24);
    body.WriteU8((u >> 16) & 0xff);
    WriteChildPlus128(body, childId);
    // Subtracted from 128, not added to it: 1 is sent as 127, and 200 wraps to 184.
    body.WriteU8((128u - opByte) & 0xff);
}

// Target and source fields are interleaved and encoded differently: a sprite of -1 is sent as
// 0xff, 0xff for the target but 0x7f, 0xff for the source.
void WriteDrop(PacketBuffer& body, int32_t targetUid, int32_t targetChild, int32_t targetSprite, int32_t sourceUid,
               int32_t sourceChild, int32_t sourceSprite)
{
    const uint32_t t = uint32_t(targetUid);
    body.WriteU8(t & 0xff);
    body.WriteU8((t >> 8) & 0xff);
    body.WriteU8((t >> 16) & 0xff);
    body.WriteU8(t >> 24);
    body.WriteU32Mixed(uint32_t(sourceUid));
    body.WriteU8(uint32_t(targetChild) & 0xff);
    body.WriteU8((uint32_t(targetChild) >> 8) & 0xff);
    body.WriteU8(uint32_t(sourceChild) & 0xff);
    body.WriteU8((uint32_t(sourceChild) >> 8) & 0xff);
    body.WriteU8(uint32_t(targetSprite) & 0xff);
    body.WriteU8((uint32_t(targetSprite) >> 8) & 0xff);
    body.WriteU8((uint32_t(sourceSprite) + 128) & 0xff);
    body.WriteU8((uint32_t(sourceSprite) >> 8) & 0xff);
}

} // namespace InterfaceMessages

bool SendInterfaceMessageBody(ServerConnection& connection, int opcode, void (*write)(PacketBuffer&, const void*),
                              const void* context)
{
    // The opcode indexes the table directly, so it must be one the table holds.
    const ClientProtEntry& entry = ClientProt[size_t(opcode)];
    SharedPtr<ClientMessage> message = ClientMessage::Create(entry, entry.sizeKind, connection.OutgoingCipher());
    if (!message) {
        Report(nullptr, __FILE__, __LINE__, "Client message %d: no memory for it", opcode);
        return false;
    }
    message->BeginBody();
    // The writer runs before this function returns, so the context may point at a callable on the
    // caller's stack.
    write(message->Buffer(), context);
    // A body that EndBody refuses is never offered to the connection.
    if (!message->EndBody() || !connection.Enqueue(message)) {
        Report(nullptr, __FILE__, __LINE__, "Client message %d: its body was refused", opcode);
        return false;
    }
    return true;
}

bool SendCloseModal(ServerConnection& connection)
{
    return SendInterfaceMessage(connection, InterfaceMessages::kCloseModal, [](PacketBuffer&) {});
}

} // namespace hvn
