#include "vars/TaggedInputRecorder.h"

#include "net/MessageTables.h"
#include "net/ServerConnection.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

class TaggedInputRecorderTest : public ::testing::Test {
protected:
    TaggedInputRecorderTest()
        : table(ServerProtSizeKinds())
        , server(table)
    {
    }

    std::vector<std::string> Bodies(int opcode) const
    {
        std::vector<std::string> bodies;
        for (const auto& m : server.Recorded(opcode))
            bodies.push_back(m.body);
        return bodies;
    }

    ServerProtTable table;
    kiln_test::GameStandIn server;
    TaggedInputRecorder recorder;
};

// Each sample carries its own extra byte after the mouse path's encoding, and the flush then
// sends the oldest event, one per flush.
TEST_F(TaggedInputRecorderTest, SamplesCarryTheirByteAndEventsFollowOnePerFlush)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    recorder.AddSample(TaggedSample {100, 200, 1000, 0x11});
    recorder.AddSample(TaggedSample {103, 200, 1060, 0x22}); // small form
    recorder.AddSample(TaggedSample {103, 200, 1080, 0x33}); // same position: skipped, byte too
    recorder.AddSample(TaggedSample {-1, 5, 1100, 0x44});    // outside: large form
    recorder.AddEvent(TaggedEvent {7, 10, 20, 5000});
    recorder.AddEvent(TaggedEvent {8, 70000, 3, 5300});
    recorder.AddEvent(TaggedEvent {9, 1, 1, 100000});
    recorder.Flush(&server.Connection());
    recorder.Flush(&server.Connection()); // no samples: only the next event
    recorder.Flush(&server.Connection());
    recorder.Flush(&server.Connection()); // nothing left
    ASSERT_TRUE(server.AwaitRecorded(93, 3));
    EXPECT_EQ(Bodies(105), std::vector<std::string> {
                               "0000"                    // remainder sum 0 over 3 samples
                               "ffff" "00c80064" "11"    // first ever
                               "38e0" "22"               // 3 ticks, dx 3
                               "c2" "80000000" "44"});   // 2 ticks, dx -104: large form, outside
    EXPECT_EQ(Bodies(93), (std::vector<std::string> {
                              "07" "ffff" "0014000a",   // the first event: 0xffff
                              "08" "012c" "0003fffe",   // 300 ms later; x clamped to 0xfffe
                              "09" "ffff" "00010001",   // over 0xffff ms: clamped
                          }));
    EXPECT_EQ(recorder.UnreadEvents(), 0u);
}

// The rings keep their newest entries: 199 samples and 9 events. A flush takes samples of three
// bytes (small form and the extra byte) until 245 bytes follow the length byte: the first sample's
// nine bytes with the summary, 79 more, and the one in hand is dropped.
TEST_F(TaggedInputRecorderTest, FullRingsDropTheirOldestEntries)
{
    for (int i = 0; i < 250; ++i)
        recorder.AddSample(TaggedSample {float(i), 0, uint64_t(1000 + 20 * i), 0});
    for (int i = 0; i < 12; ++i)
        recorder.AddEvent(TaggedEvent {uint8_t(i), 0, 0, uint64_t(1000 + i)});
    EXPECT_EQ(recorder.UnreadSamples(), 199u);
    EXPECT_EQ(recorder.UnreadEvents(), 9u);
    ServerConnection unconnected;
    recorder.Flush(&unconnected);
    EXPECT_EQ(recorder.UnreadEvents(), 8u);
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
    EXPECT_EQ(recorder.UnreadSamples(), 199u - 81u);
}

} // namespace
} // namespace hvn
