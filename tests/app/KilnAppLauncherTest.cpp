// The application with a launcher attached, the launcher played by the test over real FIFOs.
#include "login/LauncherTestSupport.h"

#include "app/KilnApp.h"
#include "console/ClientConsole.h"
#include "console/FpsOverlay.h"
#include "console/OverlayManager.h"
#include "console/SystemInfo.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <gtest/gtest.h>

#include <future>

namespace hvn {
namespace {

using test::Bytes;
using test::Frame;
using test::LauncherSide;

// The appends follow the order in which the fields lie in the answer, so a new field has to go in
// at its own place. InitReportsProgressAndTakesTheLauncherWindowOptions reads the values back.
Bytes AcceptWithOptions()
{
    Bytes body(8, 0);           // verdict: accepted
    body.insert(body.end(), {0, 0}); // no folders
    test::AppendU16(body, 4);   // launcher version
    test::AppendU16(body, 3);   // title and geometry
    test::AppendText(body, "Launcher Title");
    // The first four values end up in the window's placement (index 0 is 10, index 3 is 600) and
    // the last two in its width and height, 1024 and 768.
    for (uint16_t value : {10, 20, 800, 600, 1024, 768})
        test::AppendU16(body, value);
    return body;
}

std::vector<String> LaunchWords(uint64_t id)
{
    std::vector<String> words;
    for (const char* word : {"kiln", "27", "1", "35", "http://lobby.example", "5", "1", "launcher"})
        words.emplace_back(word);
    // The id follows the word "launcher" in lower-case hex without a prefix, so 255 becomes "ff".
    // The cast makes the argument match %llx, whatever type uint64_t is on the platform.
    words.push_back(String::CreateFormatted("%llx", static_cast<unsigned long long>(id)));
    return words;
}

class KilnAppLauncherTest : public ::testing::Test {
protected:
    // Runs KilnApp::Init on this (the main) thread while a helper thread answers the hello.
    bool InitWith(const Bytes& answer)
    {
        // The async policy forces a real thread. A deferred task would not run until get(), after
        // Init has returned, and the hello would go unanswered during Init.
        auto launcher = std::async(std::launch::async, [&] {
            Bytes hello;
            if (!side.OpenWriter() || !side.ReadFrame(hello))
                return false;
            return side.Write(Frame(1, 1, answer));
        });
        StartOptions options;
        // This size differs from the 1024 x 768 of AcceptWithOptions, so a test can tell whether
        // the launcher's size replaced it.
        options.width = 1280;
        options.height = 720;
        options.arguments = LaunchWords(side.id);
        bool started = app.Init(options);
        // get() waits for the helper, which uses this call's references, and reports a failed
        // exchange apart from Init's own result. A rejecting answer still counts as a good
        // exchange here.
        EXPECT_TRUE(launcher.get());
        return started;
    }

    // Takes one frame off the stream per call, so a test has to read off the progress reports of
    // the start before it can compare a later message. A failed read marks the test as failed but
    // does not stop it.
    Bytes NextBody()
    {
        Bytes body;
        EXPECT_TRUE(side.ReadFrame(body));
        return body;
    }

    // Declared before the application, so it is destroyed after it and the launcher's end outlives
    // the application.
    LauncherSide side;
    KilnApp app;
};

TEST_F(KilnAppLauncherTest, InitReportsProgressAndTakesTheLauncherWindowOptions)
{
    ASSERT_TRUE(InitWith(AcceptWithOptions()));
    EXPECT_EQ(app.ExitCode(), kExitNormal);
    // The last four bytes are a big-endian float: 0x40400000 is 3.0.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x40, 0x40, 0x00, 0x00}));
    // The input set-up raises the progress to 6.0.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x40, 0xC0, 0x00, 0x00}));
    const WindowSettings& window = app.GetWindowSettings();
    EXPECT_STREQ(window.title.CStr(), "Launcher Title"); // over the game's name
    EXPECT_TRUE(window.titleGiven);
    EXPECT_EQ(window.width, 1024);
    EXPECT_EQ(window.height, 768);
    EXPECT_EQ(window.placement[0], 10);
    EXPECT_EQ(window.placement[3], 600);
}

TEST_F(KilnAppLauncherTest, CloseAsksTheLauncherUntilItAgrees)
{
    // Eight zero bytes are the accepting verdict alone, with no window options behind it.
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    // Without a running application the checks of IsRunning below would say nothing about the
    // launcher's agreement.
    app.SetRunning(true);

    // RequestClose answers true both while the question is open and after the agreement, so only
    // IsRunning and the messages sent tell the two apart.
    EXPECT_TRUE(app.RequestClose());
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x20, 0x00, 0x01}));
    EXPECT_TRUE(app.IsRunning());

    ASSERT_TRUE(side.Write(Frame(11, 1)));
    // The agreement takes effect while frames run, so each poll runs one frame and then looks at
    // the running flag.
    ASSERT_TRUE(test::WaitFor([this] {
        app.Frame(0.0f);
        return !app.IsRunning();
    }));
    EXPECT_TRUE(app.RequestClose()); // agreed already: no second question
    // The frames run the start-up, whose progress reports may follow; none is a question.
    for (int frames = 0; frames < 64 && !side.NothingWithin(50); ++frames) {
        Bytes body;
        ASSERT_TRUE(side.ReadFrame(body));
        // Stops the test before body[1] is read from a body that is too short.
        ASSERT_GE(body.size(), 2u);
        EXPECT_NE(body[1], 0x20) << "a second close question";
    }
    // Shows that the loop ended because the launcher's side fell quiet and not because it reached
    // its limit of 64 frames.
    EXPECT_TRUE(side.NothingWithin(50));
}

TEST_F(KilnAppLauncherTest, LeavingTheStartupPresentationTellsTheLauncherOnce)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    ASSERT_TRUE(app.IsTickOnly());
    app.LeaveStartupPresentation();
    EXPECT_FALSE(app.IsTickOnly());
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x03, 0x00, 0x01}));
    // Shown again (by the launcher's own request, or a second root load): no second message.
    app.ShowWindow();
    app.LeaveStartupPresentation();
    EXPECT_TRUE(side.NothingWithin(50));
}

TEST_F(KilnAppLauncherTest, FatalReportsTellTheLauncherWhetherAStackCameWithThem)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    // The crash is reported from a second thread, and the join before ReportError fixes the order
    // of the two messages: last byte 1 for the report with a stack, then 0 for the one without.
    std::thread worker([this] { app.ReportCrash("crash", "stack"); });
    worker.join();
    app.ReportError("error");
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x18, 0x00, 0x01, 0x01}));
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x18, 0x00, 0x01, 0x00}));
}

TEST_F(KilnAppLauncherTest, ShutdownReportsEveryStageThenSaysGoodbye)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    app.Shutdown();
    for (int stage = 0; stage <= 29; ++stage) {
        // Stage 24 sends no message. Expecting one would take the frame of stage 25 and put every
        // later comparison off by one.
        if (stage == 24)
            continue;
        EXPECT_EQ(NextBody(), (Bytes {0x00, 0x16, 0x00, 0x01, uint8_t(stage)})) << stage;
    }
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0C, 0x00, 0x01}));
    EXPECT_EQ(app.Launcher(), nullptr);
}

TEST_F(KilnAppLauncherTest, TheConsoleStepReportsItsProgressAndMakesTheConsole)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    SystemInfo system;
    system.Fill();
    app.SetSystemInfo(&system);
    // Counted beforehand so that the check below is for one added listener, whatever number the
    // start had already registered.
    size_t listeners = app.ModeListenerCount();

    ASSERT_TRUE(app.ConstructConsole());
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x41, 0xA8, 0x00, 0x00})); // 21.0
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x41, 0xC0, 0x00, 0x00})); // 24.0
    ClientConsole* console = app.GetConsole();
    ASSERT_NE(console, nullptr);
    EXPECT_STREQ(console->Prompt().CStr(), "KILN-Linux ");
    EXPECT_TRUE(console->Registry().empty()) << "no command before the first mode change";
    EXPECT_EQ(app.ModeListenerCount(), listeners + 1);

    // The console's listener hears the mode change; the console key reaches the console.
    app.SetMode(AppMode::LoginScreen);
    // Commands are registered when the mode changes, so this one SetMode both records mode 10 and
    // fills the registry that was empty above.
    EXPECT_EQ(console->LastRegisteredMode(), 10);
    EXPECT_FALSE(console->Registry().empty());
    app.ToggleConsole();
    EXPECT_TRUE(console->IsVisible());
}

// The console step makes the overlay manager first, with its five overlays in their fixed order;
// the display commands typed into the console switch it.
TEST_F(KilnAppLauncherTest, TheConsoleStepMakesTheFiveOverlaysThatTheDisplayCommandsSwitch)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    ASSERT_TRUE(app.ConstructConsole());
    OverlayManager* overlays = app.GetOverlays();
    ASSERT_NE(overlays, nullptr);
    // Fatal on a mismatch, because the code below indexes the overlays up to 4.
    ASSERT_EQ(overlays->Overlays().size(), 5u);
    const OverlayGroup groups[] = {OverlayGroup::FrameRate, OverlayGroup::FrameRate, OverlayGroup::Memory,
                                   OverlayGroup::DiskCache, OverlayGroup::ConnectionStatus};
    // An overlay's own visibility is separate from the column's switch: four are visible here
    // although IsEnabled is still false below.
    const bool visible[] = {true, true, true, true, false};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(overlays->Overlays()[i]->Group(), groups[i]) << i;
        EXPECT_EQ(overlays->Overlays()[i]->IsVisible(), visible[i]) << i;
    }
    auto* main = dynamic_cast<FpsOverlay*>(overlays->Overlays()[0].get());
    auto* render = dynamic_cast<FpsOverlay*>(overlays->Overlays()[1].get());
    ASSERT_TRUE(main && render);
    EXPECT_STREQ(main->GetName(), "Main");
    // Compares addresses: the overlay has to read the application's own statistics object, not a
    // copy.
    EXPECT_EQ(main->GetTimer(), &app.MutableFrameStats());
    EXPECT_STREQ(render->GetName(), "Render");
    // The render line follows the render thread's statistics, and shows N/A without one.
    const RenderDevice* device = RenderDevice::Get();
    // Worked out at run time so that the test holds with and without a render device. The null
    // checks come first because each later call needs the pointer before it.
    const bool renderThread = device != nullptr && device->MainContext() != nullptr
                              && device->MainContext()->IsDeferred();
    EXPECT_EQ(render->GetTimer() != nullptr, renderThread);
    EXPECT_FALSE(overlays->IsEnabled()) << "an unset environment is the live one";

    // The registry is empty until the first mode change, so the display commands can be executed
    // only after this.
    app.SetMode(AppMode::LoginScreen);
    ClientConsole* console = app.GetConsole();
    // The switch goes off, on, off, on over the three commands. Visibility is set even when a
    // command turns the column off: displayfps leaves the connection status overlay visible, which
    // began hidden.
    console->Execute("displayfpssmall", false, nullptr, 0);
    EXPECT_TRUE(overlays->IsEnabled());
    EXPECT_FALSE(overlays->Overlays()[2]->IsVisible()) << "the small view shows the frame rates alone";
    EXPECT_TRUE(overlays->Overlays()[1]->IsVisible());
    console->Execute("displayfps", false, nullptr, 0);
    EXPECT_FALSE(overlays->IsEnabled()) << "each display command toggles the column";
    EXPECT_TRUE(overlays->Overlays()[4]->IsVisible());
    console->Execute("displayfpsfull", false, nullptr, 0);
    EXPECT_TRUE(overlays->IsEnabled());
    EXPECT_TRUE(overlays->IsInteractive());

    // A second construction replaces the manager; the shutdown row releases it.
    ASSERT_TRUE(app.ConstructConsole());
    EXPECT_NE(app.GetOverlays(), nullptr);
    app.Shutdown();
    EXPECT_EQ(app.GetOverlays(), nullptr);
}

TEST_F(KilnAppLauncherTest, AnExitAskedForBeforeTheConsoleStopsItAtProgress21)
{
    ASSERT_TRUE(InitWith(Bytes(8, 0)));
    NextBody(); // progress 3.0
    NextBody(); // progress 6.0
    // ConstructConsole reports 21 first and then gives up because the application is no longer
    // running, so one progress frame is still sent.
    app.SetRunning(false);
    EXPECT_FALSE(app.ConstructConsole());
    EXPECT_EQ(app.GetConsole(), nullptr);
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x41, 0xA8, 0x00, 0x00})); // 21.0
    // The next report is the marker: no progress 24 came between.
    app.ReportStartupProgress(99);
    // 0x42C60000 is 99.0. Frames arrive in order, so a report of 24 would have been read here
    // instead, and no wait for silence is needed.
    EXPECT_EQ(NextBody(), (Bytes {0x00, 0x0D, 0x00, 0x01, 0x42, 0xC6, 0x00, 0x00}));
}

TEST_F(KilnAppLauncherTest, RejectedHelloFailsTheStartWithANonZeroCode)
{
    ::setenv("KILN_TEST_LAUNCHER_WAIT_MS", "300", 1);
    Bytes rejected(8, 0);
    // Only the last of the eight verdict bytes is set, so a check that looked at the leading bytes
    // alone would take this answer as accepted.
    rejected[7] = 1;
    EXPECT_FALSE(InitWith(rejected));
    ::unsetenv("KILN_TEST_LAUNCHER_WAIT_MS");
    EXPECT_EQ(app.ExitCode(), kExitStartFailed);
    // A failed start leaves no launcher attached, so later code has to expect a null pointer here.
    EXPECT_EQ(app.Launcher(), nullptr);
}

} // namespace
} // namespace hvn
