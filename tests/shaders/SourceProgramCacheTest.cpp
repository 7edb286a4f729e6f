/*
 * Checks a cache that hands out shared programs by their vertex and fragment texts. The fixture
 * creates the cache before each test and destroys it afterwards; the tests ask for programs with
 * GetOrCreate, give them back with Release and use Size to see which entries remain. Handles are
 * compared by address to tell a shared program from a new one. The later tests take a program
 * through both steps of a device reset and let several threads race for the same texts.
 */
#include "shaders/SourceProgramCache.h"

#include "ProgramCacheSupport.h"
#include "gl/ShaderProgram.h"
#include "core/HeapShared.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace hvn {
namespace {

using test::kCollidingGreen;
using test::kCollidingRed;
using test::kQuadVertex;

constexpr const char* kWhite = "#version 140\nout vec4 fragColour;\nvoid main() { fragColour = vec4(1.0); }\n";
// The undeclared name makes the fragment stage fail to compile.
constexpr const char* kBroken = "#version 140\nout vec4 fragColour;\nvoid main() { fragColour = nothing; }\n";

// The base fixture is set up first and torn down last, so the cache lives wholly within its
// lifetime.
class SourceProgramCacheTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        cache = &SourceProgramCache::Create();
    }
    void TearDown() override
    {
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    // Not owned: it points at the instance Create returned and is invalid once Destroy has run.
    SourceProgramCache* cache = nullptr;
};

TEST_F(SourceProgramCacheTest, EqualTextsShareOneProgramWithTheQuadAttributes)
{
    SharedPtr<ShaderProgram> first = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ProgramState(), ShaderProgram::kReady);
    ASSERT_EQ(first->Attributes().Count(), 2);
    EXPECT_STREQ(first->Attributes().Attribute(0).name, "aPos");
    EXPECT_STREQ(first->Attributes().Attribute(1).name, "aTexCoord");
    EXPECT_EQ(cache->GetOrCreate(kQuadVertex.c_str(), kWhite).Get(), first.Get());
    EXPECT_EQ(cache->Size(), 1u);
    // Texts of one hash are two programs.
    SharedPtr<ShaderProgram> red = cache->GetOrCreate(kQuadVertex.c_str(), kCollidingRed.c_str());
    // Both colliding programs are held here, so the differing addresses prove two live objects,
    // and the source check proves that green did not get red's text.
    SharedPtr<ShaderProgram> green = cache->GetOrCreate(kQuadVertex.c_str(), kCollidingGreen.c_str());
    EXPECT_NE(red.Get(), green.Get());
    EXPECT_EQ(std::string(green->FragmentSource().CStr()), kCollidingGreen);
    EXPECT_EQ(cache->GetOrCreate(kQuadVertex.c_str(), kCollidingGreen.c_str()).Get(), green.Get());
    EXPECT_EQ(cache->Size(), 3u);
    // Giving one of them back finds it among the entries of its key.
    cache->Release(green);
    EXPECT_FALSE(green);
    // The test held the only outside handle to green, so its entry goes and the count falls from 3
    // to 2; red must still be found.
    EXPECT_EQ(cache->Size(), 2u);
    EXPECT_EQ(cache->GetOrCreate(kQuadVertex.c_str(), kCollidingRed.c_str()).Get(), red.Get());
}

TEST_F(SourceProgramCacheTest, AFailedCreationLeavesTheCallerItsProgramAndNoEntry)
{
    SharedPtr<ShaderProgram> broken = cache->GetOrCreate(kQuadVertex.c_str(), kBroken);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->ProgramState(), ShaderProgram::kFailed);
    EXPECT_EQ(cache->Size(), 0u);
    SharedPtr<ShaderProgram> again = cache->GetOrCreate(kQuadVertex.c_str(), kBroken);
    // The first failed program is still held, so its address cannot have been reused: a different
    // pointer means a second attempt was made.
    EXPECT_NE(again.Get(), broken.Get());
    // The cache does not know a failed program: its holder keeps it.
    cache->Release(broken);
    EXPECT_TRUE(broken);
}

TEST_F(SourceProgramCacheTest, ReleaseKeepsAProgramAnotherHolderUsesAndRemovesItWithTheLast)
{
    SharedPtr<ShaderProgram> first = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
    SharedPtr<ShaderProgram> second = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
    cache->Release(first);
    EXPECT_FALSE(first);
    // The entry stays because second still holds the program, though the caller's own handle was
    // emptied.
    EXPECT_EQ(cache->Size(), 1u);
    EXPECT_EQ(second->ProgramState(), ShaderProgram::kReady);
    cache->Release(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(cache->Size(), 0u);
    SharedPtr<ShaderProgram> fresh = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
    EXPECT_EQ(cache->Size(), 1u);
    // Releasing an empty handle or a program the cache never made changes nothing.
    SharedPtr<ShaderProgram> empty;
    cache->Release(empty);
    SharedPtr<ShaderProgram> outsider = MakeHeapShared<ShaderProgram>("outsider");
    cache->Release(outsider);
    EXPECT_TRUE(outsider);
    EXPECT_EQ(cache->Size(), 1u);
}

TEST_F(SourceProgramCacheTest, ADeviceResetDestroysAndBuildsEveryProgramAgain)
{
    SharedPtr<ShaderProgram> program = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
    // Step 0 drops the GL program and step 1 builds it again inside the same object, so handles
    // taken before the reset stay usable.
    cache->OnDeviceReset(0);
    EXPECT_EQ(program->Name(), 0u);
    EXPECT_EQ(program->ProgramState(), ShaderProgram::kEmpty);
    cache->OnDeviceReset(1);
    EXPECT_EQ(program->ProgramState(), ShaderProgram::kReady);
    EXPECT_NE(program->Name(), 0u);
}

TEST_F(SourceProgramCacheTest, FourThreadsAskingAtOnceGetOneProgram)
{
    constexpr int kThreads = 4;
    std::mutex mutex;
    std::condition_variable ready;
    int waiting = 0;
    bool go = false;
    std::array<SharedPtr<ShaderProgram>, kThreads> results;
    // Each thread writes only its own slot here and in results, and the main thread reads them
    // after the joins, so neither array needs the mutex.
    std::array<bool, kThreads> contextMade {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            // Whichever thread creates the program compiles it on its own context.
            RenderContextDesc desc;
            desc.width = 4;
            desc.height = 4;
            desc.offscreen = true;
            std::string failure;
            std::unique_ptr<RenderContext> own = RenderContext::Create(desc, failure);
            contextMade[size_t(i)] = own != nullptr;
            {
                std::unique_lock lock(mutex);
                ++waiting;
                // Workers and the main thread wait on the same condition variable, so waking just
                // one could miss the main thread.
                ready.notify_all();
                // Bounded: a thread that never arrives fails the test instead of hanging it.
                ready.wait_for(lock, std::chrono::seconds(60), [&] { return go; });
            }
            if (own)
                results[size_t(i)] = cache->GetOrCreate(kQuadVertex.c_str(), kWhite);
            // Compilation is waited for while this thread's context still exists; it is destroyed
            // just below.
            if (own && results[size_t(i)])
                results[size_t(i)]->WaitCompiled();
            own.reset();
            RenderDevice::SetCurrentThreadContext(nullptr);
        });
    }
    {
        std::unique_lock lock(mutex);
        // An expectation, not an assertion: returning here would destroy joinable threads, which
        // ends the process, and would leave go unset.
        EXPECT_TRUE(ready.wait_for(lock, std::chrono::seconds(60), [&] { return waiting == kThreads; }));
        go = true;
    }
    ready.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        // Context failures are reported only now, after the joins, so leaving the test early is
        // harmless to the threads.
        ASSERT_TRUE(contextMade[size_t(i)]) << i;
        ASSERT_TRUE(results[size_t(i)]) << i;
        EXPECT_EQ(results[size_t(i)].Get(), results[0].Get()) << i;
    }
    EXPECT_EQ(cache->Size(), 1u);
}

}
}
