/*
 * Checks how variables are stored, defaulted and changed, first in a plain domain and then in the
 * player domain, which queues changes. In the plain domain a read without an entry gives a default
 * chosen by domain, type and override flag, and bit fields edit part of an entry. In the player
 * domain a server value stays hidden until PopDueChange commits it, while a local set shows at
 * once and holds server values back for a time. Those tests share a fixture with a movable clock
 * and a set of loaded definitions.
 */
#include "vars/PlayerVarDomain.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include "core/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace hvn {
namespace {

// Builds a reference to a variable from plain numbers. The type registry is built before the
// lookup on each call, so a test using this does not depend on another having run first. An
// unknown domain would leave a null descriptor.
VarRef Var(int32_t id, int32_t typeId, uint32_t domain, bool defaultOverride = true, uint8_t lifetime = 0)
{
    VarTypeRegistry::Build();
    VarRef ref;
    ref.id = id;
    ref.type = VarTypeRegistry::FindById(typeId);
    ref.lifetime = lifetime;
    ref.defaultOverride = defaultOverride;
    ref.domain = VarDomainDescriptor::Find(domain);
    return ref;
}

TEST(VarDomainTest, DefaultsFollowEachDomainsRule)
{
    struct Case {
        uint32_t domain;
        int32_t typeId;
        bool overrideFlag;
        int32_t expected;
    };
    // The rows vary one input at a time: domain 0 with type 1 gives -1, but 0 once the override
    // flag is off or the type is 0. Domain 2 gives -1 for type 0 as well.
    const Case cases[] = {
        {0, 1, true, -1},  {0, 1, false, 0}, {0, 0, true, 0},  {1, 1, true, -1}, {2, 0, true, -1},
        {2, 1, true, -1},  {2, 0, false, 0}, {5, 1, true, 0},  {6, 0, true, 0},  {7, 1, true, 0},
        {9, 1, true, 0},   {0, 3, true, -1}, {2, 126, true, 0},
    };
    for (const Case& c : cases) {
        // A new domain per row keeps the size check below about this one read.
        VarDomain domain;
        TypedValue value = domain.GetValue(Var(5, c.typeId, c.domain, c.overrideFlag));
        ASSERT_TRUE(value.baseType == &kVarBaseTypeInt);
        EXPECT_EQ(IntOf(value), c.expected) << "domain " << c.domain << " type " << c.typeId;
        EXPECT_EQ(domain.Size(), 0u) << "a read creates nothing";
    }
    EXPECT_EQ(VarDomainDescriptor::Find(3), nullptr);
    ASSERT_NE(VarDomainDescriptor::Find(7), nullptr);
    EXPECT_EQ(VarDomainDescriptor::Find(7)->FlagB(), 0);
    EXPECT_EQ(VarDomainDescriptor::Find(1)->FlagA(), 0);
}

TEST(VarDomainTest, BitFieldsReplaceOnlyTheirBitsAndRejectValuesTooWide)
{
    struct Case {
        int32_t low;
        int32_t high;
        int32_t value;
        bool ok;
        uint32_t base;
    };
    const uint32_t start = 0xA5A5A5A5u;
    // Bits 4 to 7 hold at most 15. Storing 15 turns the low byte A5 into F5 and storing 0 turns it
    // into 05, while 16 is refused. Negative values are refused even for the full 32 bits. Bit 31
    // of the start value is already set, so storing 1 there changes nothing and storing 0 gives
    // 25A5A5A5.
    const Case cases[] = {
        {4, 7, 16, false, start},       {4, 7, 15, true, 0xA5A5A5F5u}, {4, 7, 0, true, 0xA5A5A505u},
        {4, 7, -1, false, start},       {0, 31, -1, false, start},     {0, 31, 0x7FFFFFFF, true, 0x7FFFFFFFu},
        {31, 31, 1, true, start | 0x80000000u}, {31, 31, 0, true, 0x25A5A5A5u}, {0, 0, 2, false, start},
    };
    for (const Case& c : cases) {
        VarDomain domain;
        VarBitRef bits {Var(9, 0, 5), c.low, c.high};
        domain.SetValue(bits.base, MakeIntValue(int32_t(start)));
        // Starts as the opposite of the expected result, so the check fails if SetBits leaves the
        // flag unwritten.
        bool ok = !c.ok;
        domain.SetBits(bits, c.value, ok);
        EXPECT_EQ(ok, c.ok) << c.low << ".." << c.high << " = " << c.value;
        EXPECT_EQ(uint32_t(IntOf(domain.GetValue(bits.base))), c.base) << c.low << ".." << c.high;
        if (c.ok) {
            EXPECT_EQ(domain.GetBits(bits), c.value);
        }
    }
}

// The change queue against a clock the test moves.
class PlayerVarDomainTest : public ::testing::Test {
protected:
    uint64_t now = 10000;
    std::set<int32_t> loaded {1, 2, 3, 4};
    // Both callbacks read the fixture's members when called, so a test can move the clock or load
    // a definition in the middle of a sequence.
    PlayerVarDomain domain {[this] { return now; }, [this](int32_t id) { return loaded.contains(id); }};

    int32_t Visible(int32_t id) { return IntOf(domain.GetValue(Var(id, 0, 0))); }
    // Pops changes until -1 reports that nothing is due, and returns their ids in order. It gives
    // up after 101 ids, so a queue that keeps returning the same change fails a comparison and
    // does not hang the test.
    std::vector<int32_t> Drain()
    {
        std::vector<int32_t> ids;
        for (int32_t id; (id = domain.PopDueChange()) != -1;) {
            ids.push_back(id);
            if (ids.size() > 100)
                break;
        }
        return ids;
    }
};

TEST_F(PlayerVarDomainTest, ServerValueWithoutEntryIsVisibleAtTheNextTick)
{
    domain.ReceiveServerValue(1, MakeIntValue(42));
    // The value has arrived but is not committed, so the read still gives the default, 0 for type
    // 0.
    EXPECT_EQ(Visible(1), 0);
    EXPECT_EQ(Drain(), std::vector<int32_t> {1});
    EXPECT_EQ(Visible(1), 42);
    EXPECT_EQ(domain.QueueSize(), 0u);
    EXPECT_EQ(domain.CachedIndex(), -1);
}

TEST_F(PlayerVarDomainTest, LocalSetHoldsBackAServerValueUntilTheRearmedHoldExpires)
{
    const uint64_t t = now;
    domain.SetValue(Var(1, 0, 0), MakeIntValue(5));
    EXPECT_EQ(Visible(1), 5);
    now = t + 100;
    domain.ReceiveServerValue(1, MakeIntValue(9));
    // The local set at t holds for 500, and the server value at t + 100 restarts that hold. So t +
    // 501, past the first hold, still shows 5, and so does t + 600; the commit comes one step
    // later.
    for (uint64_t at : {t + 100, t + 501, t + 600}) {
        now = at;
        EXPECT_TRUE(Drain().empty()) << at;
        EXPECT_EQ(Visible(1), 5) << at;
    }
    now = t + 601;
    EXPECT_EQ(Drain(), std::vector<int32_t> {1});
    EXPECT_EQ(Visible(1), 9);
}

TEST_F(PlayerVarDomainTest, SecondLocalSetRearmsTheOneHold)
{
    const uint64_t t = now;
    domain.SetValue(Var(2, 0, 0), MakeIntValue(1));
    now = t + 300;
    domain.SetValue(Var(2, 0, 0), MakeIntValue(2));
    EXPECT_EQ(domain.QueueSize(), 1u);
    // The second set at t + 300 moved the end of the hold to t + 800, and a hold ends strictly
    // after that time.
    now = t + 800;
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(domain.QueueSize(), 1u);
    now = t + 801;
    EXPECT_TRUE(Drain().empty()) << "an expired hold commits nothing";
    EXPECT_EQ(domain.QueueSize(), 0u);
    EXPECT_EQ(Visible(2), 2);
}

TEST_F(PlayerVarDomainTest, TwoServerValuesCommitTheLatestOnce)
{
    domain.ReceiveServerValue(3, MakeIntValue(1));
    // The second value replaces the pending one, so the id is reported once and 1 is never
    // visible.
    domain.ReceiveServerValue(3, MakeIntValue(2));
    EXPECT_EQ(Drain(), std::vector<int32_t> {3});
    EXPECT_EQ(Visible(3), 2);
}

TEST_F(PlayerVarDomainTest, EntryWaitsForItsDefinition)
{
    domain.ReceiveServerValue(7, MakeIntValue(70));
    // Id 7 is not in the loaded set, so the change is due but stays queued until the definition
    // appears.
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(domain.QueueSize(), 1u);
    loaded.insert(7);
    EXPECT_EQ(Drain(), std::vector<int32_t> {7});
    EXPECT_EQ(Visible(7), 70);
}

TEST_F(PlayerVarDomainTest, ThreeDueCommitsComeOnePerCall)
{
    for (int32_t id : {1, 2, 3})
        domain.ReceiveServerValue(id, MakeIntValue(id * 10));
    std::vector<int32_t> ids = Drain();
    // Sorted because the test does not rely on the order in which commits due at the same time
    // come out.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t> {1, 2, 3}));
    EXPECT_EQ(domain.PopDueChange(), -1);
}

TEST_F(PlayerVarDomainTest, LocalSetTurnsAQueuedServerCommitIntoAHold)
{
    const uint64_t t = now;
    domain.ReceiveServerValue(4, MakeIntValue(100));
    // Order decides here: a server value that arrives after a local set waits and is then
    // committed, but one already queued before the set is dropped when the hold runs out. So 100
    // does not appear, even at t + 501.
    domain.SetValue(Var(4, 0, 0), MakeIntValue(1));
    now = t + 501;
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Visible(4), 1);
    domain.ReceiveServerValue(4, MakeIntValue(200));
    EXPECT_EQ(Drain(), std::vector<int32_t> {4}) << "a later server value is committed";
    EXPECT_EQ(Visible(4), 200);
}

TEST_F(PlayerVarDomainTest, ClearForgetsEverything)
{
    domain.ReceiveServerValue(1, MakeIntValue(5));
    domain.SetValue(Var(2, 0, 0), MakeIntValue(6));
    domain.SetCachedIndex(3);
    domain.Clear();
    EXPECT_EQ(domain.QueueSize(), 0u);
    EXPECT_EQ(domain.CachedIndex(), -1);
    EXPECT_EQ(Visible(2), 0);
    // Reading with type 1 gives that type's default of -1, which shows the entry is gone and was
    // not just reset to 0.
    EXPECT_EQ(IntOf(domain.GetValue(Var(2, 1, 0))), -1);
    EXPECT_EQ(domain.PopDueChange(), -1);
}

TEST_F(PlayerVarDomainTest, ServerBitsReplaceTheFieldOfTheLastServerValue)
{
    VarBitRef bits;
    bits.base = Var(2, 0, 0);
    bits.lowBit = 3;
    bits.highBit = 5;
    domain.ReceiveServerValue(2, MakeIntValue(0xFF));
    EXPECT_EQ(Drain(), std::vector<int32_t> {2});
    // Bits 3 to 5 of FF are cleared, leaving C7, and 5 shifted up by 3 adds 28, giving EF.
    domain.SetServerBits(bits, 5);
    EXPECT_EQ(Drain(), std::vector<int32_t> {2});
    EXPECT_EQ(Visible(2), 0xEF);
    // A value wider than the field leaves the bits and still queues the variable.
    domain.ReceiveServerValue(2, MakeIntValue(0xFF));
    (void)Drain();
    domain.SetServerBits(bits, 8);
    EXPECT_EQ(domain.QueueSize(), 1u);
    EXPECT_EQ(Drain(), std::vector<int32_t> {2});
    EXPECT_EQ(Visible(2), 0xFF);
    // A variable never received starts from its default (-1 for this type in domain 0).
    bits.base = Var(3, 1, 0);
    domain.SetServerBits(bits, 0);
    EXPECT_EQ(Drain(), std::vector<int32_t> {3});
    // Starting from -1, clearing bits 3 to 5 leaves FFFFFFC7. Visible reads with type 0, whose
    // default is 0, so this result has to come from the committed entry.
    EXPECT_EQ(Visible(3), int32_t(0xFFFFFFC7));
}

} // namespace
} // namespace hvn
