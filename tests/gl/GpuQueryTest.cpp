#include "gl/GpuQuery.h"

#include "gl/CommandList.h"
#include "gl/FramePipeline.h"
#include "gl/GpuQuerySet.h"
#include "gl/GpuRefList.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include "MainContextFixture.h"
#include "RecordingGl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Mesa's draw path keeps two small records that LeakSanitizer reports as lost at exit.
struct QueryLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    QueryLeakCheckPause() { __lsan_disable(); }
    ~QueryLeakCheckPause() { __lsan_enable(); }
#endif
};

// A square of `uSide` pixels in the lower left corner of a 64 x 64 viewport.
constexpr const char* kVertex = "#version 150\nuniform float uSide;\n"
                                "void main() {\n"
                                "vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                                "gl_Position = vec4(corner * (uSide / 32.0) - 1.0, 0.0, 1.0);\n}\n";
constexpr const char* kFragment = "#version 150\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";

class GpuQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 64;
        desc.height = 64;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        context = made.get();
        device->SetMainContext(std::move(made));
    }
    void TearDown() override
    {
        if (program)
            glDeleteProgram(program);
        if (vertexArray)
            glDeleteVertexArrays(1, &vertexArray);
        RenderDevice::DestroySingleton();
    }

    void PrepareSquares()
    {
        program = glCreateProgram();
        for (auto [kind, text] : {std::pair {GLenum(GL_VERTEX_SHADER), kVertex}, {GL_FRAGMENT_SHADER, kFragment}}) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        glGenVertexArrays(1, &vertexArray);
    }

    void DrawSquare(int side)
    {
        [[maybe_unused]] QueryLeakCheckPause pause;
        glBindVertexArray(vertexArray);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "uSide"), float(side));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glViewport(0, 0, 64, 64);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    GLuint program = 0;
    GLuint vertexArray = 0;
};

// Each read gives the query ended two pairs before the latest, and nothing before all four
// slots were used.
TEST_F(GpuQueryTest, SamplesPassedAreReadTwoPairsBackOnceTheRingIsFull)
{
    PrepareSquares();
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(1, GL_SAMPLES_PASSED);
    ASSERT_NE(query->Names()[0], 0u);
    struct Pair {
        int side;
        uint32_t read;
    };
    // Sides per begin/end pair and what a read gives right after it; until the ring is full no
    // result has been read, and afterwards the last one is kept for readers without GL.
    const Pair pairs[] = {{4, 0}, {16, 0}, {32, 0}, {8, 16 * 16}, {2, 32 * 32}, {2, 8 * 8}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.side);
        query->Begin();
        DrawSquare(pair.side);
        query->End();
        glFinish();
        EXPECT_EQ(query->ReadResult(), pair.read);
        EXPECT_EQ(query->ResultAvailable(), pair.read != 0);
        EXPECT_EQ(query->LastResult(), pair.read);
    }
    // A read with no query ended since keeps the last result. A read between a begin and its
    // end on the owner thread used to wait for ever for the lock the begin held.
    query->Begin();
    EXPECT_EQ(query->ReadResultCommand(), 8u * 8u);
    query->End();
    glUseProgram(0);
    // Names made again start without a result.
    query->ReleaseNames();
    EXPECT_FALSE(query->ResultAvailable());
}

TEST_F(GpuQueryTest, AQueryWithoutNamesIgnoresBeginAndEndAndNamesAreDeletedOnce)
{
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(1, GL_SAMPLES_PASSED);
    std::array<uint32_t, 4> names = query->Names();
    test::RecordingGl recording;
    uint32_t deletions = 0;
    GlFunctions counting = context->Gl();
    static uint32_t* deletionTarget = nullptr;
    deletionTarget = &deletions;
    counting.DeleteQueries = [](int32_t count, const uint32_t* deleted) {
        *deletionTarget += uint32_t(count);
        UncheckedGlFunctions().DeleteQueries(count, deleted);
    };
    GlFunctions saved = context->Gl();
    context->ReplaceGlFunctions(counting);
    query->ReleaseNames();
    query->ReleaseNames();
    context->ReplaceGlFunctions(saved);
    EXPECT_EQ(deletions, 4u);
    EXPECT_EQ(query->Kind(), GpuQuery::kKindNone);
    for (uint32_t name : names)
        EXPECT_FALSE(glIsQuery(name));
    // Without names begin and end issue nothing.
    recording.Clear();
    context->ReplaceGlFunctions(recording.Table());
    query->Begin();
    query->End();
    context->ReplaceGlFunctions(saved);
    EXPECT_TRUE(recording.Calls().empty());
}

std::atomic<uint32_t> g_deletedNames {0};
void CountingDeleteQueries(int32_t count, const uint32_t* names)
{
    g_deletedNames.fetch_add(uint32_t(count), std::memory_order_relaxed);
    UncheckedGlFunctions().DeleteQueries(count, names);
}

// A direct context runs a release handed over from another thread at once on that thread; the
// release takes the query's lock itself, so it must not be handed over under the lock.
TEST_F(GpuQueryTest, AReleaseFromAnotherThreadOfADirectContextRunsThereWithoutDeadlock)
{
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(1, GL_SAMPLES_PASSED);
    ASSERT_NE(query->Names()[0], 0u);
    std::array<uint32_t, 4> names = query->Names();
    GlFunctions saved = context->Gl();
    GlFunctions counting = saved;
    counting.DeleteQueries = &CountingDeleteQueries;
    context->ReplaceGlFunctions(counting);
    g_deletedNames = 0;
    std::thread worker([&] { query->ReleaseNames(); });
    worker.join();
    context->ReplaceGlFunctions(saved);
    EXPECT_EQ(g_deletedNames.load(), 4u);
    EXPECT_EQ(query->Kind(), GpuQuery::kKindNone);
    EXPECT_EQ(query->Names()[0], 0u);
    glDeleteQueries(4, names.data());
}

// Without a main context the names went with it: the query only loses them, and nothing reaches
// GL when a context exists again.
TEST_F(GpuQueryTest, WithoutAMainContextAReleaseOnlyForgetsTheNames)
{
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(2, GL_TIME_ELAPSED);
    ASSERT_NE(query->Names()[0], 0u);
    std::array<uint32_t, 4> names = query->Names();
    std::unique_ptr<RenderContext> taken = device->TakeMainContext();
    query->ReleaseNames();
    EXPECT_EQ(query->Kind(), GpuQuery::kKindNone);
    EXPECT_EQ(query->Target(), 0u);
    EXPECT_EQ(query->Names(), (std::array<uint32_t, 4> {}));
    device->SetMainContext(std::move(taken));
    test::RecordingGl recording;
    GlFunctions saved = context->Gl();
    context->ReplaceGlFunctions(recording.Table());
    query->ReleaseNames();
    query.Reset();
    context->ReplaceGlFunctions(saved);
    EXPECT_TRUE(recording.Calls().empty());
    glDeleteQueries(4, names.data());
}

// Phase 0 of a reset and a release drop the references and keep the storage; phase 1 keeps them.
TEST_F(GpuQueryTest, TheReferenceListDropsItsObjectsOnReleaseAndResetPhaseZero)
{
    struct Case {
        const char* event;
        int32_t phase;
        bool dropped;
    };
    const Case cases[] = {{"release", -1, true}, {"reset", 0, true}, {"reset", 1, false}};
    for (const Case& item : cases) {
        SCOPED_TRACE(testing::Message() << item.event << " " << item.phase);
        SharedPtr<GpuQuery> held = GpuQuery::CreateShared();
        {
            GpuRefList list;
            EXPECT_TRUE(list.IsRegistered());
            EXPECT_GE(list.Capacity(), GpuRefList::kReserved);
            for (size_t i = 0; i < GpuRefList::kReserved + 2; ++i)
                list.Add(held);
            EXPECT_EQ(held.UseCount(), int32_t(GpuRefList::kReserved + 3));
            size_t capacity = list.Capacity();
            if (item.phase < 0)
                list.ReleaseGLObjects();
            else
                list.OnDeviceReset(item.phase);
            EXPECT_EQ(list.Size(), item.dropped ? 0u : GpuRefList::kReserved + 2);
            EXPECT_EQ(list.Capacity(), capacity);
            EXPECT_EQ(held.UseCount(), item.dropped ? 1 : int32_t(GpuRefList::kReserved + 3));
        }
        EXPECT_EQ(held.UseCount(), 1);
    }
}

// A deferred main context on its render thread; the test thread records frames for it on a
// context of its own.
class RecordedQueryTest : public test::RecordedContextFixture {
protected:
    SharedPtr<GpuQuery> MadeQuery()
    {
        SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
        query->Create(1, GL_SAMPLES_PASSED);
        RunOneFrame();
        EXPECT_NE(query->Names()[0], 0u);
        // A generated name only becomes a query object once begun.
        std::array<uint32_t, 4> names = query->Names();
        EXPECT_TRUE(main->RunAndWait(
            [names](RenderContext&) {
                for (uint32_t name : names) {
                    glBeginQuery(GL_SAMPLES_PASSED, name);
                    glEndQuery(GL_SAMPLES_PASSED);
                }
            },
            false));
        EXPECT_EQ(LiveNames(names), 4);
        return query;
    }

    size_t RecordedCommands() { return main->Pipeline()->RecordingSlot().Commands().Size(); }

    // How many of the names are still queries, asked on the render thread.
    int LiveNames(const std::array<uint32_t, 4>& names)
    {
        int live = 0;
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                for (uint32_t name : names)
                    live += glIsQuery(name) ? 1 : 0;
            },
            false));
        return live;
    }

};

// Off the owner thread the release is one recorded command; the command holds the query, so
// the last outside reference may go before the frame runs.
TEST_F(RecordedQueryTest, AReleaseWhileRecordingIsOneCommandThatKeepsTheQueryAlive)
{
    SharedPtr<GpuQuery> query = MadeQuery();
    std::array<uint32_t, 4> names = query->Names();
    WeakPtr<GpuQuery> weak(query);
    ASSERT_TRUE(main->BeginFrame());
    size_t before = RecordedCommands();
    query->ReleaseNames();
    EXPECT_EQ(RecordedCommands(), before + 1);
    query.Reset();
    EXPECT_TRUE(weak.Lock());
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(LiveNames(names), 0);

    // A query without names records nothing.
    SharedPtr<GpuQuery> empty = GpuQuery::CreateShared();
    ASSERT_TRUE(main->BeginFrame());
    before = RecordedCommands();
    empty->ReleaseNames();
    EXPECT_EQ(RecordedCommands(), before);
    main->EndFrame({});
    main->FlushFrames();
}

// Dropping the last reference to a named query off the owner thread deletes its names after the
// query is gone, so the deletion must not reach into the query.
TEST_F(RecordedQueryTest, DisposingANamedQueryWhileRecordingDeletesItsNames)
{
    SharedPtr<GpuQuery> query = MadeQuery();
    std::array<uint32_t, 4> names = query->Names();
    ASSERT_TRUE(main->BeginFrame());
    query.Reset();
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(LiveNames(names), 0);
}

// A set deletes the names of every query it lists, also of one another holder keeps; that
// holder's later release finds none and records nothing.
TEST_F(RecordedQueryTest, DisposingASetReleasesEveryListedQuery)
{
    SharedPtr<GpuQuery> kept = MadeQuery();
    SharedPtr<GpuQuery> listedOnly = MadeQuery();
    std::array<uint32_t, 4> keptNames = kept->Names();
    std::array<uint32_t, 4> listedNames = listedOnly->Names();
    SharedPtr<GpuQuerySet> set = GpuQuerySet::CreateShared();
    EXPECT_EQ(set->value, 1);
    EXPECT_EQ(set->flag, 1);
    set->Queries().PushBack(kept);
    set->Queries().PushBack(listedOnly);
    WeakPtr<GpuQuery> weakListed(listedOnly);
    listedOnly.Reset();
    ASSERT_TRUE(main->BeginFrame());
    set.Reset();
    EXPECT_EQ(kept.UseCount(), 2);  // the test's and the recorded release's
    main->EndFrame({});
    main->FlushFrames();
    EXPECT_EQ(LiveNames(keptNames), 0);
    EXPECT_EQ(LiveNames(listedNames), 0);
    EXPECT_EQ(kept->Kind(), GpuQuery::kKindNone);
    ASSERT_TRUE(main->BeginFrame());
    size_t before = RecordedCommands();
    kept->ReleaseNames();
    kept.Reset();
    EXPECT_EQ(RecordedCommands(), before);
    main->EndFrame({});
    main->FlushFrames();
    RunOneFrame();
    EXPECT_FALSE(weakListed.Lock());
}

}
}
