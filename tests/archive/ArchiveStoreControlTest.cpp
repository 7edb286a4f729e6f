// The game server's requests on the archive connection (its probe, its close, the full reset's
// close and reconnect) against the stand-in archive server. The requests are made on the store
// owner's thread, as the message handlers make them on the main thread, while the worker's thread
// streams groups over the same socket; the ThreadSanitizer tree runs this program too, so a
// request that touched the socket from the owner's thread would be reported there.

#include "StoreHarness.h"

#include "archive/QuillMessages.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

size_t ControlLogCount(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

size_t ControlMasterIndexRequests(const std::string& log)
{
    const std::vector<std::pair<int, int>> requests = LoggedRequests(log);
    return size_t(std::count(requests.begin(), requests.end(), std::pair<int, int>(255, 255)));
}

} // namespace

TEST(ArchiveStoreControl, ProbeCloseAndResetRunOnTheWorkersThreadWhileItStreams)
{
    StoreHarness h("control");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    const std::string log = h.LogPath(1);
    std::vector<TreeFile> files = ReadTreeFiles("base");
    std::erase_if(files, [](const TreeFile& f) { return f.archive > 2; });
    ASSERT_FALSE(files.empty());

    // The probe is asked for while the first fetches are still on their way.
    ASSERT_TRUE(h.TickUntil([&] { return h.store->HasMasterIndex(); }));
    DataBlockRef out;
    for (const TreeFile& f : files)
        (void)h.store->FetchFile(out, *h.handles.Find(f.archive), f.group, f.file, 1, FetchUrgent);
    h.store->ControlConnection(QuillControl::SendProbe);
    std::vector<std::string> got;
    ASSERT_TRUE(h.FetchAll(files, FetchUrgent, got));
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(got[i], files[i].bytes) << files[i].archive << "/" << files[i].group << "/" << files[i].file;
    ASSERT_TRUE(h.TickUntil([&] { return ReadWholeFile(log).find("\"probe\"") != std::string::npos; }))
        << ReadWholeFile(log);
    EXPECT_EQ(ControlLogCount(ReadWholeFile(log), "\"event\": \"probe\", \"bytes\": \"070000000000\""), 1u)
        << ReadWholeFile(log);

    // The close: the stand-in sees the connection end after the probe.
    h.store->ControlConnection(QuillControl::Disconnect);
    ASSERT_TRUE(h.TickUntil([&] {
        const std::string text = ReadWholeFile(log);
        return text.find("\"event\": \"closed\"", text.find("\"event\": \"probe\"")) != std::string::npos;
    })) << ReadWholeFile(log);
    EXPECT_EQ(ControlLogCount(ReadWholeFile(log), "\"event\": \"handshake\""), 1u);

    // The full reset: the loaded master index goes and the connection comes back, which asks
    // for the master index again over a new handshake.
    h.store->DropMasterIndex();
    h.store->ControlConnection(QuillControl::Reconnect);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->HasMasterIndex(); })) << ReadWholeFile(log);
    EXPECT_EQ(ControlLogCount(ReadWholeFile(log), "\"event\": \"handshake\""), 2u) << ReadWholeFile(log);
    EXPECT_EQ(ControlMasterIndexRequests(log), 2u) << ReadWholeFile(log);
    EXPECT_EQ(ControlLogCount(ReadWholeFile(log), "\"event\": \"probe\""), 1u);
}
