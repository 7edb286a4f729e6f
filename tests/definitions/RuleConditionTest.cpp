// Start-up rule conditions: reading, testing each kind, and writing back what was read.

#include "RecordBytes.h"

#include "core/PacketBuffer.h"
#include "definitions/RuleCondition.h"

#include <gtest/gtest.h>

#include <array>

using namespace hvn;
using namespace hvn::test;

namespace {

// The position is reported even when no condition results, so a test can see how far a refused
// read went. Callers pass temporary vectors that are gone before Test or Write runs, so a
// condition has to own what it read.
std::unique_ptr<RuleCondition> ReadBytes(const std::vector<uint8_t>& bytes, size_t* consumed = nullptr)
{
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    auto condition = RuleCondition::Read(in);
    if (consumed != nullptr)
        *consumed = size_t(in.Position());
    return condition;
}

// Gives the payload without the leading kind byte, which Write leaves out, and checks on the way
// that EncodedSize foretold the exact length.
std::vector<uint8_t> Written(const RuleCondition& condition)
{
    PacketBuffer out(16);
    condition.Write(out);
    EXPECT_EQ(out.Position(), condition.EncodedSize());
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Position());
}

TEST(RuleCondition, ReadAndWriteBack)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t kind;
        // Counts the payload alone: { 0, 0xFE, 3, 2, 4, 9 } has six bytes and size 5, and { 2, 0 }
        // has size 1 for its zero count.
        uint32_t size;
    };
    const Case cases[] = {
        { { 1, 5, 7 }, 1, 2 },
        { { 0, 0xFE, 3, 2, 4, 9 }, 0, 5 },
        { { 2, 3, 1, 2, 3 }, 2, 4 },
        { { 2, 0 }, 2, 1 },
    };
    for (const Case& c : cases) {
        auto condition = ReadBytes(c.bytes);
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->Kind(), c.kind);
        EXPECT_EQ(condition->EncodedSize(), c.size);
        EXPECT_EQ(Written(*condition), std::vector<uint8_t>(c.bytes.begin() + 1, c.bytes.end()));
    }
    size_t consumed = 0;
    // Kind 3 is unknown, so the read stops after the kind byte and leaves the other two untouched.
    EXPECT_EQ(ReadBytes({ 3, 1, 2 }, &consumed), nullptr);
    EXPECT_EQ(consumed, 1u);
    // A payload that runs past the bytes is no condition.
    EXPECT_EQ(ReadBytes({ 2, 5, 1 }), nullptr);
    // A pair needs two arguments and only one is there.
    EXPECT_EQ(ReadBytes({ 1, 5 }), nullptr);
}

TEST(RuleCondition, EachKindTestsItsOwnArguments)
{
    // Indexed by the flag numbers in the conditions: 0, 2, 3 and 5 are set, 1 and 4 are not, and
    // 40 lies outside.
    const std::array<uint8_t, 6> flagBytes = { 1, 0, 1, 1, 0, 1 };
    const RuleContext plain { flagBytes, false };
    const RuleContext remapped { flagBytes, true };
    const RuleSubject mode0 { 0, 10 };
    const RuleSubject mode2 { 2, 10 };
    const RuleSubject lowLevel { 2, 4 };
    const std::array<RuleEntry, 3> entries = { RuleEntry { 1, 0, 0, 2 }, RuleEntry { 5, 0, 0, 6 },
                                               RuleEntry { 5, 0, 0, 7 } };

    // Mode 0xFF asks for no particular mode, so it passes even without a subject. The next two ask
    // for mode 2, and their trailing lists, { 0, 2 } and { 1 }, name flags that must be set.
    auto anyMode = ReadBytes({ 0, 0xFF, 0, 0 });
    auto mode2Level5 = ReadBytes({ 0, 2, 5, 2, 0, 2 });
    auto mode2Flag1 = ReadBytes({ 0, 2, 0, 1, 1 });
    auto pair = ReadBytes({ 1, 5, 7 });
    auto flagsEmpty = ReadBytes({ 2, 0 });
    auto flagsSet = ReadBytes({ 2, 2, 3, 5 });
    auto flagPastTable = ReadBytes({ 2, 1, 40 });

    EXPECT_TRUE(anyMode->Test(nullptr, {}, 0, plain));
    EXPECT_FALSE(mode2Level5->Test(nullptr, {}, 0, plain));
    EXPECT_TRUE(mode2Level5->Test(&mode2, {}, 0, plain));
    EXPECT_FALSE(mode2Level5->Test(&mode0, {}, 0, plain));
    // The remap turns the subject's mode 0 into 2, and level 10 meets the minimum of 5.
    EXPECT_TRUE(mode2Level5->Test(&mode0, {}, 0, remapped));
    EXPECT_FALSE(mode2Level5->Test(&lowLevel, {}, 0, plain));
    EXPECT_FALSE(mode2Flag1->Test(&mode2, {}, 0, plain));

    // The pair 5, 7 matches the first and last field of one entry. The second entry has 5 but ends
    // in 6, so only the third matches, and a count of 2 stops before it.
    EXPECT_TRUE(pair->Test(nullptr, entries, 3, plain));
    EXPECT_FALSE(pair->Test(nullptr, entries, 2, plain));
    EXPECT_FALSE(pair->Test(nullptr, entries, 0, plain));
    // A count larger than the list reads no further than the list.
    EXPECT_TRUE(pair->Test(nullptr, entries, 1000, plain));

    EXPECT_TRUE(flagsEmpty->Test(nullptr, {}, 0, RuleContext {}));
    EXPECT_TRUE(flagsSet->Test(nullptr, {}, 0, plain));
    // An index outside the table counts as not set and is not read.
    EXPECT_FALSE(flagPastTable->Test(nullptr, {}, 0, plain));
}

// The mode condition against subjects around its two rules: with the remap bit, modes 0 and 3
// count as 2 and 5 (and only those two move); a subject at exactly the minimum level passes.
TEST(RuleCondition, ModeConditionRemapsAndMinimumLevel)
{
    const std::array<uint8_t, 2> flagBytes = { 1, 1 };
    struct Case {
        int8_t mode;
        // The rows with 255 show that the level is compared as unsigned: read as -1, it would let
        // level 254 pass.
        uint8_t minimumLevel;
        RuleSubject subject;
        bool remap;
        bool expected;
    };
    const Case cases[] = {
        { 5, 0, { 3, 1 }, true,  true  },
        { 5, 0, { 3, 1 }, false, false },
        { 3, 0, { 3, 1 }, false, true  },
        { 3, 0, { 3, 1 }, true,  false },
        { 5, 0, { 5, 1 }, true,  true  },
        { 2, 0, { 0, 1 }, true,  true  },
        { 0, 0, { 0, 1 }, true,  false },
        { 2, 0, { 2, 1 }, true,  true  },
        { 4, 0, { 4, 1 }, true,  true  },
        { 1, 0, { 1, 1 }, true,  true  },
        { 2, 5, { 2, 5 }, false, true  },
        { 2, 5, { 2, 4 }, false, false },
        { 2, 5, { 2, 6 }, false, true  },
        { 5, 7, { 3, 7 }, true,  true  },
        { 5, 7, { 3, 6 }, true,  false },
        { 2, 255, { 2, 255 }, false, true },
        { 2, 255, { 2, 254 }, false, false },
    };
    for (const Case& c : cases) {
        // The casts to int make the stream print numbers; eight-bit values would appear as
        // characters.
        SCOPED_TRACE(::testing::Message() << "condition mode " << int(c.mode) << " level " << int(c.minimumLevel)
                                          << ", subject mode " << c.subject.mode << " level " << c.subject.level
                                          << (c.remap ? ", remapped" : ""));
        // The last two bytes list one flag, index 0, which is set, so the flag part passes and the
        // outcome rests on mode and level alone.
        auto condition = ReadBytes({ 0, uint8_t(c.mode), c.minimumLevel, 1, 0 });
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->Test(&c.subject, {}, 0, RuleContext { flagBytes, c.remap }), c.expected);
    }
}

} // namespace
