// The whole-buffer inflate of stored rows and gzip members, against streams made by zlib itself:
// an exact fill is the only success, whatever follows a zlib stream is ignored as zlib ignores
// it, and a raw member must end where its data ends.

#include "archive/WholeInflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

std::vector<uint8_t> Plain()
{
    std::vector<uint8_t> plain;
    for (int i = 0; i < 5000; ++i)
        plain.push_back(uint8_t((i * 7) ^ (i >> 3)));
    return plain;
}

std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, plain.data(), uLong(plain.size())), Z_OK);
    out.resize(size);
    return out;
}

// The deflate data inside a zlib stream: without its 2-byte header and 4-byte check value.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& zlib)
{
    return std::vector<uint8_t>(zlib.begin() + 2, zlib.end() - 4);
}

TEST(WholeInflate, OnlyAnExactFillOfAnIntactStreamSucceeds)
{
    const std::vector<uint8_t> plain = Plain();
    const std::vector<uint8_t> zlib = ZlibStream(plain);
    const std::vector<uint8_t> raw = RawDeflate(zlib);
    enum Format { Zlib, Raw };
    struct Case {
        const char* what;
        Format format;
        std::vector<uint8_t> in;
        long sizeChange;
        bool ok;
    };
    std::vector<uint8_t> zlibTrailing = zlib;
    zlibTrailing.insert(zlibTrailing.end(), { 1, 2, 3 });
    std::vector<uint8_t> rawTrailing = raw;
    rawTrailing.insert(rawTrailing.end(), { 1, 2, 3 });
    std::vector<uint8_t> badCheck = zlib;
    badCheck.back() ^= 1;
    std::vector<uint8_t> corrupt = raw;
    corrupt[raw.size() / 2] ^= 0x55;
    const Case cases[] = {
        // what                              format  input                                          size  ok
        { "zlib stream",                      Zlib,  zlib,                                           0,   true },
        { "zlib stream, bytes after it",      Zlib,  zlibTrailing,                                   0,   true },
        { "zlib, output one byte short",      Zlib,  zlib,                                           -1,  false },
        { "zlib, output one byte long",       Zlib,  zlib,                                           1,   false },
        { "zlib, check value wrong",          Zlib,  badCheck,                                       0,   false },
        { "zlib, cut short",                  Zlib,  { zlib.begin(), zlib.end() - 9 },              0,   false },
        { "raw member",                       Raw,   raw,                                            0,   true },
        { "raw, bytes after the data",        Raw,   rawTrailing,                                    0,   false },
        { "raw, output one byte short",       Raw,   raw,                                            -1,  false },
        { "raw, output one byte long",        Raw,   raw,                                            1,   false },
        { "raw, cut short",                   Raw,   { raw.begin(), raw.end() - 5 },                0,   false },
        { "raw, corrupt",                     Raw,   corrupt,                                        0,   false },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(size_t(long(plain.size()) + c.sizeChange), 0xEE);
        bool ok = c.format == Zlib ? InflateZlibWhole(c.in, out) : InflateDeflateWhole(c.in, out);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(out, plain) << c.what;
        }
    }
}

TEST(WholeInflate, AnEmptyPlainTextFillsAnEmptyOutput)
{
    const std::vector<uint8_t> zlib = ZlibStream({});
    std::vector<uint8_t> none;
    EXPECT_TRUE(InflateZlibWhole(zlib, none));
    EXPECT_TRUE(InflateDeflateWhole(RawDeflate(zlib), none));
}

// Replies are checked and rows built with libdeflate's checksums where zlib's were used before:
// they must give zlib's values for every length, the empty buffer and odd tails included.
TEST(WholeInflate, ChecksumsEqualZlibsForEveryLength)
{
    std::vector<uint8_t> bytes;
    uint32_t seed = 12345;
    for (int i = 0; i < (1 << 20) + 7; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(uint8_t(seed >> 16));
    }
    for (size_t length : { size_t(0), size_t(1), size_t(3), size_t(31), size_t(5552), size_t(5553), size_t(65536),
                           bytes.size() }) {
        std::span<const uint8_t> part(bytes.data(), length);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), part.data(), uInt(length));
        const uLong adler = adler32(adler32(0L, Z_NULL, 0), part.data(), uInt(length));
        EXPECT_EQ(Crc32Whole(part), uint32_t(crc)) << length << " bytes";
        EXPECT_EQ(Adler32Whole(part), uint32_t(adler)) << length << " bytes";
    }
}

} // namespace
} // namespace hvn
