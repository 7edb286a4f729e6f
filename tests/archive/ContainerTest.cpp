/*
 * Checks DecompressContainer against fixture files of four kinds: stored, bzip2, gzip and lzma.
 * Intact containers must give back the plain bytes and report how many header bytes were consumed,
 * while damaged ones must give a specific ContainerResult and no output. Most tests go through
 * Decode, which turns the output block into a plain byte vector for comparison. The damage test
 * calls the decompressor itself, on a heap copy of exactly the container's size.
 */
#include "archive/Container.h"
#include "core/PacketBuffer.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace hvn {
namespace {

using test::Bytes;
using test::GetU32BE;
using test::PutU32BE;
using test::ReadFixture;

// The result is assigned on each call, so callers may pass it uninitialised. A null fieldsRead is
// passed straight on, for tests that don't need the count.
Bytes Decode(const Bytes& container, ContainerResult& result, size_t* fieldsRead = nullptr)
{
    DataBlock out;
    result = DecompressContainer(container, out, fieldsRead);
    // The bytes are copied because the block dies on return. With size 0 both pointers are equal,
    // which gives an empty vector.
    return Bytes(out.Data(), out.Data() + out.Size());
}

struct KindCase {
    const char* kind;
    // Header bytes before the compressed data: one type byte and a four-byte packed length make 5,
    // a four-byte plain length makes 9, and lzma's five property bytes make 14.
    size_t fieldsRead;
};

constexpr KindCase Kinds[] = {
    { "stored", 5 },
    { "bzip2",  9 },
    { "gzip",   9 },
    { "lzma",  14 },
};

TEST(Container, ContainersMadeByTheRealToolsDecodeByteExact)
{
    for (const char* sample : { "plain", "small" }) {
        const Bytes plain = ReadFixture(std::string(sample) + ".bin");
        // An empty reference would let a decode that produced nothing pass as a match.
        ASSERT_FALSE(plain.empty()) << sample;
        for (const auto& kind : Kinds) {
            SCOPED_TRACE(std::string(sample) + "." + kind.kind);
            Bytes container = ReadFixture(std::string(sample) + "." + kind.kind);
            ASSERT_FALSE(container.empty());
            ContainerResult result;
            size_t fieldsRead = 0;
            // Decode has to run first, since it fills the result and fieldsRead checked next.
            EXPECT_EQ(Decode(container, result, &fieldsRead), plain);
            EXPECT_EQ(result, ContainerResult::Ok) << ContainerResultName(result);
            EXPECT_EQ(fieldsRead, kind.fieldsRead);

            // The byte-buffer form leaves the position after the header fields.
            PacketBuffer buffer = PacketBuffer::View(container.data(), container.size());
            // Starting at 3 shows that the old position is ignored: decoding begins at the
            // buffer's first byte, so the position ends at, say, 9 for gzip and not 12.
            buffer.SetPosition(3);
            DataBlock block;
            EXPECT_EQ(DecompressContainer(block, buffer), ContainerResult::Ok);
            EXPECT_EQ(buffer.Position(), kind.fieldsRead);
            EXPECT_EQ(block.Size(), plain.size());

            // A group reply carries two bytes after its container; they are not part of it.
            container.push_back(0xAB);
            container.push_back(0xCD);
            EXPECT_EQ(Decode(container, result), plain);
            EXPECT_EQ(result, ContainerResult::Ok);
        }
    }
}

TEST(Container, EmptyPayloadsAreAnEmptySuccess)
{
    for (const auto& kind : Kinds) {
        const Bytes container = ReadFixture(std::string("empty.") + kind.kind);
        ASSERT_FALSE(container.empty()) << kind.kind;
        ContainerResult result;
        // Failures leave the output empty too, so only the result check that follows tells an
        // empty success from an error.
        EXPECT_TRUE(Decode(container, result).empty()) << kind.kind;
        EXPECT_EQ(result, ContainerResult::Ok) << kind.kind << ": " << ContainerResultName(result);
    }
}

// Each case takes a fixture container and damages it; the result must be the named failure
// with an empty output, and AddressSanitizer checks that nothing outside the buffer was read.
struct DamageCase {
    const char* name;
    const char* fixture;
    // Does nothing where the fixture itself is already unacceptable, as with named.gzip and
    // level9.bzip2.
    std::function<void(Bytes&)> damage;
    ContainerResult expected;
};

// Shifts the plain length at bytes 5 to 8 and leaves the payload alone. Not for stored containers,
// whose payload already starts at byte 5.
void SetDeclared(Bytes& c, int64_t delta) { PutU32BE(c, 5, uint32_t(int64_t(GetU32BE(c, 5)) + delta)); }

// Offsets count from the container's start. The gzip payload begins at 9, so c[10] is the second
// signature byte, and c[19] is the first deflate byte after the ten-byte gzip header; 0xff there
// selects the reserved block type.
TEST(Container, DamagedContainersFailWithTheirReason)
{
    using R = ContainerResult;
    // The expected reasons also fix the order of checks: a packed length of 0x7fffffff runs past
    // the buffer as well, yet must give TooLarge, not Truncated. An lzma properties byte is (pb *
    // 5 + lp) * 9 + lc, so 224 is the largest valid one (4, 4, 8) and gives Unsupported, while 225
    // is BadProperties.
    const std::vector<DamageCase> cases = {
        { "type 4",                   "small.gzip",   [](Bytes& c) { c[0] = 4; },                         R::UnknownType },
        { "type 255",                 "small.stored", [](Bytes& c) { c[0] = 255; c.resize(9); },          R::UnknownType },
        { "header cut short",         "small.gzip",   [](Bytes& c) { c.resize(7); },                      R::Truncated },
        { "stored header cut short",  "small.stored", [](Bytes& c) { c.resize(4); },                      R::Truncated },
        { "stored payload cut short", "small.stored", [](Bytes& c) { c.pop_back(); },                     R::Truncated },
        { "gzip payload cut short",   "small.gzip",   [](Bytes& c) { c.pop_back(); },                     R::Truncated },
        { "bzip2 length past buffer", "small.bzip2",  [](Bytes& c) { PutU32BE(c, 1, 0x7fffffff); },       R::TooLarge },
        { "lzma length past buffer",  "small.lzma",   [](Bytes& c) { PutU32BE(c, 1, GetU32BE(c, 1) + 1); }, R::Truncated },
        { "plain length over cap",    "small.lzma",   [](Bytes& c) { PutU32BE(c, 5, MaxContainerBytes + 1); }, R::TooLarge },
        { "gzip beyond deflate ratio","small.gzip",   [](Bytes& c) { PutU32BE(c, 5, 200000); },           R::TooLarge },
        { "gzip payload under 18",    "small.gzip",   [](Bytes& c) { PutU32BE(c, 1, 17); c.resize(9 + 17); }, R::Truncated },
        { "gzip wrong signature",     "small.gzip",   [](Bytes& c) { c[10] = 0x8c; },                     R::BadHeader },
        { "gzip with a file name",    "named.gzip",   [](Bytes&) {},                                      R::BadHeader },
        { "gzip one byte short",      "small.gzip",   [](Bytes& c) { SetDeclared(c, +1); },               R::LengthMismatch },
        { "gzip one byte long",       "small.gzip",   [](Bytes& c) { SetDeclared(c, -1); },               R::LengthMismatch },
        { "gzip ends before trailer", "small.gzip",   [](Bytes& c) {
              // The extra byte goes between the end of the deflate stream and the eight-byte
              // trailer.
              c.insert(c.end() - 8, 0x00);
              // The packed length grows with it, so the container still matches its header.
              PutU32BE(c, 1, GetU32BE(c, 1) + 1); },                                                      R::LengthMismatch },
        { "gzip damaged deflate",     "small.gzip",   [](Bytes& c) { c[19] = 0xff; c[20] = 0xff; },       R::DataError },
        { "bzip2 block size 9",       "level9.bzip2", [](Bytes&) {},                                      R::DataError },
        { "bzip2 damaged block",      "plain.bzip2",  [](Bytes& c) { c[c.size() / 2] ^= 0x10; },          R::DataError },
        { "bzip2 fewer than declared","small.bzip2",  [](Bytes& c) { SetDeclared(c, +1); },               R::LengthMismatch },
        { "bzip2 more than declared", "small.bzip2",  [](Bytes& c) { SetDeclared(c, -1); },               R::LengthMismatch },
        { "bzip2 ends before marker", "plain.bzip2",  [](Bytes& c) {
              // Length and data shrink together; otherwise the header check would answer Truncated
              // before the decoder ran out of input.
              PutU32BE(c, 1, GetU32BE(c, 1) - 20); c.resize(c.size() - 20); },                            R::LengthMismatch },
        { "lzma properties 225",      "small.lzma",   [](Bytes& c) { c[9] = 225; },                       R::BadProperties },
        { "lzma properties 255",      "small.lzma",   [](Bytes& c) { c[9] = 255; },                       R::BadProperties },
        { "lzma properties 224",      "small.lzma",   [](Bytes& c) { c[9] = 224; },                       R::Unsupported },
        { "lzma payload under 5",     "small.lzma",   [](Bytes& c) { PutU32BE(c, 1, 4); c.resize(9 + 4); }, R::Truncated },
        // An end marker before the declared length, or data after it, is damage to the decoder.
        { "lzma fewer than declared", "small.lzma",   [](Bytes& c) { SetDeclared(c, +1); },               R::DataError },
        { "lzma more than declared",  "small.lzma",   [](Bytes& c) { SetDeclared(c, -1); },               R::DataError },
        { "lzma data cut short",      "plain.lzma",   [](Bytes& c) {
              PutU32BE(c, 1, GetU32BE(c, 1) - 1000); c.resize(c.size() - 1000); },                        R::LengthMismatch },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes container = ReadFixture(test.fixture);
        ASSERT_FALSE(container.empty());
        // The fixture is read afresh for each case, so damage never carries over.
        test.damage(container);
        // An exact-size copy lets AddressSanitizer see a read past the container.
        auto exact = std::make_unique<uint8_t[]>(container.size());
        // After pop_back or resize the vector keeps its larger allocation, which could hide a
        // short overrun.
        std::copy(container.begin(), container.end(), exact.get());
        DataBlock out;
        const ContainerResult result = DecompressContainer({ exact.get(), container.size() }, out);
        EXPECT_EQ(result, test.expected) << ContainerResultName(result);
        // Holds even when the decoder had already produced bytes before the mismatch was found.
        EXPECT_TRUE(out.IsEmpty());
    }
}

// Only the checksum is altered; the length in the trailer's last four bytes stays intact. A
// decoder that verified the checksum would fail here.
TEST(Container, GzipTrailerIsNotChecked)
{
    Bytes container = ReadFixture("small.gzip");
    container[container.size() - 8] ^= 0xff; // the member's CRC-32
    ContainerResult result;
    EXPECT_EQ(Decode(container, result), ReadFixture("small.bin"));
    EXPECT_EQ(result, ContainerResult::Ok);
}

} // namespace
} // namespace hvn
