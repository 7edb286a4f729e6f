/*
 * Starts real OpenGL contexts through EGL and checks which thread ends up with which context, how
 * a reset brings GL objects back and how shutdown takes them away. The fixture builds a worker
 * pool and the device, and a task queue plays the main loop: a failed swap only posts a task, and
 * the reset happens when the test thread runs the queue. Tests call StartRenderContexts first and
 * then reach the render thread through recorded frames or a waiting call. Resource probes log the
 * hooks the device calls on them.
 */
#include "gl/RendererStart.h"

#include "gl/DeviceCapabilities.h"
#include "gl/EglObjects.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/ShaderProgramRegistry.h"
#include "gl/TextureFormat.h"
#include "gl/VertexAttributeSet.h"
#include "gl/ThreadPoolContexts.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kStartSize = 32;
constexpr uint32_t kWorkers = 3;

// Names of the process's threads as the kernel knows them.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    // On Linux this directory holds one subdirectory per thread of the process, named by thread
    // id.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return names;
    while (dirent* entry = readdir(tasks)) {
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread may end between the listing and this read. The name then stays empty and
        // matches no wanted name.
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// Linux keeps at most 15 characters of a thread name, so a longer wanted name would not be found.
// "Deferred Render" is exactly 15 characters long.
bool HasThreadNamed(const std::string& wanted)
{
    for (const std::string& name : ThreadNames()) {
        if (name == wanted)
            return true;
    }
    return false;
}

// The deferred flag is only a request: StartRenderContexts may still choose an immediate main
// context, and reports its choice in its result.
RenderContextDesc RequestedDesc(bool deferred)
{
    RenderContextDesc desc;
    desc.width = kStartSize;
    desc.height = kStartSize;
    desc.deferred = deferred;
    return desc;
}

// Main-thread tasks posted by other threads, run by the device's pumping waits and by the test.
class MainQueue {
public:
    void Post(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    void RunAll()
    {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            // The tasks are taken out under the lock and run without it, so a task can post
            // another one without deadlocking on the mutex. Tasks posted meanwhile wait for the
            // next call, and a nested call finds only those newer ones.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
};

// A resource with one texture, one buffer and one program of its own, made with raw GL on the
// calling thread's context; it logs its hooks and can destroy a victim from its phase-0 hook.
class GlObjectsResource final : public GpuResource {
public:
    // Needs a device and a current context on the calling thread. The GL objects are made before
    // the registration, so the hooks find them complete.
    explicit GlObjectsResource(std::vector<std::string>& log, const char* tag)
        : GpuResource(GpuResourceKind::Device)
        , m_log(log)
        , m_tag(tag)
    {
        Create();
        RenderDevice::Get()->RegisterResource(*this);
    }
    ~GlObjectsResource() override
    {
        // Makes no GL calls here, so a test can destroy the resource after the contexts are gone.
        m_log.push_back(m_tag + " destroyed");
    }
    void ReleaseGLObjects() override
    {
        m_log.push_back(m_tag + " release");
        Delete();
    }
    void OnDeviceReset(int32_t phase) override
    {
        m_log.push_back(m_tag + " phase " + std::to_string(phase));
        if (phase == 0) {
            // Has to be read before the deletion zeroes the names. A true result also shows that
            // the old context could still be used in phase 0.
            liveBeforeReset = glIsTexture(texture) && glIsBuffer(buffer) && glIsProgram(program);
            Delete();
            // Destroys another registered resource while the device is walking its resources,
            // which must then not reach the victim.
            victim.reset();
        } else {
            // Any phase other than 0 makes the objects again, under whatever names the new context
            // hands out.
            Create();
        }
    }
    [[nodiscard]] bool AllLive() const { return glIsTexture(texture) && glIsBuffer(buffer) && glIsProgram(program); }

    uint32_t texture = 0;
    uint32_t buffer = 0;
    uint32_t program = 0;
    bool liveBeforeReset = false;
    std::unique_ptr<GlObjectsResource> victim;

private:
    void Create()
    {
        glGenTextures(1, &texture);
        // A generated name counts as a texture for glIsTexture only after its first bind, and the
        // same holds for buffers, so the liveness checks depend on these binds.
        glBindTexture(GL_TEXTURE_2D, texture);
        const uint8_t pixel[4] = {1, 2, 3, 4};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        program = glCreateProgram();
        // The context may share its objects with others, and those can rely on the new objects
        // only once these commands have completed.
        glFinish();
    }
    void Delete()
    {
        glDeleteTextures(1, &texture);
        glDeleteBuffers(1, &buffer);
        glDeleteProgram(program);
        // GL ignores the name 0 when deleting, so a second deletion without a creation in between
        // does nothing. That happens when a reset fails after phase 0 and is tried again.
        texture = buffer = program = 0;
    }

    std::vector<std::string>& m_log;
    std::string m_tag;
};

// A resource that notes whether the render thread was inside a frame when the release reached
// it, and lets that frame go on.
class RendererStartFrameWatch final : public GpuResource {
public:
    RendererStartFrameWatch(std::atomic<bool>& inFrame, std::atomic<bool>& go)
        : GpuResource(GpuResourceKind::Device)
        , m_inFrame(inFrame)
        , m_go(go)
    {
        RenderDevice::Get()->RegisterResource(*this);
    }
    void ReleaseGLObjects() override
    {
        ++releases;
        // Stays true once set, so a later release outside a frame cannot hide an earlier one
        // inside it.
        releasedDuringFrame = releasedDuringFrame || m_inFrame.load(std::memory_order_acquire);
        // The value is changed before the notification, because a waiter that wakes and still sees
        // the old value goes back to waiting.
        m_go.store(true, std::memory_order_release);
        m_go.notify_all();
    }
    void OnDeviceReset(int32_t) override {}

    int32_t releases = 0;
    bool releasedDuringFrame = false;

private:
    std::atomic<bool>& m_inFrame;
    std::atomic<bool>& m_go;
};

// Whether the kernel has the thread asleep (blocked in a wait), from its stat line.
bool RendererStartThreadSleeps(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "id (name) state ...". The name may itself contain spaces and parentheses, so
    // the search is for the last one: in "17 (a) b) S 1" the state letter is two characters after
    // it. A line that could not be read is empty and gives false.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

class RendererStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pool comes first so that its workers exist when a test asks for one context per
        // worker.
        pool.Init(kWorkers, "GlStartPool");
        device = &RenderDevice::CreateSingleton();
        // Lets the device run posted tasks on this thread while it waits, so a thread that needs
        // the main thread to act is not left stuck.
        device->SetMainThreadTaskRunner([this] { queue.RunAll(); });
        // A swap can fail on the render thread, so the handler only counts and posts, and the
        // count is atomic. The reset itself runs when this thread works through the queue.
        device->SetSwapFailureHandler([this] {
            swapFailures.fetch_add(1, std::memory_order_relaxed);
            queue.Post([] { (void)RenderDevice::Get()->HandleSwapFailure(); });
        });
        CreateDeviceWideObjects();
    }
    void TearDown() override
    {
        // The contexts go before the pool, since the workers holding them have to be alive to give
        // them up. After the shutdown test this is a second call, made without a device.
        ShutdownRenderDevice();
        pool.Shutdown();
    }

    // Clears the main context to `colour` in one frame and answers the centre pixel as the
    // context's owner reads it back.
    std::array<uint8_t, 4> ClearAndRead(const std::array<float, 4>& colour)
    {
        RenderContext& main = *device->MainContext();
        std::array<uint8_t, 4> pixel {};
        EXPECT_TRUE(main.BeginFrame());
        // The colour is copied, but the pixel is written through a reference to a local of this
        // function. That holds because the waits below let the command finish before the function
        // returns.
        main.Submit([colour, &pixel](RenderContext& owner) {
            owner.BindDefaultFrameBuffer();
            owner.Gl().ClearColor(colour[0], colour[1], colour[2], colour[3]);
            owner.Gl().Clear(GL_COLOR_BUFFER_BIT);
            // Read in the same command as the clear, before the frame is presented: the contents
            // of the back buffer are undefined after a swap.
            owner.Gl().ReadPixels(kStartSize / 2, kStartSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        });
        main.EndFrame({});
        // Closing the next frame waits until the render thread has executed and presented this
        // one; the flush afterwards does not present.
        EXPECT_TRUE(main.BeginFrame());
        main.EndFrame({});
        main.FlushFrames();
        return pixel;
    }

    ThreadPool pool;
    RenderDevice* device = nullptr;
    MainQueue queue;
    std::atomic<int> swapFailures {0};
};

TEST(ShouldDeferMainContext, OnlyWithSyncObjectsTheThreadedFlagsAndNotOnIntel)
{
    struct Case {
        bool requested;
        bool sync;
        // Entry 2 is false in every row, including those that defer, so it is not required.
        // Clearing entry 0, 1 or 3 alone is enough to keep the context immediate.
        std::array<bool, 4> threaded;
        GpuVendor vendor;
        bool deferred;
    };
    const Case cases[] = {
        {true,  true,  {true, true, false, true},   GpuVendor::AMD,     true},
        {false, true,  {true, true, false, true},   GpuVendor::AMD,     false},
        {true,  false, {true, true, false, true},   GpuVendor::AMD,     false},
        {true,  true,  {false, true, false, true},  GpuVendor::AMD,     false},
        {true,  true,  {true, false, false, true},  GpuVendor::AMD,     false},
        {true,  true,  {true, true, false, false},  GpuVendor::AMD,     false},
        {true,  true,  {true, true, false, true},   GpuVendor::Intel,   false},
        {true,  true,  {true, true, false, true},   GpuVendor::Unknown, true},
    };
    for (const Case& c : cases) {
        DeviceCapabilities caps;
        caps.syncObjects = c.sync;
        caps.threadedContexts = c.threaded;
        caps.vendor = c.vendor;
        EXPECT_EQ(ShouldDeferMainContext(caps, c.requested), c.deferred)
            << "requested " << c.requested << " sync " << c.sync << " vendor " << int(c.vendor);
    }
}

TEST_F(RendererStartTest, LlvmpipeStartsDeferredWithAMainThreadContextAndOneContextPerWorker)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    ASSERT_TRUE(device->Caps().syncObjects) << "the software renderer is expected to have sync objects";
    EXPECT_TRUE(started.deferred);
    EXPECT_TRUE(started.mainThreadContext);
    EXPECT_EQ(started.workerContexts, kWorkers);
    ASSERT_NE(device->MainContext(), nullptr);
    EXPECT_TRUE(device->MainContext()->IsDeferred());
    EXPECT_TRUE(HasThreadNamed("Deferred Render"));
    ASSERT_NE(device->SecondaryContext(), nullptr);
    // The render thread has the deferred main context, so the test thread works with the secondary
    // one, which has the size of the main context.
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), device->SecondaryContext());
    EXPECT_TRUE(device->SecondaryContext()->IsOffscreen());
    EXPECT_EQ(device->SecondaryContext()->Width(), kStartSize);

    // Each worker ran the pass once, on its own thread, and holds its own current 1 x 1 context.
    std::mutex mutex;
    std::set<uint64_t> threads;
    std::set<RenderContext*> contexts;
    int current = 0;
    RunWithThreadPoolRenderContexts(pool, [&](std::unique_ptr<RenderContext>& holder) {
        // The workers run this pass at the same time, so the sets and the counter need the lock.
        std::lock_guard lock(mutex);
        threads.insert(GetThreadId());
        if (!holder)
            return;
        contexts.insert(holder.get());
        // Compares the holder with the calling thread's own context: a live context that belongs
        // to another worker would not count.
        if (holder->IsLive() && holder->Width() == 1 && holder->Height() == 1 && !holder->IsDeferred() &&
            RenderDevice::CurrentThreadContext() == holder.get() && holder->Gl().EglGetCurrentContext() != nullptr)
            ++current;
    });
    // Three different thread ids from three passes show that no worker ran twice, and three
    // different pointers that no context is shared between workers.
    EXPECT_EQ(threads.size(), size_t(kWorkers));
    EXPECT_EQ(contexts.size(), size_t(kWorkers));
    EXPECT_EQ(current, int(kWorkers));
}

TEST_F(RendererStartTest, IntelStaysImmediateButItsWorkersStillGetContexts)
{
    // Probe once with a throw-away context, then make the device report Intel's drivers.
    {
        std::string failure;
        // Creating a context fills in the device's capabilities, and the context is destroyed at
        // the end of this statement. The assertion on entry 0 below confirms that the capabilities
        // are there.
        ASSERT_TRUE(RenderContext::Create(RequestedDesc(false), failure)) << failure;
    }
    DeviceCapabilities caps = device->Caps();
    ASSERT_TRUE(caps.threadedContexts[0]);
    caps.vendor = GpuVendor::Intel;
    // Set before the start, which creates contexts of its own: the changed vendor has to survive
    // that for the main context to stay immediate.
    device->SetCaps(caps);

    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    EXPECT_FALSE(started.deferred);
    EXPECT_FALSE(device->MainContext()->IsDeferred());
    EXPECT_EQ(device->SecondaryContext(), nullptr);
    // Without a render thread the main context is current on this thread, so no secondary context
    // is needed.
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), device->MainContext());
    EXPECT_FALSE(HasThreadNamed("Deferred Render"));
    EXPECT_EQ(started.workerContexts, kWorkers);
}

// Run once more as its own test program with Mesa told to offer GL 3.1 without GL_ARB_sync;
// inside the full run Mesa has read its overrides already and the test skips.
TEST_F(RendererStartTest, WithoutSyncObjectsTheMainContextStaysImmediate)
{
    if (!std::getenv("KILN_TEST_WITHOUT_SYNC"))
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.1 and MESA_EXTENSION_OVERRIDE=-GL_ARB_sync from process start";
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    ASSERT_FALSE(device->Caps().syncObjects);
    ASSERT_TRUE(device->Caps().threadedContexts[0]);
    EXPECT_FALSE(started.deferred);
    EXPECT_FALSE(started.mainThreadContext);
    EXPECT_EQ(device->SecondaryContext(), nullptr);
    EXPECT_FALSE(HasThreadNamed("Deferred Render"));
    // Worker contexts do not depend on sync objects: every worker still gets one.
    EXPECT_EQ(started.workerContexts, kWorkers);
}

TEST_F(RendererStartTest, ATextureUploadedOnAWorkerIsSampledByTheRenderThread)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    ASSERT_TRUE(started.deferred);

    // Four RGBA pixels: red, green, blue and one with four different values, whose alpha of 40
    // would show a lost or swapped channel.
    const std::array<uint8_t, 16> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    std::mutex mutex;
    uint32_t name = 0;
    int uploads = 0;
    // One worker uploads; the others see that it is done.
    RunWithThreadPoolRenderContexts(pool, [&](std::unique_ptr<RenderContext>& holder) {
        std::lock_guard lock(mutex);
        // The count is raised under the lock: the first worker with a context sees 0 and uploads,
        // later ones see 1 or more and leave. A worker without a context does not use up the turn.
        if (!holder || uploads++ > 0)
            return;
        const GlFunctions& gl = holder->Gl();
        gl.GenTextures(1, &name);
        gl.BindTexture(GL_TEXTURE_2D, name);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        gl.BindTexture(GL_TEXTURE_2D, 0);
        // Another context may use the texture only once this one's commands have completed.
        gl.Finish();
    });
    ASSERT_NE(name, 0u);

    // The render thread draws the texture into a framebuffer and reads the drawn pixels back.
    std::array<uint8_t, 16> drawn {};
    // The command uses locals by reference, which works because the call returns after the command
    // has run.
    ASSERT_TRUE(device->MainContext()->RunAndWait(
        [&](RenderContext& owner) {
            const GlFunctions& gl = owner.Gl();
            uint32_t target = 0;
            uint32_t frameBuffer = 0;
            gl.GenTextures(1, &target);
            gl.BindTexture(GL_TEXTURE_2D, target);
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // Framebuffer objects are not shared between contexts, unlike textures, so both are
            // created on the render thread; only the uploaded texture comes from the worker.
            gl.GenFramebuffers(1, &frameBuffer);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, frameBuffer);
            gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
            uint32_t source = 0;
            gl.GenFramebuffers(1, &source);
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, source);
            gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
            // Source and target are both 2 x 2 and the filter is nearest, so the bytes must arrive
            // unchanged.
            glBlitFramebuffer(0, 0, 2, 2, 0, 0, 2, 2, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // Switches reading to the target. Otherwise the read would return the worker's texture
            // directly and say nothing about the copy.
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
            gl.ReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            // The binds above went past the context's own record of the bound framebuffer, so the
            // record is set to match the binding of 0.
            owner.Shadow().boundFrameBuffer = 0;
            gl.DeleteFramebuffers(1, &source);
            gl.DeleteFramebuffers(1, &frameBuffer);
            gl.DeleteTextures(1, &target);
            gl.DeleteTextures(1, &name);
        },
        true));
    EXPECT_EQ(drawn, pixels);
}

TEST_F(RendererStartTest, AResetAfterAFailedSwapRestoresEveryObjectAndTheScene)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    ASSERT_TRUE(started.deferred);
    std::vector<std::string> log;
    GlObjectsResource resource(log, "first");
    resource.victim = std::make_unique<GlObjectsResource>(log, "victim");
    // The victim registered after the first, so the first's phase-0 hook destroys it before its
    // own turn.
    ASSERT_TRUE(resource.AllLive());

    const std::array<float, 4> colour = {0.2f, 0.4f, 0.6f, 1.0f};
    RenderContext& main = *device->MainContext();
    // The next swap fails once.
    static std::atomic<int> failuresLeft;
    // The replacement function must convert to a plain function pointer and cannot capture, so its
    // counter is static. Storing 1 here also starts it afresh if the test is repeated in one
    // process.
    failuresLeft.store(1);
    ASSERT_TRUE(main.RunAndWait(
        [](RenderContext& owner) {
            // Copies the whole function table and changes one entry, on the thread that does the
            // swapping.
            GlFunctions failing = owner.Gl();
            failing.EglSwapBuffers = [](void* display, void* surface) -> uint32_t {
                // The subtraction returns the old value: the first call sees 1 and reports
                // failure, the next sees 0 and goes on to the real swap, as do all later ones.
                if (failuresLeft.fetch_sub(1) > 0)
                    return 0;
                return LoadGlFunctions().EglSwapBuffers(display, surface);
            };
            owner.ReplaceGlFunctions(failing);
        },
        false));
    // The pixel is read before the frame's swap, so the failing swap does not affect the value
    // kept for comparison.
    std::array<uint8_t, 4> before = ClearAndRead(colour);
    EXPECT_EQ(swapFailures.load(), 1);

    // A frame recorded but never closed is dropped by the reset.
    std::atomic<bool> droppedRan {false};
    ASSERT_TRUE(main.BeginFrame());
    main.Submit([&droppedRan](RenderContext&) { droppedRan.store(true); });

    // The reset runs as the main-thread task the swap failure posted.
    queue.RunAll();
    EXPECT_FALSE(droppedRan.load());
    EXPECT_FALSE(device->ResetAttemptsExhausted());
    EXPECT_FALSE(device->TakeResetRequest());
    // The reset renews the context inside the same object, so references such as this one stay
    // valid.
    EXPECT_EQ(device->MainContext(), &main);
    EXPECT_TRUE(main.IsLive());
    EXPECT_TRUE(main.IsDeferred());
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), device->SecondaryContext());
    EXPECT_TRUE(device->SecondaryContext()->IsLive());
    std::array<uint8_t, 4> again = ClearAndRead(colour);
    EXPECT_EQ(again, before);
    // Still 1: the frames drawn since the reset were presented without another failure.
    EXPECT_EQ(swapFailures.load(), 1);
    EXPECT_FALSE(droppedRan.load());

    EXPECT_TRUE(resource.liveBeforeReset);
    EXPECT_TRUE(resource.AllLive());
    EXPECT_EQ(resource.victim, nullptr);
    // The victim has no phase line, because it was destroyed before its turn. No release line
    // appears either: a reset uses the two phases, not the release hook.
    const std::vector<std::string> expected = {"first phase 0", "victim destroyed", "first phase 1"};
    EXPECT_EQ(log, expected);

    int live = 0;
    RunWithThreadPoolRenderContexts(pool, [&live](std::unique_ptr<RenderContext>& holder) {
        // A static local is shared by all calls of this lambda, so the workers lock the same
        // mutex.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        if (holder && holder->IsLive() && holder->Gl().EglGetCurrentContext() != nullptr)
            ++live;
    });
    EXPECT_EQ(live, int(kWorkers));
}

TEST_F(RendererStartTest, AFailedRecreationRunsNoRestoreAndTheNextResetSucceeds)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(false), &pool, started, failure)) << failure;
    ASSERT_FALSE(started.deferred);
    std::vector<std::string> log;
    GlObjectsResource resource(log, "only");

    static std::atomic<int> failuresLeft;
    failuresLeft.store(1);
    RenderContext& main = *device->MainContext();
    GlFunctions failing = main.Gl();
    failing.EglCreateContext = [](void* display, void* config, void* share, const int32_t* attributes) -> void* {
        // Fails the first creation and passes later ones on to the real function, as the old value
        // goes from 1 to 0 and below.
        if (failuresLeft.fetch_sub(1) > 0)
            return nullptr;
        return LoadGlFunctions().EglCreateContext(display, config, share, attributes);
    };
    main.ReplaceGlFunctions(failing);

    // Phase 0 has already run when the creation fails. Phase 1 must not follow, as there is no
    // context in which to make objects.
    EXPECT_FALSE(device->OnDeviceReset(main, main.Desc()));
    EXPECT_FALSE(main.IsLive());
    EXPECT_EQ(log, std::vector<std::string>({"only phase 0"}));

    EXPECT_TRUE(device->OnDeviceReset(main, main.Desc()));
    EXPECT_TRUE(main.IsLive());
    // The retry starts again with phase 0, on a resource whose names are already 0, and this time
    // reaches phase 1.
    EXPECT_EQ(log, std::vector<std::string>({"only phase 0", "only phase 0", "only phase 1"}));
    EXPECT_TRUE(resource.AllLive());
}

TEST_F(RendererStartTest, FailedResetsAreRetriedABoundedNumberOfTimes)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(false), &pool, started, failure)) << failure;
    RenderContext& main = *device->MainContext();
    GlFunctions failing = main.Gl();
    failing.EglCreateContext = [](void*, void*, void*, const int32_t*) -> void* { return nullptr; };
    main.ReplaceGlFunctions(failing);

    for (int32_t attempt = 1; attempt <= RenderDevice::kMaxFailedResets; ++attempt) {
        EXPECT_FALSE(device->HandleSwapFailure());
        bool last = attempt == RenderDevice::kMaxFailedResets;
        // Each failure but the last asks for another reset. The one that reaches the limit asks
        // for none and reports the attempts as exhausted instead.
        EXPECT_EQ(device->TakeResetRequest(), !last) << "attempt " << attempt;
        EXPECT_EQ(device->ResetAttemptsExhausted(), last) << "attempt " << attempt;
    }
    main.ReplaceGlFunctions(LoadGlFunctions());
    // Exhaustion does not block a direct call: with working functions the reset succeeds and
    // clears the exhausted state.
    EXPECT_TRUE(device->HandleSwapFailure());
    EXPECT_FALSE(device->ResetAttemptsExhausted());
}

TEST_F(RendererStartTest, ShutdownReleasesEverythingThenStopsTheRenderThreadAndTheWorkersContexts)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    ASSERT_TRUE(started.deferred);
    std::vector<std::string> log;
    auto resource = std::make_unique<GlObjectsResource>(log, "resource");
    // The four device-wide objects are checked before the shutdown so that the null checks after
    // it show a change.
    ASSERT_NE(ShaderProgramRegistry::Instance(), nullptr);
    ASSERT_NE(VertexLayoutRegistry::Instance(), nullptr);
    ASSERT_NE(VertexArrayCache::Instance(), nullptr);
    ASSERT_NE(PredefinedStates::Instance(), nullptr);

    ShutdownRenderDevice();
    // Exactly one line: shutdown calls the release hook once and runs no reset phases.
    EXPECT_EQ(log, std::vector<std::string>({"resource release"}));
    EXPECT_EQ(RenderDevice::Get(), nullptr);
    EXPECT_FALSE(HasThreadNamed("Deferred Render"));
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), nullptr);
    EXPECT_EQ(ShaderProgramRegistry::Instance(), nullptr);
    EXPECT_EQ(VertexLayoutRegistry::Instance(), nullptr);
    EXPECT_EQ(VertexArrayCache::Instance(), nullptr);
    EXPECT_EQ(PredefinedStates::Instance(), nullptr);
    int held = 0;
    RunWithThreadPoolRenderContexts(pool, [&held](std::unique_ptr<RenderContext>& holder) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        // Counts a worker that kept its holder or still has a current context. The pool itself is
        // still running, as only the contexts were taken down.
        if (holder || RenderDevice::CurrentThreadContext())
            ++held;
    });
    EXPECT_EQ(held, 0);
    // Destroyed after the device, so the resource has nothing left to unregister from.
    resource.reset();
    EXPECT_EQ(log.back(), "resource destroyed");
}

TEST_F(RendererStartTest, RegisteredProgramsAreBuiltAgainAfterAResetAndReleasedWithTheDevice)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(false), &pool, started, failure)) << failure;
    VertexAttributeDesc position;
    position.Init("aPos", 2, 0, 0, 0);
    ShaderProgram program("registry test");
    ASSERT_TRUE(program.Init("#version 140\nin vec3 aPos;\nvoid main() { gl_Position = vec4(aPos, 1.0); }\n",
                             "#version 140\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n", &position, 1));
    ShaderProgramRegistry& registry = *ShaderProgramRegistry::Instance();
    registry.Add(program);
    // Adding the same program again must not give a second entry.
    registry.Add(program);
    EXPECT_EQ(registry.Size(), 1u);

    RenderContext& main = *device->MainContext();
    ASSERT_TRUE(device->OnDeviceReset(main, main.Desc()));
    // The old context took its programs with it, so a name that GL accepts as a program shows that
    // the registry built it again.
    EXPECT_NE(program.Name(), 0u);
    EXPECT_TRUE(glIsProgram(program.Name()));

    device->ReleaseAllGLObjects();
    EXPECT_EQ(program.Name(), 0u);
    registry.Remove(program);
    EXPECT_EQ(registry.Size(), 0u);
}

// A texture or buffer whose owner kept it through a reset holds a name of the context that went;
// the new context hands out the same numbers again, and releasing the old object must leave the
// new object of that number alone.
TEST_F(RendererStartTest, ReleasingANameFromBeforeAResetLeavesTheNewObjectOfThatNumber)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(false), &pool, started, failure)) << failure;
    TextureDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = TextureFormatId::kRgba8;
    SharedPtr<GpuTexture> oldTexture = GpuTexture::MakeShared2D("before the reset");
    ASSERT_TRUE(oldTexture->CreateStorage(desc));
    GpuBuffer oldBuffer;
    ASSERT_TRUE(oldBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_STATIC_DRAW, 64, 0, nullptr));
    // Saved before the reset, to be compared with the names the new context hands out.
    const uint32_t textureNumber = oldTexture->Name();
    const uint32_t bufferNumber = oldBuffer.Name();

    RenderContext& main = *device->MainContext();
    ASSERT_TRUE(device->OnDeviceReset(main, main.Desc()));
    std::vector<SharedPtr<GpuTexture>> textures;
    std::vector<std::unique_ptr<GpuBuffer>> buffers;
    GpuTexture* sameTexture = nullptr;
    GpuBuffer* sameBuffer = nullptr;
    // The first new object need not get the old number, since other objects may take it first. Up
    // to 256 are made, and the earlier ones are kept alive so that each attempt gets a different
    // number; the loop ends once both numbers have turned up.
    for (int i = 0; i < 256 && (!sameTexture || !sameBuffer); ++i) {
        if (!sameTexture) {
            textures.push_back(GpuTexture::MakeShared2D("after the reset"));
            ASSERT_TRUE(textures.back()->CreateStorage(desc));
            if (textures.back()->Name() == textureNumber)
                sameTexture = textures.back().Get();
        }
        if (!sameBuffer) {
            buffers.push_back(std::make_unique<GpuBuffer>());
            ASSERT_TRUE(buffers.back()->CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_STATIC_DRAW, 64, 0, nullptr));
            if (buffers.back()->Name() == bufferNumber)
                sameBuffer = buffers.back().get();
        }
    }
    ASSERT_NE(sameTexture, nullptr) << "the new context never handed out texture " << textureNumber;
    ASSERT_NE(sameBuffer, nullptr) << "the new context never handed out buffer " << bufferNumber;

    oldTexture->Release();
    oldBuffer.Release();
    EXPECT_TRUE(glIsTexture(textureNumber)) << "the old texture's release deleted the new one";
    EXPECT_TRUE(glIsBuffer(bufferNumber)) << "the old buffer's release deleted the new one";
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, textureNumber);
    // Reading the width back shows that the texture still has its 4 x 4 storage, not just a name
    // that exists.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 4);

    // A name made after the reset is still deleted by its release.
    sameTexture->Release();
    EXPECT_FALSE(glIsTexture(textureNumber));
    sameBuffer->Release();
    EXPECT_FALSE(glIsBuffer(bufferNumber));
}

// The release of every GL object zeroes the names that the draws of a frame read when they run:
// on a deferred context it waits until the render thread has finished the frame it is executing.
TEST_F(RendererStartTest, TheReleaseWaitsForTheFrameTheRenderThreadIsExecuting)
{
    RenderContextsStarted started;
    std::string failure;
    ASSERT_TRUE(StartRenderContexts(*device, RequestedDesc(true), &pool, started, failure)) << failure;
    RenderContext& main = *device->MainContext();
    ASSERT_TRUE(main.IsDeferred());
    std::atomic<bool> inFrame {false};
    std::atomic<bool> go {false};
    // Declared after the two atomics it refers to, so it is destroyed before them.
    RendererStartFrameWatch watch(inFrame, go);

    // The frame's command holds the render thread inside the frame until it is let go.
    ManualEvent entered;
    ASSERT_TRUE(main.BeginFrame());
    main.Submit([&inFrame, &go, &entered](RenderContext&) {
        inFrame.store(true, std::memory_order_release);
        entered.Set();
        // Returns only once the value is no longer false, and at once if it already is true, so a
        // notification sent early is not lost.
        go.wait(false, std::memory_order_acquire);
        inFrame.store(false, std::memory_order_release);
    });
    main.EndFrame({});
    // Without this wait the release could run before the render thread has entered the frame, and
    // the test would pass without checking anything.
    entered.Wait();

    // A release that does not wait reaches the resource at once and lets the frame go itself;
    // one that waits blocks this thread, which the opener sees before it lets the frame go.
    const pid_t mainThread = ::gettid();
    std::thread opener([&go, mainThread] {
        // Ends on either path, since the watch or the opener sets the flag. If the release waits,
        // the opener sees this thread asleep, the command clears inFrame and the hook then reads
        // false. If it does not wait, the hook reads true and the test fails.
        while (!go.load(std::memory_order_acquire)) {
            if (RendererStartThreadSleeps(mainThread)) {
                go.store(true, std::memory_order_release);
                go.notify_all();
            }
            std::this_thread::yield();
        }
    });
    device->ReleaseAllGLObjects();
    // Joined before the checks, as the opener refers to a local of this test.
    opener.join();
    EXPECT_EQ(watch.releases, 1);
    EXPECT_FALSE(watch.releasedDuringFrame) << "the release ran while the render thread executed a frame";
    EXPECT_FALSE(inFrame.load(std::memory_order_acquire));
}

}
}
