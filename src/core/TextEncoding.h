#pragma once

#include <cstddef>
#include <cstdint>

// Conversions between the client's in-memory UTF-8 text and the Windows-1252 text of the wire,
// archive records and glyph tables. All functions are pure and may be called from any thread.
namespace hvn {

class String;

// The code point that stands for a sequence this decoder does not represent (four-byte forms
// and invalid lead bytes).
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point at position and advances position past it. Answers 0 without moving
// at the end of the text (or for a null text). A two- or three-byte form cut off by the end
// answers 0 and advances by one byte. A four-byte form is one replacement character; never
// reads at or past length.
uint32_t Utf8DecodeNext(const char* text, size_t& position, size_t length);

// Appends the UTF-8 form (one to three bytes) of a code point below 0x10000 to target.
void Utf8AppendCodePoint(uint32_t codePoint, String& target);

// The Windows-1252 byte of a code point; "?" when it has none.
uint8_t CodePointToCp1252(uint32_t codePoint);

// The code point of a Windows-1252 byte; 0 for the five bytes the code page leaves unassigned.
uint16_t Cp1252ToCodePoint(uint8_t byte);

// Replaces target (String or PoolString) with the UTF-8 form of n Windows-1252 bytes; the
// unassigned bytes produce nothing. Answers n.
size_t Cp1252ToUtf8(const char* bytes, size_t n, String& target);

// The number of decoding steps over the n-byte text plus one: the bytes that writing the text
// as zero-terminated Windows-1252 takes.
size_t Utf8CodePointCount(const char* text, size_t n);

} // namespace hvn
