/*
 * Parses the text table of transform codes and undoes those transforms while reading update fields
 * from a packet body. A reader is pointed at a flag's run with StartRun or StartPlayerRun, and
 * from there each coded read uses up one code. Fields therefore have to be read in the order of
 * the run: one read too many or too few gives the wrong code to the fields after it. Failures
 * collect in the body's error flag, and the number reads then answer 0.
 */
#include "handlers/CodedFieldReader.h"

#include "core/PacketBuffer.h"

#include <cstdlib>
#include <cstring>

namespace hvn {

namespace {

const char kBuiltInText[] =
#include "handlers/CharacterFieldCodesText.inc"
    ;

// The separator check keeps a longer word from matching; line[n] is looked at only after the first
// n characters matched, so it lies within the string.
bool StartsWithWord(const char* line, const char* word)
{
    const size_t n = std::strlen(word);
    return std::strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\t');
}

} // namespace

const FieldCodeTable& FieldCodeTable::Get()
{
    static const FieldCodeTable table = Parse(kBuiltInText);
    return table;
}

FieldCodeTable FieldCodeTable::Parse(const char* text)
{
    FieldCodeTable table;
    size_t codes = 0;
    bool ok = true;
    const char* line = text;
    while (ok && line != nullptr && *line != '\0') {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? size_t(end - line) : std::strlen(line);
        char buffer[1024];
        // The buffer needs one place for the terminator, so 1023 characters is the longest line
        // that parses.
        if (length >= sizeof buffer) {
            ok = false;
            break;
        }
        std::memcpy(buffer, line, length);
        buffer[length] = '\0';
        if (StartsWithWord(buffer, "codes")) {
            const char* p = buffer + 5;
            while (*p != '\0') {
                if (*p == ' ' || *p == '\t') {
                    ++p;
                    continue;
                }
                // A code is a single digit standing alone: 12 fails, and so do a 140th code, a
                // trailing comment and a carriage return.
                if (*p < '0' || *p > '3' || (p[1] != '\0' && p[1] != ' ' && p[1] != '\t') || codes >= kCodes) {
                    ok = false;
                    break;
                }
                table.m_codes[codes++] = uint8_t(*p - '0');
                ++p;
            }
        } else if (StartsWithWord(buffer, "run") || StartsWithWord(buffer, "prun")) {
            const bool player = buffer[0] == 'p';
            char* p = buffer + (player ? 4 : 3);
            // Base 0 lets the numbers be decimal or 0x hex. A missing flag reads as 0, which the
            // check below rejects.
            const unsigned long flag = std::strtoul(p, &p, 0);
            const unsigned long start = std::strtoul(p, &p, 0);
            const unsigned long count = std::strtoul(p, &p, 0);
            size_t& runCount = player ? table.m_playerRunCount : table.m_runCount;
            if (runCount >= kMaxRuns || flag == 0 || flag > 0xFFFFFFFFul || start + count > kCodes) {
                ok = false;
                break;
            }
            (player ? table.m_playerRuns : table.m_runs)[runCount++] =
                Run {uint32_t(flag), uint32_t(start), uint32_t(count)};
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    // Too few codes also spoil the table; it is returned all the same, so Valid has to be asked.
    table.m_valid = ok && codes == kCodes;
    return table;
}

size_t FieldCodeTable::RunStart(uint32_t flag) const
{
    for (size_t i = 0; i < m_runCount; ++i) {
        if (m_runs[i].flag == flag)
            return m_runs[i].start;
    }
    // Past the table, so that the next coded read sets the error instead of using another run's
    // codes.
    return kCodes;
}

size_t FieldCodeTable::PlayerRunStart(uint32_t flag) const
{
    for (size_t i = 0; i < m_playerRunCount; ++i) {
        if (m_playerRuns[i].flag == flag)
            return m_playerRuns[i].start;
    }
    return kCodes;
}

uint8_t CodedFieldReader::NextCode()
{
    // Taken before the cursor moves; past the table it is 4 and the cursor stays, so later coded
    // reads fail as well.
    const uint8_t code = m_table.Code(m_cursor);
    if (m_cursor >= FieldCodeTable::kCodes)
        m_body.SetError();
    else
        ++m_cursor;
    return code;
}

uint8_t CodedFieldReader::ReadU8()
{
    const uint8_t code = NextCode();
    if (code > 3)
        return 0;
    const uint8_t b0 = m_body.ReadU8();
    if (m_body.HasError())
        return 0;
    switch (code) {
    case 1:
        // The cast wraps mod 256: a wire byte of 5 gives 133 here, 251 for code 2 and 123 for code
        // 3.
        return uint8_t(b0 - 128);
    case 2:
        return uint8_t(-b0);
    case 3:
        return uint8_t(128 - b0);
    default:
        return b0;
    }
}

uint16_t CodedFieldReader::ReadU16()
{
    const uint8_t code = NextCode();
    uint8_t b[2] = {0, 0};
    if (code > 3 || !m_body.ReadBytes(b, 2))
        return code > 3 ? 0 : (m_body.SetError(), uint16_t(0));
    switch (code) {
    case 1:
        return uint16_t(b[1] << 8 | b[0]);
    case 2:
        // Only the low byte carries the offset: 0x12 0x85 gives 0x1205.
        return uint16_t(b[0] << 8 | uint8_t(b[1] - 128));
    case 3:
        return uint16_t(b[1] << 8 | uint8_t(b[0] - 128));
    default:
        return uint16_t(b[0] << 8 | b[1]);
    }
}

uint32_t CodedFieldReader::ReadU24()
{
    const uint8_t code = NextCode();
    uint8_t b[3] = {0, 0, 0};
    if (code > 3 || !m_body.ReadBytes(b, 3))
        return code > 3 ? 0 : (m_body.SetError(), 0u);
    switch (code) {
    case 1:
        return uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    case 2:
        return uint32_t(b[0]) << 16 | uint32_t(b[2]) << 8 | b[1];
    case 3:
        return uint32_t(b[1]) << 16 | uint32_t(b[0]) << 8 | b[2];
    default:
        return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    }
}

uint32_t CodedFieldReader::ReadU32()
{
    const uint8_t code = NextCode();
    uint8_t b[4] = {0, 0, 0, 0};
    if (code > 3 || !m_body.ReadBytes(b, 4))
        return code > 3 ? 0 : (m_body.SetError(), 0u);
    // The arguments are wire positions from the high byte down, so code 2 turns 11 22 33 44 into
    // 0x33441122.
    auto word = [&b](int i0, int i1, int i2, int i3) {
        return uint32_t(b[i0]) << 24 | uint32_t(b[i1]) << 16 | uint32_t(b[i2]) << 8 | uint32_t(b[i3]);
    };
    switch (code) {
    case 1:
        return word(3, 2, 1, 0);
    case 2:
        return word(2, 3, 0, 1);
    case 3:
        return word(1, 0, 3, 2);
    default:
        return word(0, 1, 2, 3);
    }
}

bool CodedFieldReader::ReadBytes(uint8_t* out, size_t n)
{
    const uint8_t code = NextCode();
    // Checked before the loop, so that a short body leaves out untouched; the code has been used
    // up even so.
    if (code > 3 || n > m_body.Remaining()) {
        m_body.SetError();
        return false;
    }
    const uint8_t* in = m_body.Data() + m_body.Position();
    // Order and offset are independent: with code 3 the bytes 0x81 0x82 0x83 are stored as 3, 2,
    // 1.
    const uint8_t offset = code >= 2 ? 128 : 0;
    const bool reversed = code == 1 || code == 3;
    for (size_t i = 0; i < n; ++i)
        out[reversed ? n - 1 - i : i] = uint8_t(in[i] - offset);
    m_body.Skip(n);
    return true;
}

} // namespace hvn
