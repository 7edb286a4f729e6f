#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class PacketBuffer;
class String;

// Where the chat code comes from: the code-length table, one byte per Windows-1252 character
// (its code length in bits, 0 for none). The application's source reads the archive file
// "huffman".
class HuffmanTableSource {
public:
    virtual ~HuffmanTableSource() = default;
    // Fills lengths with the table; false while it is not available yet.
    [[nodiscard]] virtual bool FetchTable(Vector<uint8_t>& lengths) = 0;
};

// The prefix code of chat texts: each Windows-1252 character is replaced by a bit string of its
// own length; the character count goes in front as a one- or two-byte count. The code is built
// once from the table (each character, in order, takes the smallest code of its length that no
// earlier code is a prefix of) and never changes afterwards. Main thread.
class HuffmanCodec {
public:
    // Texts of this many Windows-1252 bytes or more have no count form and are refused.
    static constexpr size_t kMaxCharacters = 32767;
    // Code lengths above this cannot be held in a 32-bit code.
    static constexpr uint32_t kMaxCodeLength = 32;

    explicit HuffmanCodec(HuffmanTableSource* source) : m_source(source) {}

    // Builds the code from the source; false while the table is not available, or when it is
    // unusable (a length above 32, more codes of a length than fit), which is reported once.
    [[nodiscard]] bool Load();
    // Builds the code from a table directly.
    [[nodiscard]] bool Build(const uint8_t* lengths, size_t count);
    [[nodiscard]] bool IsLoaded() const { return !m_codes.IsEmpty(); }

    // Reads a coded text at the buffer's position into output (UTF-8) and moves the position past
    // the bytes whose bits were used. False only when the code cannot be loaded; then neither the
    // output nor the buffer changes. A body that ends (or a bit path that leaves the code) before
    // the count is reached gives the characters found so far and sets the buffer's error flag.
    [[nodiscard]] bool Decode(String& output, PacketBuffer& input);
    // Writes the count and the codes of the UTF-8 text (as Windows-1252; a character without a
    // Windows-1252 byte becomes '?') at the buffer's position; answers the bytes written. 0, with
    // nothing written, when the code cannot be loaded, the text is longer than kMaxCharacters or
    // the buffer has no room for all of it.
    [[nodiscard]] size_t Encode(PacketBuffer& output, const char* text, size_t n);

    [[nodiscard]] const Vector<uint32_t>& Codes() const { return m_codes; }
    [[nodiscard]] const Vector<int32_t>& Tree() const { return m_tree; }

private:
    [[nodiscard]] bool EnsureLoaded() { return IsLoaded() || Load(); }

    HuffmanTableSource* m_source;
    Vector<uint32_t> m_codes;   // left-aligned: the first bit is bit 31
    Vector<uint32_t> m_lengths; // bits of each code, 0 for a character without one
    Vector<int32_t> m_tree;     // a 1 bit from node h goes to tree[h], a 0 bit to h + 1; ~c is a leaf
    bool m_reportedBadTable = false;
};

} // namespace hvn
