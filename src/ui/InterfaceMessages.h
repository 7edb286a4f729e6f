#pragma once

#include "core/String.h"

#include <cstdint>
#include <type_traits>

namespace hvn {

class PacketBuffer;
class ServerConnection;

// The client messages of the interface code. Each Write function writes one message's body (after
// its length field) and is what the Send function queues; tests read the bodies through them.
// An id or child id of -1 / 0xffff is written in the layout's form of "none".
//
// Main thread only.
namespace InterfaceMessages {

constexpr int kContinue = 21;
constexpr int kTextInputText = 69;
constexpr int kCloseModal = 77;
constexpr int kComponentOpValue = 104;
constexpr int kOpWithText = 106;
constexpr int kDrop = 47;
// The opcodes of component operations 1 to 10.
constexpr int kOpOpcodes[10] = { 14, 43, 124, 62, 87, 83, 16, 58, 0, 54 };

// 104: an operation with a 16-bit value (text inputs, list events).
void WriteComponentOpValue(PacketBuffer& body, int32_t uid, int32_t childId, int32_t value, int32_t op);
// 69: a text input's text.
void WriteTextInputText(PacketBuffer& body, int32_t uid, int32_t childId, const String& text);
// 21: the continue of a component.
void WriteContinue(PacketBuffer& body, int32_t uid, int32_t childId);
// Operation 1 to 10 (the opcode from kOpOpcodes).
void WriteComponentOp(PacketBuffer& body, int32_t uid, int32_t childId, int32_t spriteValue);
// 106: an operation with the component's op text; the caller checks the text's length first.
void WriteOpWithText(PacketBuffer& body, int32_t op, const String& text, int32_t uid, int32_t childId,
                     uint8_t opByte);
// 47: a dragged component dropped on a target.
void WriteDrop(PacketBuffer& body, int32_t targetUid, int32_t targetChild, int32_t targetSprite, int32_t sourceUid,
               int32_t sourceChild, int32_t sourceSprite);

} // namespace InterfaceMessages

// Queues one message on the connection: the body is written by `write`. False (reported) when the
// message could not be made or its body was refused.
template <typename Writer>
bool SendInterfaceMessage(ServerConnection& connection, int opcode, Writer&& write);
bool SendInterfaceMessageBody(ServerConnection& connection, int opcode, void (*write)(PacketBuffer&, const void*),
                              const void* context);

template <typename Writer>
bool SendInterfaceMessage(ServerConnection& connection, int opcode, Writer&& write)
{
    return SendInterfaceMessageBody(
        connection, opcode,
        [](PacketBuffer& body, const void* context) { (*static_cast<const std::remove_reference_t<Writer>*>(context))(body); }, &write);
}

// Message 77, no body.
bool SendCloseModal(ServerConnection& connection);

} // namespace hvn
