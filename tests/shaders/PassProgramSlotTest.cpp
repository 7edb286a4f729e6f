#include "shaders/PassStateTable.h"

#include "ProgramCacheSupport.h"
#include "gl/WorkerContexts.h"
#include "core/ThreadPool.h"
#include "gl/RenderContext.h"
#include "shaders/ShaderProgramCache.h"

#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace hvn {
namespace {

using test::Effects;
using test::RecordingBinder;
using test::SmallProgramTexts;

constexpr uint8_t kParallelNeverBlock = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;

// What the driver answers for GL_COMPLETION_STATUS_KHR, on every context of the parallel tests.
std::atomic<int32_t> g_completionStatus {1};

void ScriptedGetProgramiv(uint32_t program, uint32_t name, int32_t* values)
{
    if (name == 0x91B1) {
        *values = g_completionStatus.load(std::memory_order_seq_cst);
        return;
    }
    glGetProgramiv(program, name, values);
}

void InstallCompletionScript(RenderContext& context)
{
    GlFunctions scripted = context.Gl();
    scripted.GetProgramiv = &ScriptedGetProgramiv;
    context.ReplaceGlFunctions(scripted);
}

class PassProgramSlotTest : public test::ProgramCacheFixture {
protected:
    void Prepare(PassProgramSlot& slot, ShaderProgramCache& on, uint32_t kind = 3, uint8_t flags = 0)
    {
        slot.Prepare(&binder, on, kind, layout, 4, flags);
    }

    SmallProgramTexts texts;
    RecordingBinder binder;
    ShaderProgramCache cache {std::ref(texts)};
};

TEST_F(PassProgramSlotTest, AnUnchangedSlotAsksNoCacheAndBindsItsBlocksOnce)
{
    PassProgramSlot slot;
    EXPECT_EQ(slot.ProgramId(), 0u);
    EXPECT_FALSE(slot.ReadyToDraw(false));
    slot.allowed = Effects({0, 12, 70, 105});
    slot.ComputeActive(Effects({12, 70, 71}));
    Prepare(slot, cache);
    ASSERT_NE(slot.entry, nullptr);
    EXPECT_EQ(slot.entry->tag, 4);
    EXPECT_EQ(slot.ProgramId(), uint16_t(slot.entry->serial));
    EXPECT_TRUE(slot.ReadyToDraw(true));
    // The cache bound the blocks of a program made on this thread; the slot binds nothing more.
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {12, 70}));

    // Another cache would make a new entry if it were asked.
    SmallProgramTexts otherTexts;
    ShaderProgramCache other {std::ref(otherTexts)};
    CachedProgram* held = slot.entry;
    for (int frame = 0; frame < 5; ++frame) {
        slot.ComputeActive(Effects({12, 70, 71}));
        Prepare(slot, other);
    }
    EXPECT_EQ(otherTexts.calls, 0);
    EXPECT_EQ(other.EntryCount(), 0u);
    EXPECT_EQ(slot.entry, held);
    EXPECT_EQ(binder.calls.size(), 2u);
}

TEST_F(PassProgramSlotTest, SwitchingAnEffectOffPreparesOnlySlotsWhoseActiveSetChanges)
{
    PassStateTable table;
    table[3].allowed = Effects({20, 22});
    table[4].allowed = Effects({0, 21});
    const ShaderEffectSet all = Effects({0, 20, 21, 22});
    for (size_t pass : {3u, 4u}) {
        table[pass].ComputeActive(all);
        Prepare(table[pass], cache, 3);
    }
    CachedProgram* third = table[3].entry;
    CachedProgram* fourth = table[4].entry;
    const int calls = texts.calls;

    // Effect 0 changes the texts: the fourth slot gets another program, the third keeps its own.
    const ShaderEffectSet without0 = Effects({20, 21, 22});
    for (size_t pass : {3u, 4u}) {
        table[pass].ComputeActive(without0);
        Prepare(table[pass], cache, 3);
    }
    EXPECT_EQ(table[3].entry, third);
    EXPECT_NE(table[4].entry, fourth);
    EXPECT_EQ(table[4].preparedFor, Effects({21}));
    EXPECT_EQ(texts.calls, calls + 1);
    EXPECT_TRUE(table[4].ReadyToDraw(false));

    // Emptying lets the programs go and zeroes every set.
    table.Clear();
    EXPECT_EQ(table[3].entry, nullptr);
    EXPECT_TRUE(table[3].allowed.IsEmpty());
    EXPECT_FALSE(table[4].program);
}

TEST_F(PassProgramSlotTest, AFailedProgramNeverDrawsAndIsNotAskedForAgain)
{
    PassProgramSlot slot;
    slot.allowed = Effects({1});
    slot.ComputeActive(Effects({1}));
    for (int frame = 0; frame < 3; ++frame) {
        Prepare(slot, cache, SmallProgramTexts::kBrokenKind);
        ASSERT_NE(slot.entry, nullptr);
        EXPECT_EQ(slot.entry->program.ProgramState(), ShaderProgram::kFailed);
        EXPECT_FALSE(slot.ReadyToDraw(true));
    }
    EXPECT_EQ(texts.calls, 1);
    EXPECT_TRUE(binder.calls.empty());
}

TEST_F(PassProgramSlotTest, AKindWithoutTextsLeavesTheSlotEmpty)
{
    PassProgramSlot slot;
    Prepare(slot, cache, 30);
    EXPECT_EQ(slot.entry, nullptr);
    EXPECT_EQ(slot.ProgramId(), 0u);
    EXPECT_FALSE(slot.ReadyToDraw(false));
}

// Pool workers with contexts of their own, a device that creates programs on them and compiles in
// parallel, and a driver whose link completion status the test decides.
class ParallelSlotTest : public PassProgramSlotTest {
protected:
    void SetUp() override
    {
        PassProgramSlotTest::SetUp();
        if (HasFatalFailure())
            return;
        DeviceCapabilities caps = device->Caps();
        caps.threadedContexts[2] = true;
        caps.parallelShaderCompile = true;
        device->SetCaps(caps);
        g_completionStatus = 0;
        InstallCompletionScript(*context);
        ASSERT_TRUE(workers.Start([](RenderContext& workerContext) { InstallCompletionScript(workerContext); }));
    }

    void TearDown() override
    {
        workers.Stop();
        PassProgramSlotTest::TearDown();
    }

    // Polls until the program reaches `state`; bounded.
    static bool WaitForState(const ShaderProgram& program, uint8_t state)
    {
        for (int i = 0; i < 60000; ++i) {
            if (program.ProgramState() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    test::WorkerContexts workers;
};

TEST_F(ParallelSlotTest, APendingLinkIsFinishedOnAWorkerAndTheSlotDrawsTheFrameAfterBinding)
{
    PassProgramSlot slot;
    slot.allowed = Effects({0, 9});
    slot.ComputeActive(Effects({0, 9}));
    Prepare(slot, cache, 3, kParallelNeverBlock);
    ASSERT_NE(slot.entry, nullptr);
    ShaderProgram& program = slot.entry->program;
    EXPECT_EQ(slot.entry->flags, kParallelNeverBlock);
    ASSERT_TRUE(WaitForState(program, ShaderProgram::kLinkPending));
    // While the driver says the link is running, frames poll without blocking and draw nothing.
    for (int frame = 0; frame < 3; ++frame) {
        Prepare(slot, cache, 3, kParallelNeverBlock);
        EXPECT_EQ(program.ProgramState(), ShaderProgram::kLinkPending);
        EXPECT_FALSE(slot.ReadyToDraw(false));
    }
    EXPECT_TRUE(binder.calls.empty());

    // The next frame's preparation sees the completed link and hands the finish to a worker
    // without waiting for it.
    g_completionStatus = 1;
    Prepare(slot, cache, 3, kParallelNeverBlock);
    const uint8_t afterPoll = program.ProgramState();
    EXPECT_TRUE(afterPoll == ShaderProgram::kFinishing || afterPoll == ShaderProgram::kReady) << int(afterPoll);
    ASSERT_TRUE(WaitForState(program, ShaderProgram::kReady));
    // Bound by the first preparation that finds the program ready, once.
    bool ready = false;
    for (int frame = 0; frame < 3; ++frame) {
        Prepare(slot, cache, 3, kParallelNeverBlock);
        ready = ready || slot.ReadyToDraw(false);
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {0, 9}));
}

TEST_F(ParallelSlotTest, AFailedParallelProgramDrawsNothingFrameAfterFrame)
{
    PassProgramSlot slot;
    slot.allowed = Effects({2});
    slot.ComputeActive(Effects({2}));
    Prepare(slot, cache, SmallProgramTexts::kBrokenKind, kParallelNeverBlock);
    ASSERT_NE(slot.entry, nullptr);
    ASSERT_TRUE(WaitForState(slot.entry->program, ShaderProgram::kFailed));
    for (int frame = 0; frame < 4; ++frame) {
        auto prepared = std::async(std::launch::async, [&] {
            Prepare(slot, cache, SmallProgramTexts::kBrokenKind, kParallelNeverBlock);
            return slot.ReadyToDraw(true);
        });
        ASSERT_EQ(prepared.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(prepared.get());
    }
    EXPECT_TRUE(binder.calls.empty());
}

TEST_F(ParallelSlotTest, AFinishingJobDroppedByAStoppingPoolLeavesTheProgramUndrawn)
{
    PassProgramSlot slot;
    slot.allowed = Effects({0});
    slot.ComputeActive(Effects({0}));
    Prepare(slot, cache, 3, kParallelNeverBlock);
    ASSERT_NE(slot.entry, nullptr);
    ShaderProgram& program = slot.entry->program;
    ASSERT_TRUE(WaitForState(program, ShaderProgram::kLinkPending));

    workers.Stop();
    ThreadPool::Instance().Shutdown();
    g_completionStatus = 1;
    // Preparing polls the completed link on this thread and queues the finishing job on the
    // stopped pool, which drops it; waiting for the program must still end.
    std::vector<bool> draws;
    for (int frame = 0; frame < 3; ++frame) {
        Prepare(slot, cache, 3, kParallelNeverBlock);
        auto waited = std::async(std::launch::async, [&slot] { return slot.ReadyToDraw(true); });
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        draws.push_back(waited.get());
    }
    EXPECT_EQ(draws, (std::vector<bool> {false, false, false}));
    EXPECT_EQ(program.ProgramState(), ShaderProgram::kFinishing);
    EXPECT_TRUE(binder.calls.empty());
    // Nothing can finish it now: let it go before the next test gets a new pool.
    slot.Clear();
    cache.SaveAndClear(0.0f);
    ThreadPool::DestroySingleton();
}

} // namespace
} // namespace hvn
