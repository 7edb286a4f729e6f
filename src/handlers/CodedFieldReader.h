#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// The transform codes of the character update blocks: 139 codes of 0..3 and, for each block
// flag, the first code of its run. Client and server share the table; it is built into the
// client from the same data file the message encoder of the tools reads. Parsed once, on first
// use; read-only afterwards (any thread).
class FieldCodeTable {
public:
    static constexpr size_t kCodes = 139;
    static constexpr size_t kMaxRuns = 64;

    // The built-in table.
    [[nodiscard]] static const FieldCodeTable& Get();
    // A table parsed from the data file's text: "codes" lines give the codes in order, "run FLAG
    // START LENGTH" lines the runs, '#' starts a comment. Not Valid() when the codes are not
    // exactly 139 values of 0..3 or a run lies outside them.
    [[nodiscard]] static FieldCodeTable Parse(const char* text);

    [[nodiscard]] bool Valid() const { return m_valid; }
    // Code i; 4 (which reads nothing) outside the table.
    [[nodiscard]] uint8_t Code(size_t i) const { return i < kCodes ? m_codes[i] : 4; }
    // The first code of a flag's run; kCodes (past the table) for a flag without one. The player
    // update blocks use the same flag bits with other meanings, so their runs ("prun" lines) are
    // kept apart.
    [[nodiscard]] size_t RunStart(uint32_t flag) const;
    [[nodiscard]] size_t PlayerRunStart(uint32_t flag) const;

private:
    struct Run {
        uint32_t flag = 0;
        uint32_t start = 0;
        uint32_t length = 0;
    };

    std::array<uint8_t, kCodes> m_codes {};
    std::array<Run, kMaxRuns> m_runs {};
    size_t m_runCount = 0;
    std::array<Run, kMaxRuns> m_playerRuns {};
    size_t m_playerRunCount = 0;
    bool m_valid = false;
};

// Reads the fields of an update block from the message body in place: coded reads take the next
// code of the table at the cursor, which decides the byte order or the transform of the field;
// plain reads go straight to the body. Every read is bounded by the body: past its end the body's
// sticky error flag is set and 0 answered. Main thread only (one reader per block).
//
// Transforms (b0 is the first byte on the wire):
//   u8   0: b0        1: b0 - 128        2: -b0             3: 128 - b0        (mod 256)
//   u16  0: b0 b1     1: b1 b0           2: b0 (b1 - 128)   3: b1 (b0 - 128)   (high byte first)
//   u24  0: b0 b1 b2  1: b2 b1 b0        2: b0 b2 b1        3: b1 b0 b2
//   u32  0: b0 b1 b2 b3  1: b3 b2 b1 b0  2: b2 b3 b0 b1     3: b1 b0 b3 b2
class CodedFieldReader {
public:
    CodedFieldReader(PacketBuffer& body, const FieldCodeTable& table)
        : m_body(body)
        , m_table(table)
    {
    }

    void SetCursor(size_t cursor) { m_cursor = cursor; }
    [[nodiscard]] size_t Cursor() const { return m_cursor; }
    // Moves the cursor to the first code of a flag's run.
    void StartRun(uint32_t flag) { m_cursor = m_table.RunStart(flag); }
    void StartPlayerRun(uint32_t flag) { m_cursor = m_table.PlayerRunStart(flag); }

    uint8_t ReadU8();
    int8_t ReadS8() { return int8_t(ReadU8()); }
    uint16_t ReadU16();
    int16_t ReadS16() { return int16_t(ReadU16()); }
    uint32_t ReadU24();
    uint32_t ReadU32();
    // n bytes with one code: 0 in order, 1 reversed (the first byte read is stored last), 2 in
    // order and 3 reversed, each byte minus 128. False, with nothing stored, past the body.
    bool ReadBytes(uint8_t* out, size_t n);

    [[nodiscard]] PacketBuffer& Body() { return m_body; }

private:
    // The code at the cursor, advancing it; a cursor past the table is a broken table and fails
    // the read.
    uint8_t NextCode();

    PacketBuffer& m_body;
    const FieldCodeTable& m_table;
    size_t m_cursor = 0;
};

} // namespace hvn
