#include "core/Whirlpool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using hvn::Whirlpool;
using hvn::WhirlpoolState;

std::string ToHex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string Finish(WhirlpoolState& state)
{
    uint8_t digest[Whirlpool::DigestBytes];
    Whirlpool::Finalize(state, digest);
    return ToHex(digest, sizeof digest);
}

std::string DigestOf(const std::vector<uint8_t>& message)
{
    WhirlpoolState state {};
    Whirlpool::Add(message.data(), 8 * message.size(), state);
    return Finish(state);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Adds the message in pieces whose bit lengths are drawn at random (any length, not only whole
// bytes), so every alignment of the input against the buffer is exercised.
std::string DigestInBitPieces(const std::vector<uint8_t>& message, uint64_t totalBits, std::mt19937& random,
                              uint64_t maxPieceBits)
{
    WhirlpoolState state {};
    uint64_t done = 0;
    std::vector<uint8_t> piece;
    while (done < totalBits) {
        uint64_t bits = std::uniform_int_distribution<uint64_t>(0, maxPieceBits)(random);
        bits = std::min(bits, totalBits - done);
        // Copy the piece's bits so they start at the most significant bit of a fresh buffer.
        piece.assign((bits + 7) / 8 + 1, 0);
        for (uint64_t b = 0; b < bits; ++b) {
            const uint64_t source = done + b;
            if ((message[source / 8] >> (7 - source % 8)) & 1)
                piece[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        }
        // Bits past the count are set on purpose: they must be ignored.
        if (bits % 8 != 0)
            piece[bits / 8] |= static_cast<uint8_t>(0xFF >> (bits % 8));
        Whirlpool::Add(piece.data(), bits, state);
        done += bits;
    }
    return Finish(state);
}

TEST(WhirlpoolTest, MatchesTheStandardTestVectors)
{
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        { "",
          "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a7"
          "3e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3" },
        { "a",
          "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42"
          "d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a" },
        { "abc",
          "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c"
          "7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5" },
        { "message digest",
          "378c84a4126e2dc6e56dcc7458377aac838d00032230f53ce1f5700c0ffb4d3b"
          "8421557659ef55c106b4b52ac5a4aaa692ed920052838f3362e86dbd37a8903e" },
        { "abcdefghijklmnopqrstuvwxyz",
          "f1d754662636ffe92c82ebb9212a484a8d38631ead4238f5442ee13b8054e41b"
          "08bf2a9251c30b6a0b8aae86177ab4a6f68f673e7207865d5d9819a3dba4eb3b" },
        { "The quick brown fox jumps over the lazy dog",
          "b97de512e91e3828b40d2b0fdce9ceb3c4a71f9bea8d88e75c4fa854df36725f"
          "d2b52eb6544edcacd6f8beddfea403cb55ae31f03ad62a5ef54e42ee82c3fb35" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DigestOf(Bytes(c.message)), c.digest) << "message \"" << c.message << "\"";

    const std::vector<uint8_t> millionA(1'000'000, 'a');
    EXPECT_EQ(DigestOf(millionA),
              "0c99005beb57eff50a7cf005560ddf5d29057fd86b20bfd62deca0f1ccea4af5"
              "1fc15490eddc47af32bb2b66c34ff9ad8c6008ad677f77126953b226e4ed8b01");
}

// Every message is hashed by OpenSSL's Whirlpool in a child process and by ours, whole and in
// pieces of random lengths. The lengths include the last-block boundaries where the 256-bit
// length no longer fits beside the padding bit (31, 32, 33 bytes into a block).
TEST(WhirlpoolTest, AgreesWithOpenSslOnRandomMessages)
{
    std::mt19937 random(0x5EED1234);
    std::vector<size_t> lengths = { 0, 1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 64 * 1024 };
    std::uniform_int_distribution<size_t> anyLength(0, 100 * 1024);
    for (int i = 0; i < 25; ++i)
        lengths.push_back(anyLength(random));

    char pattern[] = "/tmp/kiln-whirlpool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;

    std::vector<std::vector<uint8_t>> messages;
    std::string command = "openssl dgst -whirlpool -provider legacy -provider default -r";
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::vector<uint8_t> message(lengths[i]);
        for (uint8_t& byte : message)
            byte = static_cast<uint8_t>(random());
        const std::filesystem::path file = folder / ("m" + std::to_string(i));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                                    static_cast<std::streamsize>(message.size()));
        command += " " + file.string();
        messages.push_back(std::move(message));
    }

    std::map<std::string, std::string> expected; // File name to digest.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        // "-r" prints "<hex digest> *<file name>".
        std::string text(line);
        const size_t space = text.find(" *");
        if (space == std::string::npos)
            continue;
        std::string name = text.substr(space + 2);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        expected[std::filesystem::path(name).filename().string()] = text.substr(0, space);
    }
    ASSERT_EQ(pclose(pipe), 0) << "openssl with the legacy provider must be able to hash Whirlpool";
    std::filesystem::remove_all(folder);
    ASSERT_EQ(expected.size(), messages.size());

    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string& reference = expected["m" + std::to_string(i)];
        ASSERT_EQ(reference.size(), 128u);
        EXPECT_EQ(DigestOf(messages[i]), reference) << "length " << lengths[i];

        // Byte-sized pieces, including empty ones.
        WhirlpoolState state {};
        size_t done = 0;
        while (done < messages[i].size()) {
            const size_t piece = std::min(messages[i].size() - done,
                                          std::uniform_int_distribution<size_t>(0, 3000)(random));
            Whirlpool::Add(messages[i].data() + done, 8 * piece, state);
            done += piece;
        }
        EXPECT_EQ(Finish(state), reference) << "length " << lengths[i] << " in byte pieces";

        EXPECT_EQ(DigestInBitPieces(messages[i], 8 * messages[i].size(), random, 1200), reference)
            << "length " << lengths[i] << " in bit pieces";
    }
}

// A message whose length is not a whole number of bytes must hash the same however it is cut:
// adding it bit by bit, in small odd pieces and in large pieces walks three different paths
// through the buffer.
TEST(WhirlpoolTest, PartialByteMessagesDoNotDependOnHowTheyAreCut)
{
    std::mt19937 random(77);
    for (uint64_t totalBits : { 1ull, 7ull, 255ull, 257ull, 505ull, 511ull, 513ull, 1023ull, 4101ull }) {
        std::vector<uint8_t> message((totalBits + 7) / 8);
        for (uint8_t& byte : message)
            byte = static_cast<uint8_t>(random());
        const std::string bitByBit = DigestInBitPieces(message, totalBits, random, 1);
        EXPECT_EQ(DigestInBitPieces(message, totalBits, random, 13), bitByBit) << totalBits << " bits";
        EXPECT_EQ(DigestInBitPieces(message, totalBits, random, 700), bitByBit) << totalBits << " bits";
        // One more or one fewer bit is a different message.
        EXPECT_NE(DigestInBitPieces(message, totalBits - 1, random, 64), bitByBit) << totalBits << " bits";
    }
}

// The high half of the length lives in bytes that a 64-bit counter would never reach; the carry
// must run through all 32 bytes.
TEST(WhirlpoolTest, BitLengthCarriesAcrossAllBytes)
{
    WhirlpoolState state {};
    for (int i = 0; i < 32; ++i)
        state.bitLength[i] = 0xFF;
    state.bitLength[0] = 0x00;
    const uint8_t byte = 0;
    Whirlpool::Add(&byte, 8, state);
    EXPECT_EQ(state.bitLength[0], 0x01);
    for (int i = 1; i < 31; ++i)
        EXPECT_EQ(state.bitLength[i], 0x00) << i;
    EXPECT_EQ(state.bitLength[31], 0x07);
}

} // namespace
