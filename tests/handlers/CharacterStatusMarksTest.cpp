// The marks and bars of the update blocks reaching the character's overhead status.

#include "handlers/CharacterStatusMarks.h"

#include "core/HeapShared.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/OverheadStatus.h"

#include <gtest/gtest.h>

#include <map>

using namespace hvn;

namespace {

// Definitions kept in maps, where an id without an entry gives null. Mark type 3 and bars 7 and 8
// are the known ones, so bar 9 can serve as an unknown id.
class Definitions final : public OverheadDefinitions {
public:
    Definitions()
    {
        limits = {2, 2, 2};
        markTypes[3] = {100, -1};
        // Bar 8 ranks above bar 7, so it goes after it.
        barTypes[7] = MakeHeapShared<OverheadBarType>(OverheadBarType {7, 0});
        barTypes[8] = MakeHeapShared<OverheadBarType>(OverheadBarType {8, 1});
    }
    OverheadLimits Limits() const override { return limits; }
    const OverheadMarkType* FindMarkType(int32_t type) const override
    {
        auto it = markTypes.find(type);
        return it == markTypes.end() ? nullptr : &it->second;
    }
    SharedPtr<OverheadBarType> FindBarType(int32_t id) const override
    {
        auto it = barTypes.find(id);
        return it == barTypes.end() ? SharedPtr<OverheadBarType>() : it->second;
    }

    OverheadLimits limits;
    std::map<int32_t, OverheadMarkType> markTypes;
    std::map<int32_t, SharedPtr<OverheadBarType>> barTypes;
};

// The sink asks for the definitions through a lambda on each use, so a test can switch them off by
// setting `current` to null. The lambda captures `this` and `current` points at a member, so a
// fixture must stay where it was made.
struct MarksFixture {
    Definitions definitions;
    const OverheadDefinitions* current = &definitions;
    CharacterStatusMarks sink {[this] { return current; }};
    SharedPtr<NonPlayerCharacter> character = NonPlayerCharacter::Create(5);
};

TEST(CharacterStatusMarks, TheFirstMarkMakesTheStatusFromTheDefinitionsAndLaterOnesGoInIt)
{
    MarksFixture f;
    ASSERT_FALSE(f.character->marks);
    f.sink.AddMark(*f.character, 3, 40, -1, -1, 1000, 2);
    ASSERT_TRUE(f.character->marks);
    const OverheadStatus* status = f.character->marks.get();
    // Two entries exist after one mark, which is the mark limit of 2 from the definitions.
    ASSERT_EQ(status->Marks().size(), 2u);
    EXPECT_EQ(status->Marks()[0].type, 3);
    EXPECT_EQ(status->Marks()[0].value, 40);
    // Its type lasts 100 after the delay.
    EXPECT_EQ(status->Marks()[0].endTime, 1102);

    f.sink.AddMark(*f.character, 3, 41, 5, 6, 1001, 0);
    // The same address shows that the second mark went into the existing status and did not
    // replace it.
    EXPECT_EQ(f.character->marks.get(), status);
    EXPECT_EQ(status->Marks()[1].value, 41);
    EXPECT_EQ(status->Marks()[1].secondType, 5);
    EXPECT_EQ(status->Marks()[1].secondValue, 6);
}

TEST(CharacterStatusMarks, BarsAreSetWithTheirStartAndValuesAndRemovedById)
{
    MarksFixture f;
    f.sink.SetBar(*f.character, 7, 1002, 50, 60, 3);
    f.sink.SetBar(*f.character, 8, 1005, 10, 10, 0);
    // No definition for bar 9: dropped by the status.
    f.sink.SetBar(*f.character, 9, 1005, 1, 1, 0);
    ASSERT_TRUE(f.character->marks);
    OverheadStatus& status = *f.character->marks;
    // FindBar returns the bar's position in the list, or -1 when there is none.
    ASSERT_EQ(status.FindBar(7), 0);
    ASSERT_EQ(status.FindBar(8), 1);
    EXPECT_EQ(status.FindBar(9), -1);
    const BarUpdate* update = status.Bars()[0].First();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->time, 1002u);
    EXPECT_EQ(update->firstValue, 50);
    EXPECT_EQ(update->secondValue, 60);
    EXPECT_EQ(update->span, 3);

    // An id no bar has removes nothing; the id, not the slot, names the bar.
    f.sink.RemoveBar(*f.character, 1);
    // The 1 just removed is the position of bar 8 and no bar's id, so both bars must still be
    // there.
    EXPECT_EQ(status.FindBar(7), 0);
    f.sink.RemoveBar(*f.character, 8);
    EXPECT_EQ(status.FindBar(8), -1);
    // With bar 8 gone, bar 7 still stands at position 0.
    EXPECT_EQ(status.FindBar(7), 0);
    f.sink.RemoveBar(*f.character, 7);
    EXPECT_EQ(status.FindBar(7), -1);
}

TEST(CharacterStatusMarks, WithoutDefinitionsOrAStatusNothingIsMade)
{
    MarksFixture f;
    f.current = nullptr;
    f.sink.AddMark(*f.character, 3, 40, -1, -1, 1000, 2);
    f.sink.SetBar(*f.character, 7, 1002, 50, 60, 3);
    // With no definitions there are no limits to build a status from, so both calls leave the
    // character without one.
    EXPECT_FALSE(f.character->marks);
    // A removal never makes a status, even with definitions.
    f.current = &f.definitions;
    f.sink.RemoveBar(*f.character, 7);
    EXPECT_FALSE(f.character->marks);
}

} // namespace
