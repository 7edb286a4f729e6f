/*
 * Converts text between Windows-1252 bytes, 16-bit code points and UTF-8. The single-byte
 * directions share one table for 0x80 to 0x9F, indexed when decoding and searched when encoding.
 * Whole buffers go to UTF-8 in two passes, one that measures and one that writes, and both must
 * use the same mapping and width rule. UTF-8 is read one step at a time through a position the
 * caller keeps; the constant table is the only shared data.
 */
#include "core/TextEncoding.h"

#include "core/String.h"

#include <cstring>

namespace hvn {

namespace {

// Code points of the bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000, // 88-8F
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, // 98-9F
};

// Code point 0 takes no bytes, so zero bytes and the table's unassigned entries vanish from
// converted text.
size_t Utf8Width(uint16_t codePoint)
{
    if (codePoint == 0)
        return 0;
    if (codePoint < 0x80)
        return 1;
    return codePoint < 0x800 ? 2 : 3;
}

} // namespace

// Answers 0 at the end, for a cut-off sequence and for a real zero byte alike, so loops must test
// position rather than the result.
uint32_t Utf8DecodeNext(const char* text, size_t& position, size_t length)
{
    if (text == nullptr || position >= length)
        return 0;
    size_t p = position;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    uint8_t lead = bytes[p];
    // Stepping past the lead byte first guarantees progress: a sequence cut off by length still
    // moves on by one byte.
    position = p + 1;
    if (lead >= 0xF8)
        return kReplacementCharacter;
    if (lead >= 0xF0) {
        // Four-byte forms lie outside the 16-bit range the client's text uses: the whole
        // sequence becomes one replacement character.
        if (p + 4 > length)
            return 0;
        position = p + 4;
        return kReplacementCharacter;
    }
    if (lead >= 0xE0) {
        if (p + 3 > length)
            return 0;
        position = p + 3;
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        return uint32_t(lead & 0x0F) << 12 | uint32_t(bytes[p + 1] & 0x3F) << 6 | uint32_t(bytes[p + 2] & 0x3F);
    }
    if (lead >= 0xC0) {
        if (p + 2 > length)
            return 0;
        position = p + 2;
        return uint32_t(lead & 0x1F) << 6 | uint32_t(bytes[p + 1] & 0x3F);
    }
    return lead & 0x7F;
}

// Expects at most 0xFFFF, the limit of three bytes. Unlike the buffer conversion, 0 is appended as
// a real zero byte.
void Utf8AppendCodePoint(uint32_t codePoint, String& target)
{
    char bytes[3];
    size_t n;
    if (codePoint < 0x80) {
        bytes[0] = char(codePoint);
        n = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = char(0xC0 | (codePoint >> 6));
        bytes[1] = char(0x80 | (codePoint & 0x3F));
        n = 2;
    } else {
        bytes[0] = char(0xE0 | ((codePoint >> 12) & 0x0F));
        bytes[1] = char(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = char(0x80 | (codePoint & 0x3F));
        n = 3;
    }
    target.Append(bytes, bytes + n);
}

uint8_t CodePointToCp1252(uint32_t codePoint)
{
    uint16_t cp = uint16_t(codePoint);
    // Tests the full value, since the 16-bit copy of 0x10041 would pass for 'A'.
    if (codePoint > 0xFFFF)
        return '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return uint8_t(cp);
    for (int i = 0; i < 32; ++i) {
        // The index is the byte's offset from 0x80: 0x2122 sits at 25 and gives 0x99.
        if (kCp1252High[i] != 0 && kCp1252High[i] == cp)
            return uint8_t(0x80 + i);
    }
    return '?';
}

uint16_t Cp1252ToCodePoint(uint8_t byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return kCp1252High[byte - 0x80];
    return byte;
}

size_t Cp1252ToUtf8(const char* bytes, size_t n, String& target)
{
    // A buffer the target already holds is written over when the text fits, so that decoding
    // into kept strings message after message allocates nothing.
    if (n == 0 || bytes == nullptr) {
        target.Clear();
        return n;
    }
    // Converting a string into itself works on a copy of the source.
    if (bytes < target.End() && target.Begin() < bytes + n) {
        String source(bytes, bytes + n);
        return Cp1252ToUtf8(source.Begin(), n, target);
    }
    const auto* in = reinterpret_cast<const uint8_t*>(bytes);
    size_t outLength = 0;
    for (size_t i = 0; i < n; ++i)
        outLength += Utf8Width(Cp1252ToCodePoint(in[i]));
    char* out = nullptr;
    // With nothing to write, out stays null; the second pass then meets only width 0 and never
    // touches it.
    if (outLength == 0) {
        target.Clear();
    } else if (outLength <= target.Capacity()) {
        target.Clear();
        target.SetLength(outLength);
        out = target.Data();
    } else {
        out = target.ResetForWrite(outLength);
    }
    for (size_t i = 0; i < n; ++i) {
        uint16_t cp = Cp1252ToCodePoint(in[i]);
        switch (Utf8Width(cp)) {
        case 0:
            break;
        case 1:
            *out++ = char(cp);
            break;
        case 2:
            *out++ = char(0xC0 | cp >> 6);
            *out++ = char(0x80 | (cp & 0x3F));
            break;
        default:
            *out++ = char(0xE0 | cp >> 12);
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
            *out++ = char(0x80 | (cp & 0x3F));
            break;
        }
    }
    // Counts source bytes consumed, not UTF-8 bytes written.
    return n;
}

// Answers one more than the number of decoding steps: 3 for "ab", 1 for null or empty text.
size_t Utf8CodePointCount(const char* text, size_t n)
{
    size_t steps = 0;
    size_t position = 0;
    while (text != nullptr && position < n) {
        Utf8DecodeNext(text, position, n);
        ++steps;
    }
    return steps + 1;
}

} // namespace hvn
