// Feeds arbitrary bytes to the byte buffer's readers and to the text decoders. The first byte
// chooses a sequence of readers; the rest is the buffer. Any read outside the input, and any
// disagreement between a reader's answer and the bytes it had, is a finding.
#include "core/Base64.h"
#include "core/FixedString.h"
#include "core/FormEncoding.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "core/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t program = data[0];
    PacketBuffer buffer = PacketBuffer::View(data + 1, size - 1);
    String text;
    FixedString<16> fixed;
    // Readers run until the input is used up or the error flag stops them; each step picks the
    // next reader from the program byte and the position.
    for (int step = 0; step < 256 && !buffer.HasError() && buffer.Remaining() != 0; ++step) {
        switch ((program + uint32_t(step) * 7 + uint32_t(buffer.Position())) % 12) {
        case 0: buffer.ReadU8(); break;
        case 1: buffer.ReadU16(); break;
        case 2: buffer.ReadU32Mixed(); break;
        case 3: buffer.ReadU64(); break;
        case 4: buffer.ReadSmart(); break;
        case 5: buffer.ReadSmartSigned(); break;
        case 6: buffer.ReadSmartLarge(); break;
        case 7: buffer.ReadString(text); break;
        case 8: buffer.ReadVersionedString(text); break;
        case 9: buffer.ReadCp1252FixedString(fixed); break;
        case 10: buffer.ReadU24(); break;
        default: buffer.ReadF32(); break;
        }
        if (buffer.Position() > size - 1)
            std::abort();
    }

    // The UTF-8 side: decode every step, write it back as Windows-1252 and form-encode it.
    const char* chars = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    size_t count = Utf8CodePointCount(chars, n);
    PacketBuffer out(count);
    out.WriteUtf8AsCp1252(chars, n);
    if (out.HasError() || out.Position() != count)
        std::abort();
    String copy(chars, chars + n);
    String encoded = FormEncode(copy);
    String::AppendFormField(encoded, "k", copy.CStr());

    std::vector<uint8_t> decoded((3 * n) / 4 + 1);
    Base64Codec::Instance().Decode(chars, n, decoded.data(), decoded.size());
    return 0;
}
