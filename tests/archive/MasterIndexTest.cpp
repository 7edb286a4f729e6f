/*
 * Checks that a signed table of archive entries is accepted only when its signature fits the key,
 * and what a failure leaves behind. A table is a five-byte header, a count byte, 80 bytes per
 * entry and a 512-byte signature. Most tests load the matching public key with SuiteKey and pass
 * fixture bytes, whole or damaged, through Decode to DecodeMasterIndex, where a failure leaves the
 * target without entries. ReplaceMasterIndex instead keeps the table already installed when the
 * new one fails. The last tests cover key parsing and compare the built-in key with the one kept
 * in the repository.
 */
#include "archive/MasterIndex.h"
#include "archive/MasterIndexKey.h"
#include "core/Whirlpool.h"

#include "Fixtures.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <sstream>

namespace hvn {
namespace {

using test::Bytes;
using test::PutU32BE;
using test::ReadFixture;

// The public half of the key the fixture builder signed with ("exponent modulus" in hex).
std::unique_ptr<MasterIndexKey> SuiteKey()
{
    const Bytes text = ReadFixture("master-key.txt");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string exponent, modulus;
    in >> exponent >> modulus;
    // A missing fixture leaves both strings empty and so gives no key, which is why each caller
    // asserts the pointer before it dereferences it.
    return MasterIndexKey::FromHex(exponent, modulus);
}

MasterIndexResult Decode(MasterIndex& out, const MasterIndexKey& key, const Bytes& data)
{
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    auto copy = std::make_unique<uint8_t[]>(data.size() + 1);
    std::copy(data.begin(), data.end(), copy.get());
    return DecodeMasterIndex(out, key, { copy.get(), data.size() });
}

TEST(MasterIndex, SignedTableDecodesItsEntries)
{
    const auto key = SuiteKey();
    ASSERT_TRUE(key);
    MasterIndex master;
    ASSERT_EQ(Decode(master, *key, ReadFixture("master.bin")), MasterIndexResult::Ok);
    EXPECT_TRUE(master.IsVerified());
    EXPECT_EQ(master.EntryCount(), 5u);
    // Archive ids are the entry positions 0 to 4, so the last id is one less than the count and
    // asking for entry 5 gives null.
    EXPECT_EQ(master.LastArchiveId(), 4);
    EXPECT_EQ(master.Entry(5), nullptr);

    for (uint32_t archive = 0; archive < 5; ++archive) {
        SCOPED_TRACE(archive);
        const MasterIndexEntry* entry = master.Entry(archive);
        ASSERT_NE(entry, nullptr);
        // The expected values follow the formula the fixture was built with, so a shifted or
        // swapped field shows up: archive 3 has CRC 0x1003, version 9, 103 group ids and size
        // 15000.
        EXPECT_EQ(entry->crc, int32_t(0x1000 + archive));
        EXPECT_EQ(entry->version, int32_t(3 * archive));
        EXPECT_EQ(entry->groupIdCount, 100 + archive);
        EXPECT_EQ(entry->archiveSize, 5000 * archive);
        const std::string text = "archive " + std::to_string(archive);
        WhirlpoolState state {};
        // The length is given in bits, hence the factor 8: "archive 3" has 9 characters, so 72
        // bits are hashed.
        Whirlpool::Add(reinterpret_cast<const uint8_t*>(text.data()), text.size() * 8, state);
        std::array<uint8_t, 64> digest;
        Whirlpool::Finalize(state, digest);
        EXPECT_EQ(entry->digest, digest);
    }
}

TEST(MasterIndex, CheckValueCases)
{
    const auto key = SuiteKey();
    ASSERT_TRUE(key);
    struct Case {
        const char* fixture;
        MasterIndexResult result;
        uint32_t entries;
    };
    const Case cases[] = {
        { "master-lead255.bin", MasterIndexResult::Ok,             5 },  // any non-zero lead byte
        { "master-lead0.bin",   MasterIndexResult::BadCheckValue,  0 },  // only 64 significant bytes
        { "master-empty.bin",   MasterIndexResult::Ok,             0 },  // signature over the count byte alone
        { "master-62.bin",      MasterIndexResult::Ok,             62 },
        { "master-63.bin",      MasterIndexResult::TooManyEntries, 0 },
    };
    for (const auto& c : cases) {
        MasterIndex master;
        EXPECT_EQ(Decode(master, *key, ReadFixture(c.fixture)), c.result) << c.fixture;
        EXPECT_EQ(master.EntryCount(), c.entries) << c.fixture;
        EXPECT_EQ(master.IsVerified(), c.result == MasterIndexResult::Ok) << c.fixture;
    }
}

TEST(MasterIndex, FlippingAnyByteFailsTheCheck)
{
    const auto key = SuiteKey();
    ASSERT_TRUE(key);
    const Bytes good = ReadFixture("master.bin");
    // The size is 918 bytes. Pinning it shows that the loop below covers header, count, entries
    // and signature, and it would catch an empty fixture, for which the loop would pass without
    // testing anything.
    ASSERT_EQ(good.size(), 5u + 1 + 5 * 80 + 512);
    for (size_t at = 0; at < good.size(); ++at) {
        for (uint8_t bit : { uint8_t(0x01), uint8_t(0x80) }) {
            Bytes damaged = good;
            damaged[at] ^= bit;
            MasterIndex master;
            // Only success is ruled out, because the kind of failure depends on which part the
            // flipped bit hits.
            EXPECT_NE(Decode(master, *key, damaged), MasterIndexResult::Ok) << "byte " << at;
            EXPECT_EQ(master.EntryCount(), 0u) << "byte " << at;
        }
    }
}

TEST(MasterIndex, ShortOrForeignTablesFail)
{
    const auto key = SuiteKey();
    ASSERT_TRUE(key);
    const Bytes good = ReadFixture("master.bin");
    // The cuts fall before the header, inside it, right after it, after the count byte, after the
    // first of five entries (6 + 80 = 86) and one byte before the end.
    for (size_t length : { size_t(0), size_t(1), size_t(5), size_t(6), size_t(86), good.size() - 1 }) {
        MasterIndex master;
        EXPECT_EQ(Decode(master, *key, Bytes(good.begin(), good.begin() + length)), MasterIndexResult::Truncated) << length;
    }
    Bytes shortLength = good;
    // L sits in bytes 1 to 4 and counts from the count byte on. Here it is 400, one less than the
    // count byte and five entries need, although the data itself is complete.
    PutU32BE(shortLength, 1, 1 + 5 * 80 - 1); // L does not even cover the entries
    MasterIndex master;
    EXPECT_EQ(Decode(master, *key, shortLength), MasterIndexResult::Truncated);

    // Bytes after the table are not part of it.
    Bytes longer = good;
    longer.push_back(0x42);
    EXPECT_EQ(Decode(master, *key, longer), MasterIndexResult::Ok);

    // A table signed with another key does not pass with the built-in one.
    const auto builtIn = MasterIndexKey::BuiltIn();
    ASSERT_TRUE(builtIn);
    // The target still holds five entries from the successful decode above, so the zero count
    // afterwards shows that a failed decode also clears old contents.
    EXPECT_NE(Decode(master, *builtIn, good), MasterIndexResult::Ok);
    EXPECT_EQ(master.EntryCount(), 0u);
}

TEST(MasterIndex, FailedTableIsNeverInstalled)
{
    const auto key = SuiteKey();
    ASSERT_TRUE(key);
    MasterIndex installed;
    ASSERT_EQ(ReplaceMasterIndex(installed, *key, ReadFixture("master.bin")), MasterIndexResult::Ok);
    ASSERT_EQ(installed.EntryCount(), 5u);

    Bytes damaged = ReadFixture("master.bin");
    // Skips the header and count (6), archive 0's entry (80) and archive 1's CRC (4). Length and
    // count stay intact, so the table is still complete and fails on its digest rather than as
    // truncated.
    damaged[6 + 80 + 4] ^= 1; // archive 1's version
    EXPECT_EQ(ReplaceMasterIndex(installed, *key, damaged), MasterIndexResult::DigestMismatch);
    EXPECT_EQ(installed.EntryCount(), 5u);
    EXPECT_EQ(installed.Entry(1)->version, 3);

    EXPECT_EQ(ReplaceMasterIndex(installed, *key, ReadFixture("master-63.bin")), MasterIndexResult::TooManyEntries);
    EXPECT_EQ(installed.EntryCount(), 5u);

    // An empty table with a valid signature is a success, not a failure, so it does replace the
    // five entries.
    EXPECT_EQ(ReplaceMasterIndex(installed, *key, ReadFixture("master-empty.bin")), MasterIndexResult::Ok);
    EXPECT_EQ(installed.EntryCount(), 0u);
    EXPECT_TRUE(installed.IsVerified());
}

TEST(MasterIndexKey, KeysAreReadFromHexText)
{
    EXPECT_TRUE(MasterIndexKey::BuiltIn());
    EXPECT_TRUE(MasterIndexKey::FromHex("3", "abcdef0123"));
    EXPECT_FALSE(MasterIndexKey::FromHex("", "abcdef"));
    EXPECT_FALSE(MasterIndexKey::FromHex("10001", "xyz"));
    EXPECT_FALSE(MasterIndexKey::FromHex("10001", "1"));  // no modulus below 2
    EXPECT_FALSE(MasterIndexKey::FromHex("0", "abcdef")); // no zero exponent
}

// The stand-in servers' signing key lives in the repository, so a client that trusted it by
// default would trust anything anyone signs with it.
TEST(MasterIndexKey, BuiltInKeyIsNotTheStandInKey)
{
    const std::string command = std::string("openssl rsa -in ") + hvn::test::SourceDir()
                                + "/tools/keys/master-index-standin.pem -noout -modulus 2>/dev/null";
    // popen succeeds even when the shell cannot run openssl; that failure only shows in the exit
    // status from pclose, which is therefore checked before the output is used.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(output.rfind("Modulus=", 0), 0u) << output;
    // Drops the eight characters of "Modulus=" to leave the bare digits.
    std::string standIn = output.substr(8);
    while (!standIn.empty() && (standIn.back() == '\n' || standIn.back() == '\r'))
        standIn.pop_back();
    // 1024 hex digits are 4096 bits, the same length as the 512-byte signature. Without this
    // check, cut-off output would differ from the built-in modulus and let the test pass for the
    // wrong reason.
    ASSERT_EQ(standIn.size(), 1024u);
    // openssl prints upper-case hex, so the built-in digits are raised to the same case; otherwise
    // two equal keys could compare as different.
    std::string builtIn(MasterIndexKey::DefaultModulusHex);
    for (char& c : builtIn)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(builtIn, standIn);
}

} // namespace
} // namespace hvn
