/*
 * Checks how vertex attributes are hashed, how a set of them is packed into streams, and how sets
 * are registered under their hash. Descriptors go into VertexAttributeSet::Assign, which works out
 * offsets, strides and a set hash, and the registry uses that hash as its key. ReferenceHash and
 * the table of literal values give expected hashes that do not depend on the code under test, so a
 * change to the hash definition fails here.
 */
#include "gl/VertexAttributeSet.h"

#include "gl/VertexLayoutRegistry.h"

#include <gtest/gtest.h>

#include <array>

namespace hvn {
namespace {

// Init has already computed the hash when the stream is written, so a descriptor made here carries
// the hash for stream 0 whichever stream it is placed in.
VertexAttributeDesc AttributeSetDesc(const char* name, uint32_t format, uint32_t usage, uint32_t usageIndex = 0, uint32_t stream = 0)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, usageIndex);
    desc.stream = stream;
    return desc;
}

// The hash of one attribute, written out step by step from its definition.
uint32_t ReferenceHash(const char* name, uint32_t format, uint32_t normalised, uint32_t usage, uint32_t usageIndex)
{
    // Unsigned arithmetic wraps at 32 bits, which the expected values rely on.
    auto combine = [](uint32_t s, uint32_t v) { return s ^ (v + 0x9e3779b9u + (s << 6) + (s >> 2)); };
    uint32_t n = 0;
    for (const char* c = name; *c; ++c)
        n = combine(n, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c))));
    // The seed 0x9e3779b9 is combine(0, 0), the value for stream 0. The name is hashed on its own
    // first and goes in as one number; the four fields follow in a fixed order, and swapping two
    // of them would change the result.
    uint32_t s = combine(0x9e3779b9u, n);
    for (uint32_t v : {format, normalised, usage, usageIndex})
        s = combine(s, v);
    return s;
}

TEST(VertexAttributeDesc, HashFollowsNameAndEveryField)
{
    // An empty name hashes to 0, and folding that into the seed 0x9e3779b9 gives 0xcd94bfde. The
    // four further folds are the format, the normalised flag, the usage and the usage index, each
    // zero here.
    EXPECT_EQ(AttributeSetDesc("", 0, 0).hash, CombineHash(CombineHash(CombineHash(CombineHash(0xcd94bfdeu, 0), 0), 0), 0));
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t usage;
        uint32_t usageIndex;
    };
    // A byte above 0x7F is widened with its sign, as the name's bytes are signed.
    const std::array<Case, 4> cases {{
        {"aPos", 2, 0, 0},
        {"aTexCoord3", 1, 5, 3},
        {"aCascadeIndex", 17, 14, 0},
        {"a\xC3\xA9", 3, 10, 0},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(AttributeSetDesc(test.name, test.format, test.usage, test.usageIndex).hash,
                  ReferenceHash(test.name, test.format, 0, test.usage, test.usageIndex));
    }
    EXPECT_EQ(AttributeSetDesc("aTexCoord", 1, 5, 0).hash, AttributeSetDesc("aTexCoord", 1, 5, 0).hash);
    EXPECT_NE(AttributeSetDesc("aTexCoord", 1, 5, 0).hash, AttributeSetDesc("aTexCoord", 1, 5, 1).hash);
    // 0x43 and 0x29 are 0xC3 and 0xA9 without their top bit, so the names differ in nothing but
    // the bits that decide the sign.
    EXPECT_NE(AttributeSetDesc("a\xC3\xA9", 3, 10, 0).hash, AttributeSetDesc("a\x43\x29", 3, 10, 0).hash);
}

// The stream seeds the hash. Expected values come from a separate python3 computation of the
// same combine over 32-bit unsigned arithmetic.
TEST(VertexAttributeDesc, StreamSeedsTheHash)
{
    struct Case {
        uint32_t stream;
        const char* name;
        uint32_t format;
        uint8_t normalised;
        uint32_t usage;
        uint32_t usageIndex;
        uint32_t hash;
    };
    // For stream 1 the seed is 0x9e3779ba, one more than for stream 0. The second and fourth rows
    // differ in the stream alone, so their different hashes show its effect.
    const std::array<Case, 4> cases {{
        {1, "",            0, 0, 0,  0, 0x80d4c5dau},
        {1, "\x80",        3, 1, 5,  2, 0xb57f1287u},
        {1, "aPos\xff",    2, 0, 10, 1, 0xed51b437u},
        {0, "\x80",        3, 1, 5,  2, 0xf40912bbu},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stream);
        SCOPED_TRACE(test.name);
        VertexAttributeDesc desc;
        desc.Init(test.stream, test.name, test.format, test.normalised, test.usage, test.usageIndex);
        EXPECT_EQ(desc.hash, test.hash);
        EXPECT_EQ(desc.stream, test.stream);
        EXPECT_EQ(desc.name, test.name);
        EXPECT_EQ(desc.normalised, test.normalised);
    }
}

TEST(VertexAttributeSet, PacksEachStreamInOrder)
{
    // The cascade mesh: three floats, a 16-bit index and a 16-bit pad that is never fed; and a
    // second stream of colours.
    const std::array<VertexAttributeDesc, 4> descs {
        AttributeSetDesc("aPos", 2, 0), AttributeSetDesc("aCascadeIndex", 17, 14), AttributeSetDesc("aDummy0", 17, VertexAttributeDesc::kUsageNotFed),
        AttributeSetDesc("aColour", 3, 10, 0, 1)};
    VertexAttributeSet set;
    // Stream 0 packs 12 + 2 + 2 bytes, giving offsets 0, 12 and 14 and a stride of 16. The pad is
    // not fed but still takes its place. The colour starts again at offset 0 in stream 1, with
    // four floats making 16 bytes.
    set.Assign(descs.data(), 4);
    EXPECT_EQ(set.Count(), 4);
    EXPECT_EQ(set.StreamCount(), 2);
    EXPECT_EQ(set.Stride(0), 16u);
    EXPECT_EQ(set.Stride(1), 16u);
    // A stream without attributes has stride 0, so asking for one past the last is allowed.
    EXPECT_EQ(set.Stride(2), 0u);
    const std::array<uint32_t, 4> offsets {0, 12, 14, 0};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(set.Offset(i), offsets[size_t(i)]) << i;

    // A separate object with the same descriptors must compare equal, so the comparison cannot
    // rest on addresses.
    VertexAttributeSet same;
    same.Assign(descs.data(), 4);
    EXPECT_EQ(same.Hash(), set.Hash());
    EXPECT_TRUE(VertexAttributeSet::Equal(&set, &same));
    VertexAttributeSet fewer;
    fewer.Assign(descs.data(), 3);
    EXPECT_NE(fewer.Hash(), set.Hash());
    EXPECT_FALSE(VertexAttributeSet::Equal(&set, &fewer));
    // Two null sets are equal, and a null set differs from a real one.
    EXPECT_TRUE(VertexAttributeSet::Equal(nullptr, nullptr));
    EXPECT_FALSE(VertexAttributeSet::Equal(&set, nullptr));

    set.Clear();
    EXPECT_EQ(set.Hash(), 0u);
    EXPECT_EQ(set.StreamCount(), 0);
}

TEST(VertexAttributeSet, ThreeAttributesTakeTheirOffsetsAndStridesStreamByStream)
{
    struct Case {
        std::array<uint32_t, 3> streams;
        std::array<uint32_t, 3> offsets;
        int32_t streamCount;
        // The second stride is 0 where stream 1 is unused. In the last row stream 1 holds 8 + 4
        // bytes, so its stride is 12 and the weight sits at offset 8.
        std::array<uint32_t, 2> strides;
    };
    // Formats of 12, 8 and 4 bytes: three floats, two floats, one float.
    const Case cases[] = {
        {{0, 0, 0}, {0, 12, 20}, 1, {24, 0}},
        {{0, 0, 1}, {0, 12, 0}, 2, {20, 4}},
        {{0, 1, 1}, {0, 0, 8}, 2, {12, 12}},
    };
    for (const Case& c : cases) {
        const std::array<VertexAttributeDesc, 3> descs {AttributeSetDesc("aPos", 2, 0, 0, c.streams[0]),
                                                        AttributeSetDesc("aTexCoord", 1, 5, 0, c.streams[1]),
                                                        AttributeSetDesc("aWeight", 0, 6, 0, c.streams[2])};
        VertexAttributeSet set;
        set.Assign(descs.data(), 3);
        EXPECT_EQ(set.StreamCount(), c.streamCount) << c.streams[2];
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(set.Offset(i), c.offsets[size_t(i)]) << i;
        EXPECT_EQ(set.Stride(0), c.strides[0]);
        EXPECT_EQ(set.Stride(1), c.strides[1]);
    }
}

// Both sets have the same descriptors and so the same hash. The registry hands back the address of
// the registered set, not a copy, so that set has to stay alive while it is registered.
TEST(VertexLayoutRegistry, FirstRegistrationStaysAndUnregisteringDropsTheHash)
{
    const std::array<VertexAttributeDesc, 2> descs {AttributeSetDesc("aPos", 2, 0), AttributeSetDesc("aTexCoord", 1, 5)};
    VertexAttributeSet a;
    a.Assign(descs.data(), 2);
    VertexAttributeSet b;
    b.Assign(descs.data(), 2);
    VertexLayoutRegistry registry;
    registry.Register(a);
    registry.Register(b);
    EXPECT_EQ(registry.Find(a.Hash()), &a);
    // Removal goes by hash: unregistering b takes out the entry that points to a. Unregistering a
    // afterwards finds nothing and does no harm.
    registry.Unregister(b);
    EXPECT_EQ(registry.Find(a.Hash()), nullptr);
    EXPECT_TRUE(registry.Entries().empty());
    registry.Unregister(a);
    EXPECT_TRUE(registry.Entries().empty());
}

TEST(VertexLayoutRegistry, InsertsKeepTheHashesAscending)
{
    VertexLayoutRegistry registry;
    const std::array<uint32_t, 6> hashes {90, 70, 50, 80, 10, 70};
    // The index passed in is just a suggestion. The end is wrong for 70 after 90, yet the entry
    // still lands in order, and the second 70 adds no entry.
    for (uint32_t hash : hashes)
        registry.InsertAt(registry.Entries().size(), VertexLayoutRegistry::Entry {hash, nullptr});
    EXPECT_EQ(registry.InsertAt(0, VertexLayoutRegistry::Entry {5, nullptr}), 0u);
    // 80 is already present, so the index of the existing entry comes back: 4 in 5, 10, 50, 70,
    // 80, 90.
    EXPECT_EQ(registry.InsertAt(0, VertexLayoutRegistry::Entry {80, nullptr}), 4u);
    std::vector<uint32_t> order;
    for (const VertexLayoutRegistry::Entry& entry : registry.Entries())
        order.push_back(entry.hash);
    EXPECT_EQ(order, (std::vector<uint32_t> {5, 10, 50, 70, 80, 90}));
}

}
}
