/*
 * Decodes server messages that carry text: player menu options, enciphered web addresses and texts
 * over tiles. Each handler reads and checks what it needs before it stores or opens anything, so a
 * cut body returns Error with no option, tile text or page changed. Menu options go to
 * PlayerOptions, tile texts to TileTextList, and addresses to the context's openUrl hook or else
 * the browser. The address handlers also draw from the incoming cipher stream, and values drawn
 * are not put back on failure.
 */
#include "handlers/TextMessages.h"

#include "core/PacketBuffer.h"
#include "core/TextEncoding.h"
#include "login/WebLinks.h"
#include "net/IsaacCipher.h"

#include <utility>

namespace hvn {

namespace {

constexpr float kTextTileUnits = 512.0f;

// Reads an enciphered text: each byte less the low byte of the next stream value is one
// Windows-1252 character, and the byte that equals its stream value ends the text (its value is
// used too). At most limit bytes are read. False when the body ends before the text does and the
// limit would allow more.
bool ReadEncipheredText(PacketBuffer& body, size_t limit, IsaacCipher& stream, String& out)
{
    out.Clear();
    for (size_t i = 0; i < limit; ++i) {
        const uint8_t byte = body.ReadU8();
        if (body.HasError())
            return false;
        // One stream value is drawn for every byte read, the end byte included, so a second text
        // on the same stream starts at the right value. With key 0x10, byte 0x78 gives 0x68, an
        // 'h'.
        const uint8_t key = uint8_t(stream.Next());
        if (byte == key)
            return true;
        const uint16_t codePoint = Cp1252ToCodePoint(uint8_t(byte - key));
        // A byte that maps to no character is dropped; it does not end the text.
        if (codePoint != 0)
            Utf8AppendCodePoint(codePoint, out);
    }
    return true;
}

void Open(HandlerContext& context, const String& url)
{
    if (context.openUrl)
        context.openUrl(url);
    else
        (void)OpenUrlInBrowser(url);
}

} // namespace

void PlayerOptions::Set(int32_t slot, const String& text, int32_t value, bool flag)
{
    if (slot < 1 || slot > kSlots)
        return;
    const int32_t index = slot - 1;
    Entry& entry = entries[size_t(index)];
    entry.text = text;
    entry.value = value;
    entry.flag = flag;
    const bool reference = text == referenceText;
    // The first slot to take the reference text keeps the index. With that text in slot 3 the
    // index is 2; another slot taking the same text leaves it there, and a different text in slot
    // 3 sets it back to -1.
    if (specialIndex == index && !reference)
        specialIndex = -1;
    else if (specialIndex == -1 && reference)
        specialIndex = index;
}

bool TileTextList::Append(TileText text)
{
    if (m_texts.size() >= kCapacity)
        return false;
    m_texts.push_back(std::move(text));
    return true;
}

HandlerStatus HandleSetPlayerOption(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t slot = uint8_t(body.ReadU8() - 128);
    String text;
    body.ReadString(text);
    const uint16_t value = body.ReadU16();
    const bool flag = body.ReadU8() == 0;
    if (body.HasError())
        return HandlerStatus::Error;
    // The literal word null means the slot has no text, so it is stored as empty.
    if (text == String("null"))
        text.Clear();
    context.playerOptions.Set(slot, text, value == 0xFFFF ? -1 : int32_t(value), flag);
    return HandlerStatus::Handled;
}

HandlerStatus HandleOpenWebAddress(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming)
{
    if (incoming == nullptr || size < 0)
        return HandlerStatus::Error;
    String url;
    if (!ReadEncipheredText(body, size_t(size), *incoming, url))
        return HandlerStatus::Error;
    Open(context, url);
    return HandlerStatus::Handled;
}

HandlerStatus HandleOpenWebAddressPair(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming)
{
    const uint8_t mode = body.ReadU8();
    if (body.HasError() || incoming == nullptr || size < 1)
        return HandlerStatus::Error;
    String first;
    if (!ReadEncipheredText(body, size_t(size - 1), *incoming, first))
        return HandlerStatus::Error;
    String chosen = first;
    if (mode == 1) {
        const size_t used = first.Length() + 1;
        const size_t limit = size_t(size) > used ? size_t(size) - used : 0;
        String second;
        // Both texts are read before either is opened, so a failure in the second opens nothing.
        if (!ReadEncipheredText(body, limit, *incoming, second))
            return HandlerStatus::Error;
        if (!second.IsEmpty())
            chosen = second;
    }
    Open(context, chosen);
    return HandlerStatus::Handled;
}

HandlerStatus HandleTileText(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    body.Skip(1); // the first byte carries nothing the client uses
    const uint8_t tile = body.ReadU8();
    const uint16_t duration = body.ReadU16();
    const uint8_t height = body.ReadU8();
    const uint8_t red = body.ReadU8();
    const uint8_t green = body.ReadU8();
    const uint8_t blue = body.ReadU8();
    String text;
    body.ReadString(text);
    if (body.HasError())
        return HandlerStatus::Error;
    const ZoneBase& zone = context.zoneBase;
    TileText node;
    node.text = text;
    node.level = zone.level;
    // Bits 4-6 of the tile byte are the x offset within the zone and bits 0-2 the z offset: 0x35
    // is x + 3, z + 5.
    node.x = float(zone.x + ((tile >> 4) & 7)) * kTextTileUnits;
    node.y = float(height);
    node.z = float(zone.z + (tile & 7)) * kTextTileUnits;
    node.duration = duration;
    node.colour = uint32_t(red) << 24 | uint32_t(green) << 16 | uint32_t(blue) << 8 | 0xFFu;
    (void)context.tileTexts.Append(std::move(node));
    return HandlerStatus::Handled;
}

} // namespace hvn
