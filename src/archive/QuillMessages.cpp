/*
 * Turns the messages between the main thread and the archive worker into bytes and back. An Encode
 * writes a kind byte and then its fields in a fixed order; the matching Decode rewinds, checks the
 * kind and reads the same order. Read errors collect in the buffer's error flag, so a decoder can
 * read several fields and test once at the end. Encode, Decode and EncodedSize of a message must
 * change together, since EncodeQuillMessage allocates by the size and verifies that it was filled
 * exactly.
 */
#include "archive/QuillMessages.h"

namespace hvn {

namespace {

// Bits of the flags byte of a group request.
enum GroupRequestFlag : uint8_t {
    // The value 4 is unassigned, and Decode ignores bits it does not test. An urgent request with
    // a digest has flags 2 + 8 = 10.
    FlagHttp = 1,
    FlagUrgent = 2,
    FlagDigest = 8,
    FlagKeepRaw = 16,
    FlagZlibRow = 32,
};

// Bits of the flags byte of a group reply.
enum GroupReplyFlag : uint8_t {
    // Numbered apart from the request's flags: urgent is 1 here but 2 there.
    ReplyUrgent = 1,
    ReplyStoredIsRow = 2,
};

void WriteKind(PacketBuffer& out, QuillMessageKind kind)
{
    out.WriteU8(uint8_t(kind));
}

// WriteBytes clamps to the room left; a message must never be cut short, so a clamp is an error.
void WriteAll(PacketBuffer& out, std::span<const uint8_t> bytes)
{
    if (out.WriteBytes(bytes.data(), bytes.size()) != bytes.size())
        out.SetError();
}

// The result is dropped here; a text cut short leaves the position short of the announced size,
// which EncodeQuillMessage's check catches.
void WriteText(PacketBuffer& out, const String& text)
{
    (void)out.WriteCString(text.CStr(), text.Length());
}

// Moves to the start and reads the kind byte; false for another kind.
bool ReadKind(PacketBuffer& in, QuillMessageKind expected)
{
    // Starting from 0 makes the result independent of where an earlier reader, or the writer, left
    // the position.
    in.SetPosition(0);
    return QuillMessageKind(in.ReadU8()) == expected && !in.HasError();
}

// A span of `length` bytes at the position, which moves past them; an error when they are not all
// there.
std::span<const uint8_t> ReadSpan(PacketBuffer& in, uint64_t length)
{
    // The length is compared before any pointer is formed or narrowed to size_t. With a length of
    // 10 and 4 bytes left, the result is empty and the error flag makes the caller's Decode fail.
    // Callers pass the length as a read from the same buffer; that read happens before this body
    // runs, so the position is already past the length field.
    if (in.HasError() || length > in.Remaining()) {
        in.SetError();
        return {};
    }
    std::span<const uint8_t> bytes(in.Data() + in.Position(), size_t(length));
    in.Skip(size_t(length));
    return bytes;
}

// The + 1 for each text is its terminator, so three empty addresses still take 3 bytes. Must match
// WriteAddresses.
size_t AddressesSize(const QuillAddresses& addresses)
{
    return addresses.primary.Length() + 1 + addresses.base.Length() + 1 + addresses.alternate.Length() + 1;
}

void WriteAddresses(PacketBuffer& out, const QuillAddresses& addresses)
{
    WriteText(out, addresses.primary);
    WriteText(out, addresses.base);
    WriteText(out, addresses.alternate);
}

void ReadAddresses(PacketBuffer& in, QuillAddresses& addresses)
{
    in.ReadString(addresses.primary);
    in.ReadString(addresses.base);
    in.ReadString(addresses.alternate);
}

// The route has no field of its own: the kind byte alone carries it, and ReadRoute turns it back.
QuillMessageKind KindOf(QuillMasterIndexRoute route)
{
    return route == QuillMasterIndexRoute::Http ? QuillMessageKind::HttpMasterIndex : QuillMessageKind::MasterIndex;
}

// Reads the kind byte of a master index message into its route; false for any other kind.
bool ReadRoute(PacketBuffer& in, QuillMasterIndexRoute& route)
{
    in.SetPosition(0);
    auto kind = QuillMessageKind(in.ReadU8());
    if (in.HasError())
        return false;
    if (kind == QuillMessageKind::MasterIndex)
        route = QuillMasterIndexRoute::Tcp;
    else if (kind == QuillMessageKind::HttpMasterIndex)
        route = QuillMasterIndexRoute::Http;
    else
        return false;
    return true;
}

} // namespace

QuillMessageKind PeekQuillMessageKind(const PacketBuffer& message)
{
    // 0 is not the value of a declared kind, so an empty message matches none of them.
    return message.Length() > 0 ? QuillMessageKind(message.Data()[0]) : QuillMessageKind(0);
}

size_t QuillConfigureMessage::EncodedSize() const
{
    // Kind, addresses, game, handshake length, handshake, key count: with empty addresses and a
    // 10-byte handshake, 1 + 3 + 1 + 2 + 10 + 2 = 19.
    return 1 + AddressesSize(addresses) + 1 + 2 + handshake.size() + 2;
}

void QuillConfigureMessage::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    WriteAddresses(out, addresses);
    out.WriteU8(gameId);
    // The length field has 16 bits and cannot express a larger size; the error flag keeps such a
    // message from passing EncodeQuillMessage.
    if (handshake.size() > 0xFFFF)
        out.SetError();
    out.WriteU16(uint32_t(handshake.size()));
    WriteAll(out, handshake);
    out.WriteU16(keyCount);
}

bool QuillConfigureMessage::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    ReadAddresses(in, addresses);
    gameId = in.ReadU8();
    std::span<const uint8_t> bytes = ReadSpan(in, in.ReadU16());
    // Copied, unlike the spans of other messages, so the handshake outlives the message buffer.
    handshake.assign(bytes.begin(), bytes.end());
    keyCount = in.ReadU16();
    return !in.HasError();
}

size_t QuillReconfigureMessage::EncodedSize() const
{
    return 1 + AddressesSize(addresses);
}

void QuillReconfigureMessage::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    WriteAddresses(out, addresses);
}

bool QuillReconfigureMessage::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    ReadAddresses(in, addresses);
    return !in.HasError();
}

void QuillControlMessage::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    out.WriteU8(uint8_t(action));
}

bool QuillControlMessage::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    const uint8_t value = in.ReadU8();
    // Relies on SendProbe being the largest value: 3 is refused and the action stays unchanged. A
    // control added after it needs this bound moved.
    if (in.HasError() || value > uint8_t(QuillControl::SendProbe))
        return false;
    action = QuillControl(value);
    return true;
}

void QuillMasterIndexRequest::Encode(PacketBuffer& out) const
{
    WriteKind(out, KindOf(route));
}

bool QuillMasterIndexRequest::Decode(PacketBuffer& in)
{
    return ReadRoute(in, route);
}

void QuillMasterIndexReply::Encode(PacketBuffer& out) const
{
    WriteKind(out, KindOf(route));
    if (bytes.size() > 0xFFFF)
        out.SetError();
    out.WriteU16(uint32_t(bytes.size()));
    WriteAll(out, bytes);
    WriteText(out, failure);
}

bool QuillMasterIndexReply::Decode(PacketBuffer& in)
{
    if (!ReadRoute(in, route))
        return false;
    bytes = ReadSpan(in, in.ReadU16());
    in.ReadString(failure);
    return !in.HasError();
}

void QuillStatusMessage::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    // Signed values travel as their 32-bit pattern: a code of -1 goes out as 0xFFFFFFFF and the
    // cast in Decode restores it.
    out.WriteU32(uint32_t(attempt));
    out.WriteU32(uint32_t(code));
}

bool QuillStatusMessage::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    attempt = int32_t(in.ReadU32());
    code = int32_t(in.ReadU32());
    return !in.HasError();
}

void QuillArchiveIndexRequest::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    out.WriteU8(archive);
    out.WriteU32(crc);
    // No length goes before the digest, as both sides know its fixed size.
    WriteAll(out, digest);
}

bool QuillArchiveIndexRequest::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    archive = in.ReadU8();
    crc = in.ReadU32();
    return in.ReadBytes(digest.data(), digest.size()) && !in.HasError();
}

void QuillArchiveIndexReply::Encode(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    out.WriteU8(archive);
    out.WriteU8(status);
    // A failure ends here after 3 bytes, as EncodedSize counts; Decode reads a file only with
    // status 0.
    if (status != 0)
        return;
    out.WriteU32(uint32_t(file.size()));
    WriteAll(out, file);
}

bool QuillArchiveIndexReply::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    archive = in.ReadU8();
    status = in.ReadU8();
    // Cleared first, so a reused struct does not keep a span into an earlier message's buffer.
    file = {};
    if (status == 0 && !in.HasError())
        file = ReadSpan(in, in.ReadU32());
    return !in.HasError();
}

void QuillGroupRequest::Encode(PacketBuffer& out) const
{
    uint8_t flags = uint8_t((http ? FlagHttp : 0) | (urgent ? FlagUrgent : 0) | (digest ? FlagDigest : 0)
                            | (keepRaw ? FlagKeepRaw : 0) | (zlibRow ? FlagZlibRow : 0));
    WriteKind(out, kKind);
    out.WriteU8(archive);
    out.WriteU32(group);
    out.WriteU32(fileCount);
    out.WriteU8(contentKind);
    out.WriteU8(flags);
    out.WriteU32(uint32_t(crc));
    out.WriteU32(uint32_t(version));
    out.WriteU8(requestClass);
    if (digest)
        WriteAll(out, *digest);
}

bool QuillGroupRequest::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    archive = in.ReadU8();
    group = in.ReadU32();
    fileCount = in.ReadU32();
    contentKind = in.ReadU8();
    uint8_t flags = in.ReadU8();
    crc = int32_t(in.ReadU32());
    version = int32_t(in.ReadU32());
    requestClass = in.ReadU8();
    http = (flags & FlagHttp) != 0;
    urgent = (flags & FlagUrgent) != 0;
    keepRaw = (flags & FlagKeepRaw) != 0;
    zlibRow = (flags & FlagZlibRow) != 0;
    // A digest left from an earlier decode must not survive a message without one, or the reply
    // would be checked against the wrong value.
    digest.reset();
    if ((flags & FlagDigest) != 0) {
        digest.emplace();
        if (!in.ReadBytes(digest->data(), digest->size()))
            in.SetError();
    }
    return !in.HasError();
}

// Writes the 8 bytes common to both encoders, 1 + 1 + 4 + 1 + 1; the literal 8 in EncodedSize and
// EncodeWithRoom depends on this.
void QuillGroupReply::EncodeFields(PacketBuffer& out) const
{
    WriteKind(out, kKind);
    out.WriteU8(archive);
    out.WriteU32(group);
    out.WriteU8(uint8_t((urgent ? ReplyUrgent : 0) | (storedIsRow ? ReplyStoredIsRow : 0)));
    out.WriteU8(status);
}

MessageRef QuillGroupReply::EncodeWithRoom(size_t storedSize, size_t plainSize, std::span<uint8_t>& storedRoom,
                                           std::span<uint8_t>& plainRoom) const
{
    storedRoom = {};
    plainRoom = {};
    if (status != 0 || storedSize > 0xFFFFFFFFu || plainSize > 0xFFFFFFFFu)
        return nullptr;
    // An urgent reply with 100 stored and 40 plain bytes takes 8 + 4 + 100 + 4 + 40 = 156. The
    // memory is not zeroed, so the caller must fill both rooms completely before posting.
    MessageRef buffer = CreateFilledMessageBuffer(8 + 4 + storedSize + (urgent ? 4 + plainSize : 0));
    if (!buffer)
        return nullptr;
    EncodeFields(*buffer);
    // The room is passed over here and written by the caller.
    auto room = [&](size_t size) {
        buffer->WriteU32(uint32_t(size));
        const size_t at = size_t(buffer->Position());
        buffer->SetPosition(at + size);
        return std::span<uint8_t>(buffer->MutableData() + at, size);
    };
    // Stored must be laid out before plain, the order in which Decode reads them.
    std::span<uint8_t> stored = room(storedSize);
    std::span<uint8_t> plainBytes = urgent ? room(plainSize) : std::span<uint8_t>();
    // Confirms that the size computed above and the layout just written agree to the byte.
    KILN_VERIFY(!buffer->HasError() && buffer->MutableData() && buffer->Position() == buffer->Length());
    storedRoom = stored;
    plainRoom = plainBytes;
    return buffer;
}

void QuillGroupReply::Encode(PacketBuffer& out) const
{
    EncodeFields(out);
    if (status != 0)
        return;
    out.WriteU32(uint32_t(stored.size()));
    WriteAll(out, stored);
    // Only an urgent reply has the second length and data; otherwise `plain` is ignored, even when
    // set.
    if (!urgent)
        return;
    out.WriteU32(uint32_t(plain.size()));
    WriteAll(out, plain);
}

bool QuillGroupReply::Decode(PacketBuffer& in)
{
    if (!ReadKind(in, kKind))
        return false;
    archive = in.ReadU8();
    group = in.ReadU32();
    uint8_t flags = in.ReadU8();
    urgent = (flags & ReplyUrgent) != 0;
    storedIsRow = (flags & ReplyStoredIsRow) != 0;
    status = in.ReadU8();
    stored = {};
    plain = {};
    if (status == 0 && !in.HasError()) {
        stored = ReadSpan(in, in.ReadU32());
        if (urgent)
            plain = ReadSpan(in, in.ReadU32());
    }
    return !in.HasError();
}

} // namespace hvn
