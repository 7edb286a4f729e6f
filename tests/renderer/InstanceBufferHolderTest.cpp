// The renderer's instance-buffer holder ages its set alike when called and when the device
// tells it of a frame.

#include "renderer/InstanceBufferHolder.h"

#include "gl/MainContextFixture.h"
#include "gl/RecyclePools.h"

#include <algorithm>
#include <vector>

namespace hvn {
namespace {

class InstanceBufferHolderTest : public test::MainContextFixture {
protected:
    void TearDown() override
    {
        VertexBufferPool::DestroyInstance();
        MainContextFixture::TearDown();
    }
};

TEST_F(InstanceBufferHolderTest, TheFrameNoticeAndTheDirectCallAgeAlike)
{
    const std::vector<uint8_t> data(64, 3);
    auto holder = std::make_unique<InstanceBufferHolder>();
    std::vector<DeviceListener*> listeners = device->CopyListeners();
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(), static_cast<DeviceListener*>(holder.get())), 1);

    using Age = void (*)(RenderDevice&, InstanceBufferHolder&);
    const Age ways[] = {
        [](RenderDevice& notifier, InstanceBufferHolder&) { notifier.NotifyListeners(); },
        [](RenderDevice&, InstanceBufferHolder& aged) { aged.AgeBuffers(); },
    };
    for (Age age : ways) {
        ASSERT_TRUE(holder->Buffers().Append(64, data.data()));
        // Kept for six frames, handed back on the seventh; one appended later goes later.
        std::vector<size_t> counts;
        for (int frame = 1; frame <= 8; ++frame) {
            if (frame == 3) {
                ASSERT_TRUE(holder->Buffers().Append(64, data.data()));
            }
            age(*device, *holder);
            counts.push_back(holder->Buffers().Count());
        }
        EXPECT_EQ(counts, (std::vector<size_t> {1, 1, 2, 2, 2, 2, 1, 1}));
        for (int frame = 0; frame < 2; ++frame)
            age(*device, *holder);
        EXPECT_EQ(holder->Buffers().Count(), 0u);
    }

    DeviceListener* gone = holder.get();
    holder.reset();
    listeners = device->CopyListeners();
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(), gone), 0);
}

} // namespace
} // namespace hvn
