/*
 * Turns chat text into a bit string and back, using a prefix code derived from a table of code
 * lengths. The first Encode or Decode pulls the table in through Load, and Build makes two views
 * of the same code: codes with their lengths for writing, and a tree for reading. The views are
 * replaced together at the end of a successful Build, so a rejected table leaves the earlier code
 * in place.
 */
#include "net/HuffmanCodec.h"

#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "core/String.h"
#include "core/TextEncoding.h"

#include <cstring>
#include <utility>

namespace hvn {

bool HuffmanCodec::Load()
{
    if (m_source == nullptr)
        return false;
    Vector<uint8_t> lengths;
    if (!m_source->FetchTable(lengths))
        return false;
    if (Build(lengths.Data(), lengths.Size()))
        return true;
    // Loading is tried again on later calls while no code is held, so the flag keeps an unusable
    // table from being reported each time.
    if (!m_reportedBadTable) {
        m_reportedBadTable = true;
        Report(nullptr, __FILE__, __LINE__, "The chat code table (%zu entries) is not a usable prefix code", lengths.Size());
    }
    return false;
}

// Lengths 1, 2, 2 give the codes 0, 10 and 11. A fourth non-zero length then finds nothing free,
// runs into a leaf and makes the table unusable.
bool HuffmanCodec::Build(const uint8_t* lengths, size_t count)
{
    Vector<uint32_t> codes;
    Vector<uint32_t> bitLengths;
    Vector<int32_t> tree;
    codes.Resize(count);
    bitLengths.Resize(count);
    tree.Resize(count);
    for (size_t i = 0; i < count; ++i) {
        codes[i] = 0;
        bitLengths[i] = lengths[i];
        tree[i] = 0;
    }
    // next[n]: the smallest code of n bits that is still free, left-aligned.
    uint32_t next[kMaxCodeLength + 1] {};
    int32_t freeNode = 0;

    for (size_t i = 0; i < count; ++i) {
        uint32_t n = bitLengths[i];
        // Besides having no code, a length of 0 would make the shift below one by 32 bits, which
        // is undefined.
        if (n == 0)
            continue;
        if (n > kMaxCodeLength)
            return false;
        uint32_t bit = 1u << (32 - n);
        uint32_t code = next[n];
        codes[i] = code;

        uint32_t newCode;
        // A set last bit means the code was the second of its pair, so the next free place is that
        // of the length one shorter. Otherwise its sibling follows: after 10 comes 11.
        if ((code & bit) != 0) {
            newCode = next[n - 1];
        } else {
            newCode = code | bit;
            // Shorter lengths that still point at this code have lost it, because the new code
            // lies inside their range. With lengths 1, 2 the second code is 10, so next[1] is
            // spent and falls back to next[0].
            for (uint32_t j = n - 1; j >= 1; --j) {
                if (next[j] != code)
                    break;
                uint32_t b = 1u << (32 - j);
                if ((next[j] & b) != 0) {
                    next[j] = next[j - 1];
                    break;
                }
                next[j] |= b;
            }
        }
        next[n] = newCode;
        // Longer lengths about to start at this code would now have it as a prefix, so they move
        // on too.
        for (uint32_t j = n + 1; j <= kMaxCodeLength; ++j) {
            if (next[j] == code)
                next[j] = newCode;
        }

        // Insert the code into the tree.
        size_t h = 0;
        for (uint32_t k = 0; k < n; ++k) {
            if (h >= tree.Size())
                tree.Resize(tree.Size() * 2 > h ? tree.Size() * 2 : h + 1);
            if (tree[h] < 0)
                return false; // the path runs through another character's leaf
            if ((code & (0x80000000u >> k)) != 0) {
                // A 1 branch gets the first index above the leaves placed so far; a 0 branch is
                // simply the next index. For lengths 1, 2, 2 the leaves land at 1, 3 and 4.
                if (tree[h] == 0)
                    tree[h] = freeNode;
                h = size_t(tree[h]);
            } else {
                h = h + 1;
            }
        }
        while (h >= tree.Size())
            tree.Resize(tree.Size() * 2 > h ? tree.Size() * 2 : h + 1);
        if (tree[h] != 0)
            return false; // the node is already a leaf or leads to other codes
        // The complement makes even character 0 negative (-1), which tells a leaf from an unset
        // node.
        tree[h] = ~int32_t(i);
        if (int32_t(h) >= freeNode)
            freeNode = int32_t(h) + 1;
    }
    if (count == 0)
        return false;
    m_codes = std::move(codes);
    m_lengths = std::move(bitLengths);
    m_tree = std::move(tree);
    return true;
}

bool HuffmanCodec::Decode(String& output, PacketBuffer& input)
{
    if (!EnsureLoaded())
        return false;
    uint32_t count = input.ReadSmart();
    const uint8_t* data = input.Data();
    size_t position = size_t(input.Position());
    const size_t end = input.Length();

    // At most kMaxCharacters characters fit a count; collected on the stack.
    static thread_local char collected[kMaxCharacters + 1];
    uint32_t produced = 0;
    size_t h = 0;
    size_t byte = position;
    // When the count itself cannot be read, the loop is skipped and the position is left alone.
    bool fault = input.HasError();
    while (!fault && produced < count) {
        if (byte >= end) {
            fault = true;
            break;
        }
        uint8_t value = data[byte++];
        // The node h is kept from byte to byte because a code may straddle them. Stopping at the
        // count ignores the padding bits of the last byte.
        for (int bitIndex = 7; bitIndex >= 0 && produced < count; --bitIndex) {
            h = ((value >> bitIndex) & 1) != 0 ? size_t(m_tree[h]) : h + 1;
            if (h >= m_tree.Size()) {
                fault = true;
                break;
            }
            if (m_tree[h] < 0) {
                collected[produced++] = char(~m_tree[h]);
                h = 0;
            }
        }
    }
    if (!input.HasError())
        input.SetPosition(byte);
    if (fault)
        input.SetError();
    Cp1252ToUtf8(collected, produced, output);
    return true;
}

size_t HuffmanCodec::Encode(PacketBuffer& output, const char* text, size_t n)
{
    if (!EnsureLoaded())
        return 0;
    // The Windows-1252 form, refused past the longest count.
    static thread_local uint8_t bytes[kMaxCharacters];
    size_t characters = 0;
    uint64_t bits = 0;
    for (size_t position = 0; position < n;) {
        // Tested before a character is added, so exactly 32767 pass and one more refuses the text.
        if (characters == kMaxCharacters)
            return 0;
        uint8_t c = CodePointToCp1252(Utf8DecodeNext(text, position, n));
        bytes[characters++] = c;
        if (c < m_lengths.Size())
            bits += m_lengths[c];
    }
    const size_t head = characters < 128 ? 1 : 2;
    // Bits round up to whole bytes: 3 characters of 13 bits in all need 1 + 2 = 3 bytes. Room is
    // checked before the first write so that a refusal leaves the buffer untouched.
    const size_t needed = head + size_t((bits + 7) / 8);
    uint8_t* data = output.MutableData();
    if (data == nullptr || output.HasError() || output.Remaining() < needed)
        return 0;

    if (head == 1)
        output.WriteU8(uint32_t(characters));
    else
        output.WriteU16(uint32_t(characters + 32768));
    uint8_t* out = data + output.Position();
    // The codes are ORed in bit by bit, so old content must be cleared first.
    std::memset(out, 0, needed - head);
    uint64_t bitPosition = 0;
    for (size_t i = 0; i < characters; ++i) {
        uint8_t c = bytes[i];
        if (c >= m_lengths.Size())
            continue;
        uint32_t length = m_lengths[c];
        uint32_t code = m_codes[c];
        for (uint32_t k = 0; k < length; ++k, ++bitPosition) {
            if ((code & (0x80000000u >> k)) != 0)
                out[bitPosition >> 3] |= uint8_t(0x80u >> (bitPosition & 7));
        }
    }
    // The body went in through the raw pointer, which does not move the buffer's position.
    output.SetPosition(output.Position() + (needed - head));
    return needed;
}

} // namespace hvn
