// The server's variables on a character, replaced in place message after message, and the icon
// record a definition change drops and the next override takes back.

#include "core/Allocator.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/NonPlayerCharacterServerState.h"
#include "scene/OverheadIconRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Builds a text entry. The integer rides along so that two entries under one key can be told
// apart, as "first"/1 and "second"/2 are for key 11.
CharacterVariable ServerStateVariable(uint16_t key, const char* text, int64_t integer = 0)
{
    CharacterVariable v;
    v.key = key;
    v.type = CharacterVariable::Type::Text;
    v.text = text;
    v.integer = integer;
    return v;
}

// Writes the entries in stored order, so comparing two dumps checks the order as well as keys,
// texts and integers; the type is left out. Key 2 with "two" and 0 gives "2=two/0 ".
std::string ServerStateDump(const NonPlayerCharacterServerState& state)
{
    std::string out;
    for (const CharacterVariable& v : state.variables)
        out += std::to_string(v.key) + "=" + v.text.CStr() + "/" + std::to_string(v.integer) + " ";
    return out;
}

TEST(NonPlayerCharacterServerStateTest, ReplacingLeavesWhatClearingAndStoringEachLeaves)
{
    // Lists in turn over one state: unsorted keys, a key twice (the later wins), fewer and more
    // entries than before, and an empty list.
    const std::vector<std::vector<CharacterVariable>> lists = {
        {ServerStateVariable(12, "c"), ServerStateVariable(10, "a"), ServerStateVariable(11, "b")},
        {ServerStateVariable(11, "first", 1), ServerStateVariable(3, "low"), ServerStateVariable(11, "second", 2)},
        {ServerStateVariable(40, "a longer text than before"), ServerStateVariable(1, "one"),
         ServerStateVariable(20, "twenty"), ServerStateVariable(30, "thirty")},
        {},
        {ServerStateVariable(5, "five")},
    };
    // Both states live across all the lists, so each replacement starts from the previous list's
    // entries. Anything left over, say from the four entries when the empty list follows, would
    // show in the dump.
    NonPlayerCharacterServerState replaced;
    NonPlayerCharacterServerState reference;
    for (size_t i = 0; i < lists.size(); ++i) {
        replaced.ReplaceVariables(lists[i]);
        reference.variables.clear();
        for (const CharacterVariable& v : lists[i])
            reference.StoreVariable(v);
        EXPECT_EQ(ServerStateDump(replaced), ServerStateDump(reference)) << "list " << i;
    }
}

TEST(NonPlayerCharacterServerStateTest, TheSameListAgainReusesTheTextBuffers)
{
    const std::vector<CharacterVariable> list = {ServerStateVariable(7, "seven"), ServerStateVariable(2, "two"),
                                                 ServerStateVariable(9, "nine")};
    NonPlayerCharacterServerState state;
    state.ReplaceVariables(list);
    // Built before the count is read, so its own text cannot add to the allocations measured
    // below.
    const CharacterVariable merged = ServerStateVariable(9, "changed");
    state.StoreVariable(merged);
    // Read only after one full round. By then key 9 has held both "nine" and the longer "changed",
    // so the second round needs no bigger buffer.
    const uint64_t before = SystemAllocator::AllocationCount();
    state.ReplaceVariables(list);
    state.StoreVariable(merged);
    EXPECT_EQ(SystemAllocator::AllocationCount(), before);
    // Entries come out by ascending key, although the list gave 7, 2, 9.
    EXPECT_EQ(ServerStateDump(state), "2=two/0 7=seven/0 9=changed/0 ");
}

TEST(NonPlayerCharacterServerStateTest, ADroppedIconOverrideComesBackClearedForTheNextOne)
{
    SharedPtr<NonPlayerCharacter> c = NonPlayerCharacter::Create(1);
    c->iconOverride = c->TakeIconRecord();
    // Kept only to compare addresses later; the character goes on owning the record.
    const OverheadIconRecord* record = c->iconOverride.get();
    // Values other than the cleared ones, so the checks after the second take can tell a reset
    // record from an untouched one.
    c->iconOverride->spriteIds[3] = 44;
    c->iconOverride->frameIndices[3] = 2;
    c->iconOverride->fillHoles = true;
    c->SetDefinitionId(9);
    EXPECT_EQ(c->iconOverride, nullptr);
    c->iconOverride = c->TakeIconRecord();
    EXPECT_EQ(c->iconOverride.get(), record);
    EXPECT_EQ(c->iconOverride->spriteIds[3], -1);
    EXPECT_EQ(c->iconOverride->frameIndices[3], -1);
    EXPECT_FALSE(c->iconOverride->fillHoles);
    // With the kept record in use, the next one is new.
    std::unique_ptr<OverheadIconRecord> another = c->TakeIconRecord();
    ASSERT_NE(another, nullptr);
    // Both records are alive here, so different addresses prove they are separate objects.
    EXPECT_NE(another.get(), record);
    EXPECT_EQ(another->spriteIds[0], -1);
}

} // namespace
} // namespace hvn
