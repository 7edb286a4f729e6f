// The use-on-component option action: the hook of the clicked component runs once with both
// components, and message 51 goes out whether or not a hook ran.

#include "ui/UseOnComponentAction.h"

#include "ManagerTestSupport.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "ui/MenuEntry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

std::vector<uint8_t> Body(int32_t clickedChild, int32_t clickedObject, int32_t selectedChild, int32_t selectedUid,
                          int32_t selectedObject, int32_t clickedUid)
{
    PacketBuffer body(64, ByteArray::Storage::Heap);
    UseOnComponent::WriteMessage(body, clickedChild, clickedObject, selectedChild, selectedUid, selectedObject,
                                 clickedUid);
    return std::vector<uint8_t>(body.Data(), body.Data() + body.Position());
}

TEST(UseOnComponentActionTest, MessageFieldsInTheirByteForms)
{
    // The 16-bit fields go high byte first with 128 added to the low byte: 5 becomes 00 85, and -1
    // becomes ff 7f because the sum wraps. The selected uid sends its low half first (33 44 11
    // 22), while the clicked uid is plain big-endian.
    EXPECT_EQ(Body(5, 0x1234, -1, 0x11223344, 0x00ff, 0x00070004),
              (std::vector<uint8_t> {0x00, 0x85, 0x12, 0xb4, 0xff, 0x7f, 0x33, 0x44, 0x11, 0x22, 0x00, 0x7f, 0x00,
                                     0x07, 0x00, 0x04}));
}

class UseOnComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Component 0 is the parent of 1 and 2. The tests select 1 through target mode and click
        // 2, whose uid goes into param3.
        kiln_test::BuildInterface(f.store, 5, {{0, -1, 0, 0, 100, 100}, {3, 0}, {3, 0}});
        option.param2 = -1;
        option.param3 = f.At(5, 2)->Uid();
        f.host.connection = MakeHeapShared<ServerConnection>();
    }

    void Perform() { UseOnComponent::Perform(f.manager, f.store, f.runner, f.host.connection.Get(), option); }

    kiln_test::ManagerFixture f;
    MenuEntry option;
};

TEST_F(UseOnComponentTest, OutsideTargetModeNothingHappens)
{
    kiln_test::GiveHook(f.At(5, 2), UseOnComponent::kTargetHook);
    Perform();
    EXPECT_TRUE(f.runner.runs.empty());
    EXPECT_EQ(f.host.connection->QueuedMessages(), 0u);
}

TEST_F(UseOnComponentTest, HookRunsOnceWithBothComponentsAndTheMessageFollows)
{
    kiln_test::GiveHook(f.At(5, 2), UseOnComponent::kTargetHook);
    f.manager.EnterTargetMode(f.At(5, 1), nullptr);
    // Taken after entering target mode, so the later comparison sees only what Perform itself
    // leaves in the list.
    const size_t queued = f.manager.MainList().Size();
    std::vector<ComponentPtr> seen;
    f.runner.onRun = [&](const HookRequest& r) {
        seen.push_back(r.component);
        seen.push_back(r.dragTarget);
    };
    Perform();
    ASSERT_EQ(f.runner.Scripts(), std::vector<int32_t>({kiln_test::ScriptOf(UseOnComponent::kTargetHook, 2)}));
    // The uid passes through uint32_t first, so a negative one would not be sign-extended into the
    // upper half of the 64-bit key.
    EXPECT_EQ(f.runner.runs[0].eventKey, uint64_t(uint32_t(f.At(5, 2)->Uid())));
    EXPECT_EQ(f.runner.limits[0], 500000u);
    EXPECT_EQ(seen, (std::vector<ComponentPtr> {f.At(5, 2), f.At(5, 1)}));
    // Nothing left for the interface tick to run a second time.
    EXPECT_EQ(f.manager.MainList().Size(), queued);
    EXPECT_EQ(f.host.connection->QueuedMessages(), 1u);
    EXPECT_TRUE(f.manager.TargetModeActive());
}

TEST_F(UseOnComponentTest, WithoutHookTheMessageStillGoesAndAGoneComponentSendsNothing)
{
    f.manager.EnterTargetMode(f.At(5, 1), nullptr);
    Perform();
    EXPECT_TRUE(f.runner.runs.empty());
    EXPECT_EQ(f.host.connection->QueuedMessages(), 1u);

    // A uid is the interface id shifted left by 16 with the component index below it; interface 5
    // has no component 40. The count is cumulative, so 1 means this second call queued nothing.
    option.param3 = 5 << 16 | 40;
    Perform();
    EXPECT_EQ(f.host.connection->QueuedMessages(), 1u);
}

} // namespace
