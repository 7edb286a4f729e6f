// The pre-render queue: each request once per run in the order first added, and requests that
// go away or come back while the queue runs.
#include "renderer/passes/PreRenderQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace hvn {
namespace {

class NamedRequest final : public PreRenderRequest {
public:
    NamedRequest(std::string requestName, std::string& runLog)
        : name(std::move(requestName))
        , log(runLog)
    {
    }
    void RunPreRender() override
    {
        log += name;
        if (during)
            during();
    }
    std::string name;
    std::string& log;
    std::function<void()> during;
};

TEST(PreRenderQueueTest, EachRequestRunsOnceInTheOrderItWasFirstAdded)
{
    std::string log;
    NamedRequest a("a", log);
    NamedRequest b("b", log);
    PreRenderQueue queue;
    for (PreRenderRequest* request : {static_cast<PreRenderRequest*>(&b), static_cast<PreRenderRequest*>(&a),
                                      static_cast<PreRenderRequest*>(&b), static_cast<PreRenderRequest*>(nullptr)})
        queue.Add(request);
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_TRUE(a.IsQueued());
    queue.Run();
    EXPECT_EQ(log, "ba");
    EXPECT_FALSE(a.IsQueued());
    queue.Run();
    EXPECT_EQ(log, "ba");
}

TEST(PreRenderQueueTest, RequestsChangedWhileTheQueueRuns)
{
    std::string log;
    auto gone = std::make_unique<NamedRequest>("g", log);
    NamedRequest first("f", log);
    NamedRequest again("r", log);
    PreRenderQueue queue;
    // The first request destroys one that waits for its turn, and the third adds itself again.
    first.during = [&] { gone.reset(); };
    again.during = [&] { queue.Add(&again); };
    queue.Add(&first);
    queue.Add(gone.get());
    queue.Add(&again);
    queue.Run();
    EXPECT_EQ(log, "fr");
    EXPECT_EQ(queue.Size(), 1u);
    again.during = nullptr;
    queue.Run();
    EXPECT_EQ(log, "frr");

    // One queue's request is not taken by another, and a destroyed queue forgets its requests.
    auto other = std::make_unique<PreRenderQueue>();
    other->Add(&first);
    queue.Add(&first);
    EXPECT_EQ(queue.Size(), 0u);
    queue.Remove(&first);
    EXPECT_TRUE(first.IsQueued());
    other.reset();
    EXPECT_FALSE(first.IsQueued());
}

} // namespace
} // namespace hvn
