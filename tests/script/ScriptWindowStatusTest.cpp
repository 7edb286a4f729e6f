#include "script/ScriptOpsGraphics.h"

#include "net/InputReporter.h"
#include "net/MessageTables.h"

#include "ScriptGraphicsTestSupport.h"
#include "net/GameStandIn.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::RecordedMessage;

namespace {

std::string Push(int32_t v) { return "PushInt " + std::to_string(v) + "\n"; }
std::string Op(int32_t opcode) { return std::to_string(opcode) + "\n"; }

// The reporter's view of the application: in game, the fake window and the real settings.
class WindowReporterHost final : public InputReporterHost {
public:
    WindowReporterHost(ServerConnectionManager& connections, kiln_test::FakeGraphicsHost& graphics)
        : m_connections(connections)
        , m_graphics(graphics)
    {
    }
    int32_t AppMode() const override { return InputReporter::kGameMode; }
    ServerConnectionManager& Connections() override { return m_connections; }
    bool HasWindow() const override { return true; }
    int32_t WindowDisplayMode() const override
    {
        // Full screen overrides the stored window mode, so the second message can start with 03
        // while the setting itself still holds 2.
        return m_graphics.fullScreen ? 3 : m_graphics.settings->WindowMode().GetValue();
    }
    bool WindowHasKeyboardFocus() const override { return true; }
    void RenderSize(int32_t& w, int32_t& h) const override { (void)m_graphics.WindowSize(w, h); }
    int32_t AntialiasingMode() const override { return m_graphics.settings->AntialiasingMode().GetValue(); }
    std::vector<uint8_t> GraphicsSettingsBlock() const override { return {}; }
    const InterfaceEventRecord* InterfaceEvents(size_t& count) const override
    {
        count = 0;
        return nullptr;
    }
    bool CameraMoved() const override { return false; }
    void ClearCameraMoved() override {}
    bool CameraCanReport() override { return false; }
    void CameraOrientation(Orientation&) override {}

private:
    ServerConnectionManager& m_connections;
    kiln_test::FakeGraphicsHost& m_graphics;
};

class ScriptWindowStatusTest : public kiln_test::ScriptGraphicsFixture {
protected:
    ScriptWindowStatusTest()
        : table(ServerProtSizeKinds())
        , server(table)
        , reporterHost(server.Manager(), host)
        , reporter(reporterHost)
    {
        // Both callbacks reach the reporter through this, so they are set in the body, once every
        // member is built.
        host.onWindowStatus = [this] { (void)reporter.SendWindowStatus(); };
        host.onClearStatus = [this] { reporter.RequestSettings(); };
    }

    // Declaration order is construction order: server takes the table, reporterHost takes the
    // server's manager, and reporter takes reporterHost.
    ServerProtTable table;
    kiln_test::GameStandIn server;
    WindowReporterHost reporterHost;
    InputReporter reporter;
};

} // namespace

TEST_F(ScriptWindowStatusTest, EverySetSendsTheWindowStatusAtOnceAndClearsTheFlag)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    host.windowWidth = 1366;
    host.windowHeight = 768;
    settings->WindowMode().SetValue(2, renderer, effects);
    // Set the flag by hand first, so that finding it false after the run proves the script's
    // setter cleared it.
    reporter.MarkSettingsSent();

    // Antialiasing mode 2 through its fixed setter, then a volume through the indexed one while
    // the window is full screen.
    ASSERT_TRUE(Run(Push(2) + Op(1501)));
    EXPECT_FALSE(reporter.SettingsSent());
    reporter.MarkSettingsSent();
    host.fullScreen = true;
    host.windowWidth = 1920;
    host.windowHeight = 1080;
    // 22 selects the setting and 90 is its new value, which the last check finds in
    // VolumeMainEffects.
    ASSERT_TRUE(Run(Push(22) + Push(90) + Op(717)));
    EXPECT_FALSE(reporter.SettingsSent());

    ASSERT_TRUE(server.AwaitRecorded(InputReporter::kWindowMessage, 2));
    // Sizes are two bytes, high byte first: 1366 is 0x0556 and 1080 is 0x0438.
    std::vector<RecordedMessage> expected = {
        { 66, "02" "0556" "0300" "02" }, // resizable, 1366 x 768, antialiasing 2
        { 66, "03" "0780" "0438" "02" }, // full screen, 1920 x 1080
    };
    EXPECT_EQ(server.Recorded(InputReporter::kWindowMessage), expected);
    EXPECT_EQ(settings->VolumeMainEffects().GetValue(), 90);
}
