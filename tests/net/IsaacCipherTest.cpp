/*
 * Checks the IsaacCipher word stream against reference vectors and the published output, and that
 * looking ahead leaves the stream alone. A vector record holds four seed words followed by 600
 * outputs, and SeedOf turns the first four into a seed. Words come in blocks of 256, so runs of
 * 520 and 600 words cross two refills.
 */
#include "net/IsaacCipher.h"

#include "ProtocolVectors.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

// The caller must pass at least four fields; the ones after them are ignored.
IsaacSeed SeedOf(const std::vector<std::string>& fields)
{
    IsaacSeed seed;
    for (int i = 0; i < 4; ++i)
        seed.words[i] = kiln_test::Word(fields[size_t(i)]);
    return seed;
}

} // namespace

TEST(IsaacCipherTest, MatchesTheIndependentGeneratorAcrossRefills)
{
    auto records = kiln_test::ReadVectors("isaac.txt", "isaac");
    // ReadVectors gives an empty list if the file cannot be opened, and the loop below would then
    // pass without comparing a word.
    ASSERT_GE(records.size(), 5u);
    for (const auto& fields : records) {
        ASSERT_EQ(fields.size(), 4u + 600u);
        IsaacCipher cipher(SeedOf(fields));
        for (size_t i = 0; i < 600; ++i)
            ASSERT_EQ(cipher.Next(), kiln_test::Word(fields[4 + i])) << "seed " << fields[0] << " word " << i;
    }
}

TEST(IsaacCipherTest, ReproducesThePublishedReferenceOutput)
{
    // The generator's published output for an all-zero seed starts with these words; they are the
    // block after the one that Init generates, read in index order.
    const uint32_t published[8] = { 0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                    0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a };
    IsaacCipher cipher(IsaacSeed {});
    for (int i = 0; i < 256; ++i)
        (void)cipher.Next();
    uint32_t block[256];
    // Next hands out a block from index 255 down to 0, so filling backwards restores the published
    // order.
    for (int i = 255; i >= 0; --i)
        block[i] = cipher.Next();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], published[i]) << i;
}

TEST(IsaacCipherTest, IncomingSeedAddsFiftyToEachWordAndGivesTheReferenceStream)
{
    auto records = kiln_test::ReadVectors("isaac.txt", "isaac");
    IsaacSeed base { { 1, 2, 3, 4 } };
    IsaacSeed incoming = IsaacCipher::IncomingSeed(base);
    EXPECT_EQ(incoming.words[0], 51u);
    EXPECT_EQ(incoming.words[3], 54u);
    // The addition wraps at 32 bits: 0xFFFFFFFF + 50 gives 49.
    IsaacSeed wrap { { 0xFFFFFFFF, 0, 0, 0 } };
    EXPECT_EQ(IsaacCipher::IncomingSeed(wrap).words[0], 49u);

    bool found = false;
    for (const auto& fields : records) {
        IsaacSeed seed = SeedOf(fields);
        // Looks for the record whose seed is base plus 50; found fails the test if the vectors
        // lack it.
        if (seed.words[0] != 51 || seed.words[1] != 52)
            continue;
        found = true;
        IsaacCipher cipher(incoming);
        EXPECT_EQ(cipher.Next(), kiln_test::Word(fields[4]));
        IsaacCipher outgoing(base);
        EXPECT_NE(outgoing.Next(), kiln_test::Word(fields[4]));
    }
    EXPECT_TRUE(found);
}

TEST(IsaacCipherTest, PeekShowsTheNextWordWithoutTakingItAlsoAcrossARefill)
{
    IsaacCipher reference(IsaacSeed { { 9, 8, 7, 6 } });
    std::vector<uint32_t> words;
    for (int i = 0; i < 520; ++i)
        words.push_back(reference.Next());

    IsaacCipher cipher(IsaacSeed { { 9, 8, 7, 6 } });
    // At 256 and 512 the block is used up, so a peek there has to show the first word of the next
    // block, and the Next after it must not skip that word.
    for (size_t i = 0; i < 520; ++i) {
        // Peek at every block boundary and around it, twice in a row at some.
        if (i % 256 == 0 || i % 256 == 255 || i % 256 == 1) {
            EXPECT_EQ(cipher.Peek(), words[i]) << i;
            EXPECT_EQ(cipher.Peek(), words[i]) << i;
        }
        ASSERT_EQ(cipher.Next(), words[i]) << i;
    }
}
