/*
 * Drives KilnApp through its public calls and checks what can be observed from outside: the order
 * in which mode listeners are told, the running and exit flags, what launch arguments lead to, the
 * bytes of the archive handshake, and the window settings. The tests build their own KilnApp or
 * ThreadRegistry, so no flag, listener or parameter carries over from one to the next. The
 * pool-context test also reaches process-wide objects, the render device and the thread pool,
 * which are only looked at after Init has succeeded. Launch words go through KilnAppWords, and
 * mode notifications end up in a log of Call records.
 */
#include "app/KilnApp.h"
#include "app/WorkerKinds.h"
#include "assets/AssetJobScheduler.h"
#include "core/ThreadPool.h"
#include "core/ThreadRegistry.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ThreadPoolContexts.h"
#include "login/LaunchArguments.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// One notification as a listener received it. The defaulted equality lets a test compare a whole
// log at once, so a missing, repeated or misordered notification fails the same check.
struct Call {
    int listener;
    AppMode current;
    AppMode next;
    bool operator==(const Call&) const = default;
};

// Writes its notifications to a log that several listeners share, which is what makes the order
// between listeners visible. It keeps a reference to that log, so the vector has to outlive the
// listener.
class RecordingListener final : public AppModeListener {
public:
    RecordingListener(int id, std::vector<Call>& calls)
        : m_id(id)
        , m_calls(calls)
    {
    }
    void OnModeChanged(AppMode current, AppMode next) override
    {
        // Logged before the reaction runs, so anything the reaction sets off appears after this
        // entry and the log keeps the order of delivery.
        m_calls.push_back({m_id, current, next});
        // Calling an empty std::function throws, and most listeners here have no reaction.
        if (onChange)
            onChange();
    }
    // Runs inside the notification, while the application is still in the middle of the change;
    // tests use it to read the mode, ask for another change or remove a listener.
    std::function<void()> onChange;

private:
    int m_id;
    std::vector<Call>& m_calls;
};

TEST(KilnAppMode, ListenersAreToldNewestFirstBeforeTheModeIsStored)
{
    KilnApp app;
    std::vector<Call> calls;
    RecordingListener first(1, calls);
    RecordingListener second(2, calls);
    app.AddModeListener(&first);
    app.AddModeListener(&second);
    AppMode seenBySecond = AppMode::Start;
    // Reads the mode from within the notification: the old value is still stored at that point,
    // although the listener has been handed the new one as its next mode.
    second.onChange = [&] { seenBySecond = app.Mode(); };

    app.SetMode(AppMode::LoginScreen);
    EXPECT_EQ(calls, (std::vector<Call> {{2, AppMode::Start, AppMode::LoginScreen},
                                         {1, AppMode::Start, AppMode::LoginScreen}}));
    EXPECT_EQ(seenBySecond, AppMode::Start);
    EXPECT_EQ(app.Mode(), AppMode::LoginScreen);

    calls.clear();
    // Asking for the mode already stored is no change, so nobody is told.
    app.SetMode(AppMode::LoginScreen);
    EXPECT_TRUE(calls.empty());
}

// A change asked for inside a reaction waits until the current change has reached every
// listener: each listener hears 10 -> 30, then 30 -> 35, and the mode ends as 35 (it used to end
// as 30, with the older listener told 10 -> 35 and then 35 -> 30).
TEST(KilnAppMode, AChangeAskedForDuringAChangeIsToldAfterItToEveryListener)
{
    KilnApp app;
    // Set before any listener is added, so the log starts with the change to Game.
    app.SetMode(AppMode::LoginScreen);
    std::vector<Call> calls;
    RecordingListener oldest(1, calls);
    RecordingListener middle(2, calls);
    RecordingListener newest(3, calls);
    app.AddModeListener(&oldest);
    app.AddModeListener(&middle);
    app.AddModeListener(&newest);
    // The request comes from the middle listener, when the newest has been told and the oldest has
    // not. The mode still reads LoginScreen during the first change and Game during the second, so
    // the condition holds once and the request isn't repeated.
    middle.onChange = [&] {
        if (app.Mode() == AppMode::LoginScreen)
            app.SetMode(AppMode::ConnectionLost);
    };

    app.SetMode(AppMode::Game);
    EXPECT_EQ(calls, (std::vector<Call> {{3, AppMode::LoginScreen, AppMode::Game},
                                         {2, AppMode::LoginScreen, AppMode::Game},
                                         {1, AppMode::LoginScreen, AppMode::Game},
                                         {3, AppMode::Game, AppMode::ConnectionLost},
                                         {2, AppMode::Game, AppMode::ConnectionLost},
                                         {1, AppMode::Game, AppMode::ConnectionLost}}));
    EXPECT_EQ(app.Mode(), AppMode::ConnectionLost);
}

// Asking for the mode being entered, or for the old mode and back again, from a reaction.
TEST(KilnAppMode, QueuedChangesToTheCurrentModeAreDropped)
{
    KilnApp app;
    std::vector<Call> calls;
    RecordingListener listener(1, calls);
    app.AddModeListener(&listener);
    // The reaction runs again for the change to Game. Without this flag it would ask for Lobby and
    // Game once more, and the two modes would keep following each other.
    bool asked = false;
    listener.onChange = [&] {
        if (asked)
            return;
        asked = true;
        // The stored mode is still Start here, so comparing the request with it would not show
        // that it is redundant; it has to be measured against the mode being entered.
        app.SetMode(AppMode::Lobby);  // the mode being entered: nothing more to tell
        app.SetMode(AppMode::Game);
    };
    app.SetMode(AppMode::Lobby);
    EXPECT_EQ(calls, (std::vector<Call> {{1, AppMode::Start, AppMode::Lobby}, {1, AppMode::Lobby, AppMode::Game}}));
    EXPECT_EQ(app.Mode(), AppMode::Game);
}

// A listener released by another listener's reaction is not told the rest of the change, and
// the ones around it still are, each once.
TEST(KilnAppMode, AListenerRemovedDuringAChangeIsNotToldAndTheOthersAreToldOnce)
{
    KilnApp app;
    std::vector<Call> calls;
    RecordingListener first(1, calls);
    // Held by pointer so that it can be destroyed in the middle of a change.
    auto second = std::make_unique<RecordingListener>(2, calls);
    RecordingListener third(3, calls);
    app.AddModeListener(&first);
    app.AddModeListener(second.get());
    app.AddModeListener(&third);
    // The newest listener is told first, so the second one is gone before its turn comes. The
    // early return covers the later change to Lobby, when there is nothing left to remove.
    third.onChange = [&] {
        if (!second)
            return;
        // Removal comes before the reset: the application was given a plain pointer, and after the
        // reset there would be no address left to remove it by.
        app.RemoveModeListener(second.get());
        second.reset();
    };
    app.SetMode(AppMode::LoginScreen);
    EXPECT_EQ(calls, (std::vector<Call> {{3, AppMode::Start, AppMode::LoginScreen},
                                         {1, AppMode::Start, AppMode::LoginScreen}}));
    EXPECT_EQ(app.ModeListenerCount(), 2u);
    calls.clear();
    // A further change shows that the list is still whole after a removal made while it was being
    // walked.
    app.SetMode(AppMode::Lobby);
    EXPECT_EQ(calls, (std::vector<Call> {{3, AppMode::LoginScreen, AppMode::Lobby},
                                         {1, AppMode::LoginScreen, AppMode::Lobby}}));
}

// Clearing the running flag means two things. Before a start it leaves an exit request, which
// makes Start return false; after the application has started and run, it just stops it and leaves
// no request.
TEST(KilnAppRunning, StopBeforeTheFirstStartMakesTheStartFail)
{
    KilnApp app;
    app.SetRunning(false);
    EXPECT_TRUE(app.IsExitRequested());
    EXPECT_FALSE(app.IsRunning());
    EXPECT_FALSE(app.Start(StartOptions {}));

    KilnApp started;
    EXPECT_TRUE(started.Start(StartOptions {}));
    started.SetRunning(true);
    EXPECT_TRUE(started.IsRunning());
    started.SetRunning(false);
    EXPECT_FALSE(started.IsRunning());
    EXPECT_FALSE(started.IsExitRequested());
}

// With no launcher connected, RequestClose returns false and has already cleared the running flag
// by the time it returns.
TEST(KilnAppRunning, CloseWithoutLauncherStopsAtOnce)
{
    KilnApp app;
    app.SetRunning(true);
    EXPECT_FALSE(app.RequestClose());
    EXPECT_FALSE(app.IsRunning());
}

// Builds an argument list in the given order. The first word takes the place of the program name;
// after it come either id and value pairs or a single launch URL.
std::vector<String> KilnAppWords(std::initializer_list<const char*> words)
{
    std::vector<String> arguments;
    for (const char* word : words)
        arguments.emplace_back(word);
    return arguments;
}

TEST(KilnAppInit, IncompleteArgumentsStopOnlyWithoutAConfigurationSource)
{
    struct Case {
        std::vector<String> args;
        bool started;
    };
    const Case cases[] = {
        {KilnAppWords({"kiln", "27", "1", "35", "http://lobby.example", "xxx", "1"}), true},
        // The environment's web host can complete the parameters with its configuration page.
        {KilnAppWords({"kiln", "35", "http://lobby.example"}),                        true},
        {KilnAppWords({"kiln", "vl-launch://web.example/l=0/client_config.ws"}),      true},
        // A lone argument that is not a usable launch URL names no page at all.
        {KilnAppWords({"kiln", "vl-launch"}),                                         false},
        {KilnAppWords({"kiln", "vl-launch:oops"}),                                    false},
    };
    // Each case gets a new application, so parameters parsed for one cannot complete the next. The
    // failure message prints the second word, so a case needs at least two.
    for (const Case& c : cases) {
        KilnApp app;
        StartOptions options;
        options.arguments = c.args;
        EXPECT_EQ(app.Init(options), c.started) << c.args[1].CStr();
        EXPECT_EQ(app.ExitCode(), c.started ? kExitNormal : kExitStartFailed);
    }
}

// The pair "5", "3" selects game 3, and the window title comes from that game's record, not from
// the options. The width passes through unchanged because the options keep their default scale.
TEST(KilnAppInit, GameRecordNamesTheWindow)
{
    KilnApp app;
    StartOptions options;
    options.width = 1280;
    options.height = 720;
    options.arguments = KilnAppWords({"kiln", "27", "1", "35", "http://a", "5", "3"});
    ASSERT_TRUE(app.Init(options));
    EXPECT_STREQ(app.GetWindowSettings().title.CStr(), "Cobblewick");
    EXPECT_EQ(app.GetWindowSettings().width, 1280);
    EXPECT_EQ(app.Params().Game()->id, 3);
}

// The start gives every worker of the application's pool a live context of its own, current on
// that worker and on no other; llvmpipe grants the deferred main context asked for, and the
// main thread works on a second context of its own, which is none of the workers'.
TEST(KilnAppInit, EveryPoolWorkerHoldsALiveContextOfItsOwn)
{
    KilnApp app;
    StartOptions options;
    options.width = 640;
    options.height = 480;
    options.arguments = KilnAppWords({"kiln", "27", "1", "35", "http://a", "5", "3"});
    ASSERT_TRUE(app.Init(options));
    RenderDevice* device = RenderDevice::Get();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->MainContext(), nullptr);
    EXPECT_TRUE(device->MainContext()->IsDeferred());
    ASSERT_NE(device->SecondaryContext(), nullptr);
    // This is asked on the test's own thread, the one that called Init.
    EXPECT_EQ(RenderDevice::CurrentThreadContext(), device->SecondaryContext());
    ThreadPool& pool = ThreadPool::Instance();
    EXPECT_EQ(device->GetThreadPool(), &pool);

    // The callback runs on the pool's workers, possibly several at once, so the set and both
    // counters are changed under this lock. They are read without it afterwards, which relies on
    // the call returning only when the callbacks are done.
    std::mutex mutex;
    std::set<const RenderContext*> contexts;
    uint32_t live = 0;
    uint32_t current = 0;
    RunWithThreadPoolRenderContexts(pool, [&](std::unique_ptr<RenderContext>& holder) {
        std::lock_guard lock(mutex);
        // A worker without a context adds nothing, so it shows up below as a count smaller than
        // the number of workers.
        if (!holder)
            return;
        // A set of addresses: two workers sharing one context would make it smaller than the pool.
        contexts.insert(holder.get());
        live += holder->IsLive() ? 1 : 0;
        // The current context belongs to the calling thread, so this comparison only means
        // something when made on the worker itself.
        current += RenderDevice::CurrentThreadContext() == holder.get() ? 1 : 0;
    });
    EXPECT_EQ(contexts.size(), pool.WorkerCount());
    EXPECT_EQ(live, pool.WorkerCount());
    EXPECT_EQ(current, pool.WorkerCount());
    EXPECT_EQ(contexts.count(device->MainContext()), 0u);
    EXPECT_EQ(contexts.count(device->SecondaryContext()), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST(KilnAppArchiveHandshake, CarriesBuildTextAndLanguage)
{
    KilnApp app;
    std::vector<String> words = KilnAppWords({"kiln", "29", "stream-key", "6", "2"});
    ParseLaunchArguments(app.Params(), words);
    PacketBuffer message = app.BuildArchiveHandshake();
    // The second byte counts the bytes after it: 4 + 4 for the two big-endian numbers (921 and 1),
    // 10 for the text, 1 for its terminating zero and 1 for the language make 20, and the whole
    // message is 22 bytes long.
    const uint8_t expected[] = {15, 20, 0, 0, 0x03, 0x99, 0, 0, 0, 1,
                                's', 't', 'r', 'e', 'a', 'm', '-', 'k', 'e', 'y', 0, 2};
    ASSERT_EQ(message.Length(), sizeof expected);
    EXPECT_EQ(message.Position(), sizeof expected);
    EXPECT_FALSE(message.HasError());
    EXPECT_EQ(std::vector<uint8_t>(message.Data(), message.Data() + message.Length()),
              std::vector<uint8_t>(std::begin(expected), std::end(expected)));

    // With nothing parsed the text shrinks to its terminator and the language is 0, so the count
    // drops to 4 + 4 + 1 + 1 = 10.
    KilnApp empty;
    PacketBuffer bare = empty.BuildArchiveHandshake();
    EXPECT_EQ(std::vector<uint8_t>(bare.Data(), bare.Data() + bare.Length()),
              (std::vector<uint8_t> {15, 10, 0, 0, 0x03, 0x99, 0, 0, 0, 1, 0, 0}));
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Names are compared by position, so the order KindNames returns matters as well as its contents.
// The size is asserted first because the loop indexes both lists.
TEST(WorkerKinds, TheFourKindsAreKnownByTheirNames)
{
    ThreadRegistry registry;
    RegisterWorkerKinds(registry);
    auto names = registry.KindNames();
    const char* expected[] = {"AssetWorkerThread", "MixerWorker", "QuillWorkerThread", "VorbisWorker"};
    ASSERT_EQ(names.size(), std::size(expected));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], expected[i]);
    // The audio kinds make their workers: the mixer thread and a stream decoder.
    auto mixer = registry.CreateWorker("MixerWorker");
    ASSERT_TRUE(mixer);
    EXPECT_EQ(mixer->Period(), 1);
    auto decoder = registry.CreateWorker("VorbisWorker");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->Period(), -1);
}

// The cast proves the concrete type behind the base pointer. Creating a worker by its kind name
// leaves it idle, and the registry doesn't count it as running.
TEST(WorkerKinds, TheAssetKindMakesTheJobSchedulerWithoutStartingIt)
{
    ThreadRegistry registry;
    RegisterWorkerKinds(registry);
    std::shared_ptr<WorkerThread> worker = registry.CreateWorker("AssetWorkerThread");
    ASSERT_NE(std::dynamic_pointer_cast<AssetJobScheduler>(worker), nullptr);
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_EQ(worker->Period(), 1);
    EXPECT_EQ(registry.RunningCount(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

StartOptions Sized(int32_t width, int32_t height, float scale, uint8_t windowFlag = 1)
{
    StartOptions options;
    options.width = width;
    options.height = height;
    options.scale = scale;
    options.windowFlag = windowFlag;
    return options;
}

// The render size is the given size divided by the scale, so 1280 x 720 at scale 2 gives 640 x
// 360, and a side never drops below 1 in the 1 x 1 case. The first call with a real size settles
// it: the second case's later 800 x 600 changes neither the size nor the window flag, while a 0 x
// 0 call leaves the choice to the next one.
TEST(KilnAppStartOptions, OnlyTheFirstOptionsSetTheRenderSize)
{
    struct Case {
        const char* name;
        std::vector<StartOptions> calls;
        int32_t width;
        int32_t height;
        bool windowFlag;
    };
    const Case cases[] = {
        {"scale 2 halves the size",         {Sized(1280, 720, 2.0f)},                        640,  360, true},
        {"a later call keeps it",           {Sized(1280, 720, 2.0f), Sized(800, 600, 1.0f, 0)}, 640, 360, true},
        {"1 x 1 at scale 2 stays 1 x 1",    {Sized(1, 1, 2.0f)},                             1,    1,   true},
        {"scale 1 keeps the size",          {Sized(1024, 768, 1.0f, 0)},                     1024, 768, false},
        {"an empty first call decides nothing", {Sized(0, 0, 1.0f), Sized(800, 600, 1.0f)},  800,  600, true},
    };
    for (const Case& c : cases) {
        KilnApp app;
        // Applied in order to the same application, since what an earlier call settled decides
        // what a later one may still change.
        for (const StartOptions& options : c.calls)
            app.ApplyStartOptions(options);
        EXPECT_EQ(app.GetWindowSettings().width, c.width) << c.name;
        EXPECT_EQ(app.GetWindowSettings().height, c.height) << c.name;
        EXPECT_EQ(app.GetWindowSettings().windowFlag, c.windowFlag) << c.name;
    }
}

// The window calls have to cope with a null native window. A new application starts as tick-only,
// and that state ends even though no window was ever made.
TEST(KilnAppWindow, WithoutAWindowShowingAndReportingDoNothingHarmful)
{
    KilnApp app;
    EXPECT_FALSE(app.HasWindow());
    EXPECT_EQ(app.GetNativeWindow(), nullptr);
    EXPECT_TRUE(app.IsTickOnly());
    app.ReportWindowGeometry();
    app.ShowAndRaiseWindow(true);
    app.LeaveStartupPresentation();
    EXPECT_FALSE(app.IsTickOnly());
}

} // namespace
} // namespace hvn
