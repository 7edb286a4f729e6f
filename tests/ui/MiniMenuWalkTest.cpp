// The walk option's messages as the stand-in game server receives them, and the teleport that
// replaces them for a privileged player holding shift and ctrl.

#include "MiniMenuTestSupport.h"
#include "support/StandIn.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using namespace hvn;
using kiln_test::MenuFixture;

namespace {

// Each test has its own temporary folder for the server's script and record. Serve starts the
// server and connects, and Received flushes what the clicks queued and reads the record back.
class WalkMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array, not a
        // pointer to a literal.
        char folder[] = "/tmp/kiln-menu-walk-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
    }
    void TearDown() override
    {
        // The server stops before its files go, and rmdir takes only an empty folder, so both
        // files go first. A test that never called Serve has neither file, and the failed removals
        // are ignored.
        server.Stop();
        std::remove((dir + "/script.json").c_str());
        std::remove((dir + "/record.txt").c_str());
        rmdir(dir.c_str());
    }

    bool Serve(int expected)
    {
        // The temporary stream closes at the end of this statement, so the script is written out
        // before the server starts.
        std::ofstream(dir + "/script.json") << "{\"seed\": null, \"steps\": [{\"expect\": " << expected
                                            << ", \"timeout\": 5000}]}";
        if (!server.Start("game_server.py", { "--script", dir + "/script.json", "--record", dir + "/record.txt" }))
            return false;
        connection = MakeHeapShared<ServerConnection>();
        connection->Connect("127.0.0.1", uint16_t(server.Port()), 0);
        for (int i = 0; i < 400 && connection->IsConnecting(); ++i)
            connection->PollConnect(0, 10);
        f.host.connection = connection.Get();
        return connection->IsConnected();
    }

    std::vector<std::string> Received(size_t n)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i) {
            (void)connection->Flush();
            // The record is read from its start in each round, so the previous round's lines must
            // go. After 400 rounds the list is returned even if short, and the caller's comparison
            // fails.
            lines.clear();
            std::ifstream in(dir + "/record.txt");
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
            if (lines.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    MenuFixture f;
    SharedPtr<ServerConnection> connection;
    kiln_test::StandIn server;
    std::string dir;
};

} // namespace

TEST_F(WalkMessages, WorldAndMinimapWalksArriveAsWritten)
{
    ASSERT_TRUE(Serve(3));
    // A world walk to (3200, 3200), then the same with ctrl, then a minimap walk.
    f.menu.AddWalkOption(3200, 3200, 0);
    f.Click(0, 10, 10);
    f.host.modifiers = 4;
    f.menu.Reset(true);
    f.menu.AddWalkOption(3200, 3200, 0);
    f.Click(0, 10, 10);
    f.host.modifiers = 0;
    f.menu.Reset(true);
    f.menu.AddWalkOption(3201, 100, 1);
    f.Click(0, 10, 10);
    // posX 3200 = 0x0c80, posY -45 = 0xffd3.
    EXPECT_EQ(Received(3), (std::vector<std::string> { "117 0c00000c00", "117 0c00010c00",
                                                       "115 0c010000e4ffff0000390000590c80ffd33f" }));
    ASSERT_EQ(f.host.markers.size(), 3u);
    // A tile is 512 units wide, so tile * 512 + 256 is its middle.
    EXPECT_EQ(f.host.markers[0], (std::array<int32_t, 3> { 3200 * 512 + 256, 3200 * 512 + 256, 2 }));
    EXPECT_EQ(f.menu.CrossKind(), 1); // from the world walks; the minimap walk drew none
}

TEST_F(WalkMessages, ShiftCtrlAtPrivilegeTeleportsInsteadOfSending)
{
    ASSERT_TRUE(Serve(1));
    f.host.privilege = 1;
    f.host.modifiers = 1 | 4;
    f.menu.AddWalkOption(3200, 3100, 0);
    f.Click(0, 10, 10);
    // Checked before Received can flush the queue, so an empty queue means that the click sent
    // nothing.
    EXPECT_EQ(connection->QueuedMessages(), 0u);
    ASSERT_EQ(f.host.teleports.size(), 1u);
    EXPECT_EQ(f.host.teleports[0], (std::array<int32_t, 3> { 2, 3200, 3100 }));
    EXPECT_TRUE(f.host.markers.empty());
    // Privilege 0 with the same keys walks (ctrl byte set).
    f.host.privilege = 0;
    f.menu.Reset(true);
    f.menu.AddWalkOption(3200, 3100, 0);
    f.Click(0, 10, 10);
    // 3100 is 0x0c1c, and its low byte arrives with 128 added: 0x1c becomes 0x9c. The low byte of
    // 3200 (0x0c80) wraps round to 0x00.
    EXPECT_EQ(Received(1), (std::vector<std::string> { "117 0c00010c9c" }));
}

TEST_F(WalkMessages, NoLocalPlayerSendsNothing)
{
    MenuFixture g;
    ServerConnection unconnected;
    g.host.connection = &unconnected;
    g.host.hasPlayer = false;
    g.menu.AddWalkOption(1, 1, 0);
    g.Click(0, 10, 10);
    // The option was still performed, so the empty queue is not due to a click that missed.
    EXPECT_EQ(g.performed, std::vector<int32_t> { 23 });
    EXPECT_EQ(unconnected.QueuedMessages(), 0u);
    EXPECT_TRUE(g.host.markers.empty());
}
