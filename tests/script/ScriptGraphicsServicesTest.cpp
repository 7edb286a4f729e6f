#include "script/ScriptGraphicsServices.h"

#include "archive/ArchiveHandle.h"
#include "archive/PrefetchSource.h"
#include "archive/PrefetchTracker.h"
#include "net/InputReporter.h"
#include "net/MessageTables.h"
#include "script/ScriptOpsGraphics.h"
#include "settings/HardwareProbe.h"

#include "ScriptGraphicsTestSupport.h"
#include "net/GameStandIn.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::RecordedMessage;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

// The application's part: a window of a set size that is full screen or not, no resolution.
class WindowServices final : public ScriptGraphicsServices {
public:
    bool IsFullScreen() const override { return fullScreen; }
    bool SetWindowFullScreen(bool on) override
    {
        // Only the flag changes here, not the size, so a test that wants a full screen status sets
        // width and height itself.
        fullScreen = on;
        return true;
    }
    bool DesktopSize(int32_t& w, int32_t& h) const override
    {
        w = 1920;
        h = 1080;
        return true;
    }
    void SetFullScreenDisplayMode(int32_t, int32_t) override {}
    void HandleWindowResize() override {}
    bool WindowSize(int32_t& w, int32_t& h) const override
    {
        w = width;
        h = height;
        return true;
    }
    ScriptRenderResolution* Resolution() override { return nullptr; }
    int32_t DisplayValue() const override { return 0; }
    float DisplayFactor() const override { return 0.0f; }
    void SetMarkerSpriteAndModel(int32_t, int32_t) override {}

    bool fullScreen = false;
    int32_t width = 1366;
    int32_t height = 768;
};

// The reporter's view of the application: in game, the window above and the real settings.
class WindowReporterHost final : public InputReporterHost {
public:
    WindowReporterHost(ServerConnectionManager& connections, WindowServices& services)
        : m_connections(connections)
        , m_services(services)
    {
    }
    int32_t AppMode() const override { return InputReporter::kGameMode; }
    ServerConnectionManager& Connections() override { return m_connections; }
    bool HasWindow() const override { return true; }
    int32_t WindowDisplayMode() const override
    {
        // Full screen wins over the setting: with WindowMode at 2 the answer is 2 in a window and
        // 3 once fullScreen is set.
        return m_services.fullScreen ? 3 : m_services.Settings()->WindowMode().GetValue();
    }
    bool WindowHasKeyboardFocus() const override { return true; }
    void RenderSize(int32_t& w, int32_t& h) const override { (void)m_services.WindowSize(w, h); }
    int32_t AntialiasingMode() const override { return m_services.Settings()->AntialiasingMode().GetValue(); }
    std::vector<uint8_t> GraphicsSettingsBlock() const override { return {}; }
    const InterfaceEventRecord* InterfaceEvents(size_t& count) const override
    {
        // The count must be written because the pointer is null: zero tells the caller that there
        // is nothing to read behind it.
        count = 0;
        return nullptr;
    }
    bool CameraMoved() const override { return false; }
    void ClearCameraMoved() override {}
    bool CameraCanReport() override { return false; }
    void CameraOrientation(Orientation&) override {}

private:
    ServerConnectionManager& m_connections;
    WindowServices& m_services;
};

// A store without archives: the prefetch waits in state 0 until the master index is there.
class IdleSource final : public PrefetchSource {
public:
    bool HasMasterIndex() override { return masterIndex; }
    // Pending is the answer on each call, so an archive asked for here would never finish loading.
    // The walk in these tests can end only because there are no archives to ask for.
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Pending; }
    std::span<const uint32_t> GroupIds(uint32_t) override { return {}; }
    int64_t IndexTotalSize(uint32_t) override { return 0; }
    ArchiveStatus PrefetchGroup(ArchiveHandle&, uint32_t, bool&) override { return ArchiveStatus::Pending; }
    bool CacheReady(uint32_t) override { return false; }
    GroupCacheState CacheState(uint32_t, uint32_t) override { return GroupCacheState::Unknown; }
    void SetMissingCount(uint32_t, int32_t) override {}
    bool HasConnection() override { return false; }
    uint32_t ReceivedBytes() override { return 0; }

    bool masterIndex = false;
};

class ScriptGraphicsServicesTest : public hvn::test::GraphicsFixture {
protected:
    ScriptGraphicsServicesTest()
        : table(ServerProtSizeKinds())
        , server(table)
        , reporterHost(server.Manager(), services)
        , reporter(reporterHost)
        , prefetch(source, handles)
    {
    }
    void SetUp() override
    {
        // The base fixture comes first, then Build makes the settings that the services point at.
        // The environment is attached last, when the services have all their parts.
        GraphicsFixture::SetUp();
        services.SetSettings(&Build(), &renderer, &effects);
        services.SetReporter(&reporter);
        services.SetPrefetch(&prefetch);
        harness.runner.SetEnvironment(&environment);
    }
    void TearDown() override
    {
        // The runner and the services drop their pointers before the base fixture is torn down, so
        // neither keeps one to settings that may be gone.
        harness.runner.SetEnvironment(nullptr);
        services.SetSettings(nullptr, nullptr, nullptr);
        GraphicsFixture::TearDown();
    }
    bool Run(const std::string& body)
    {
        // Each body gets an id of its own, starting at 1, so that a later body is not taken for
        // one already added. The closing Return lets callers pass bare operations.
        uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return false;
        return harness.Finished(harness.Run(id));
    }
    std::vector<int32_t> Ints() const
    {
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    // Members are built in this order and destroyed in reverse, and the order matters: environment
    // points at services, server takes table, reporterHost needs server and services, reporter
    // needs reporterHost, and prefetch needs source and handles.
    WindowServices services;
    kiln_test::GraphicsEnvironment environment { &services };
    kiln_test::ScriptHarness harness;
    ServerProtTable table;
    kiln_test::GameStandIn server;
    WindowReporterHost reporterHost;
    InputReporter reporter;
    IdleSource source;
    ArchiveHandleTable handles;
    PrefetchTracker prefetch;

private:
    uint32_t m_nextId = 0;
};

} // namespace

TEST_F(ScriptGraphicsServicesTest, EverySetSendsTheWindowStatusAtOnceAndClearsTheSettingsFlag)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    settings->WindowMode().SetValue(2, renderer, effects);
    // The flag is set by hand before each step, so that finding it cleared afterwards proves that
    // this step cleared it.
    reporter.MarkSettingsSent();

    // Antialiasing mode 2 through its fixed setter, then a volume through the indexed one while
    // the window is full screen.
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1501)));
    EXPECT_FALSE(reporter.SettingsSent());
    reporter.MarkSettingsSent();
    services.fullScreen = true;
    services.width = 1920;
    services.height = 1080;
    // 22 selects the setting and 90 is its new value, which the check on VolumeMainEffects below
    // confirms.
    ASSERT_TRUE(Run(PushLine(22) + PushLine(90) + OpLine(717)));
    EXPECT_FALSE(reporter.SettingsSent());

    ASSERT_TRUE(server.AwaitRecorded(InputReporter::kWindowMessage, 2));
    // Each message is the display mode in one byte, width and height in two bytes each with the
    // high byte first, and the antialiasing mode. 0x0556 is 1366 and 0x0300 is 768. The second
    // message still ends in 02 because the volume change left antialiasing alone.
    std::vector<RecordedMessage> expected = {
        { 66, "02" "0556" "0300" "02" }, // resizable, 1366 x 768, antialiasing 2
        { 66, "03" "0780" "0438" "02" }, // full screen, 1920 x 1080
    };
    EXPECT_EQ(server.Recorded(InputReporter::kWindowMessage), expected);
    EXPECT_EQ(settings->VolumeMainEffects().GetValue(), 90);

    // A preset clears the flag but sends nothing.
    reporter.MarkSettingsSent();
    ASSERT_TRUE(Run(OpLine(332)));
    EXPECT_FALSE(reporter.SettingsSent());
    EXPECT_EQ(server.Recorded(InputReporter::kWindowMessage).size(), 2u);
}

TEST_F(ScriptGraphicsServicesTest, PrefetchAndProbeFiguresComeFromTheRealObjects)
{
    prefetch.Update();
    ASSERT_EQ(prefetch.State(), 0);
    // Four operations leave five ints, since the probe's figures take two places.
    ASSERT_TRUE(Run(OpLine(671) + OpLine(512) + OpLine(1029) + OpLine(711)));
    // No probe: its result value 1 and complete.
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 0, 0, 1, 100 }));

    ASSERT_TRUE(Run(PushLine(0) + OpLine(1189)));
    EXPECT_FALSE(prefetch.Allowed());
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1189)));
    EXPECT_TRUE(prefetch.Allowed());

    // With the master index the walk over no archives finishes; a new cache size starts it over.
    source.masterIndex = true;
    prefetch.SetInFlightLimit(PrefetchTracker::DefaultInFlightLimit);
    // The limit of ten rounds makes a tracker that never reaches state 5 fail the assertion below
    // instead of hanging the test.
    for (int i = 0; i < 10 && prefetch.State() != 5; ++i)
        prefetch.Update();
    ASSERT_EQ(prefetch.State(), 5);
    ASSERT_TRUE(Run(OpLine(671)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 0 });
    reporter.MarkSettingsSent();
    // Operation 671 runs in the same script as the size change, so its 1 shows that the restart
    // has taken effect before the next operation. The same operation gave 0 in state 5.
    ASSERT_TRUE(Run(PushLine(-3) + OpLine(1639) + OpLine(671)));
    EXPECT_EQ(Ints(), std::vector<int32_t> { 1 });
    EXPECT_EQ(settings->DiskCacheSize().GetValue(), -3);
    EXPECT_EQ(prefetch.State(), 0);
    EXPECT_FALSE(reporter.SettingsSent());
}
