#include "assets/AssetJobMessages.h"

#include "core/PacketBuffer.h"

#include <memory>

namespace hvn {

namespace {

// Heap storage: a message may outlive the thread that made it, and with it that thread's pools.
MessageRef NewMessage(size_t size)
{
    return std::make_shared<PacketBuffer>(size, ByteArray::Storage::Heap);
}

} // namespace

MessageRef AssetJobStartMessage::Encode() const
{
    MessageRef message = NewMessage(kSize);
    message->WriteU32(uint32_t(requestId));
    return message;
}

bool AssetJobStartMessage::Decode(PacketBuffer& message, AssetJobStartMessage& out)
{
    out.requestId = message.ReadInt32BE();
    return !message.HasError();
}

MessageRef AssetJobResultMessage::Encode() const
{
    MessageRef message = NewMessage(kSize);
    message->WriteU8(success ? 1 : 0);
    message->WriteU32(uint32_t(requestId));
    return message;
}

bool AssetJobResultMessage::Decode(PacketBuffer& message, AssetJobResultMessage& out)
{
    out.success = message.ReadU8() != 0;
    out.requestId = message.ReadInt32BE();
    return !message.HasError();
}

} // namespace hvn
