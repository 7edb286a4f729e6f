/*
 * Feeds streams made by zlib itself to InflateToString: whole ones must return the exact text, cut
 * or damaged ones must be refused. The sample text depends only on its length, so every run sees
 * the same bytes.
 */
#include "core/String.h"
#include "shaders/ZlibInflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

namespace hvn {
namespace {

std::vector<uint8_t> Compress(const std::string& text)
{
    // The size starts as the worst case and compress overwrites it with the real length, to which
    // the buffer is then trimmed.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())), Z_OK);
    out.resize(size);
    return out;
}

std::string Sample(size_t length)
{
    std::string text;
    for (size_t i = 0; text.size() < length; ++i)
        text += "vec4 value" + std::to_string(i * 7919 % 10007) + ";\n";
    text.resize(length);
    return text;
}

TEST(ZlibInflate, TextsAcrossSeveralOutputStepsComeBackWhole)
{
    for (size_t length : {size_t(0), size_t(4095), size_t(4096), size_t(4097), size_t(70000)}) {
        std::string text = Sample(length);
        std::vector<uint8_t> bytes = Compress(text);
        String out;
        ASSERT_TRUE(InflateToString(bytes.data(), bytes.size(), out)) << length;
        EXPECT_EQ(std::string(out.CStr(), out.Length()), text) << length;
    }
}

TEST(ZlibInflate, StreamCutAnywhereFailsWithoutLooping)
{
    std::vector<uint8_t> bytes = Compress(Sample(9000));
    // The last four bytes of a zlib stream are its checksum, so a cut at size - 4 keeps all the
    // compressed data and must still fail.
    for (size_t keep : {size_t(0), size_t(1), size_t(2), bytes.size() / 2, bytes.size() - 4, bytes.size() - 1}) {
        String out;
        EXPECT_FALSE(InflateToString(bytes.data(), keep, out)) << keep;
    }
}

TEST(ZlibInflate, DamagedHeaderFails)
{
    std::vector<uint8_t> bytes = Compress("#define X 1\n");
    // The two header bytes, read as one big-endian number, must be a multiple of 31; flipping the
    // lowest bit shifts it by one.
    bytes[1] ^= 0x01; // the header check no longer holds
    String out;
    EXPECT_FALSE(InflateToString(bytes.data(), bytes.size(), out));
}

}
}
