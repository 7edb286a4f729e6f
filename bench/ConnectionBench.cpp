// Incoming server messages over loopback from the stand-in server of tools/: our pump (masked
// opcodes, framing, dispatch to a handler) against a plain recv loop that only drains the same
// bytes, with the heap allocations per dispatched message.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/PacketBuffer.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include "support/StandIn.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Few enough that all of them fit the kernel's receive buffer, so both sides are timed only
// once every byte has arrived and the python sender's pace does not count.
constexpr int kMessages = 20000;
// Opcode 5 (8-byte body) behind a one-byte masked opcode: 9 bytes each.
constexpr size_t kBytes = size_t(kMessages) * 9;

// Answers with fixed values: the mode stays Game and requests to change it are ignored, so the
// pump runs under the same conditions throughout.
class BenchHost : public hvn::ConnectionHost {
public:
    int32_t CurrentMode() const override { return Game; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
};

std::string ScriptPath(bool masked)
{
    std::string path = std::string("/tmp/kiln-connection-bench-") + (masked ? "masked" : "plain") + ".json";
    std::ofstream(path) << "{\"seed\": " << (masked ? "[1, 2, 3, 4]" : "null")
                        << ", \"steps\": [{\"send\": 5, \"body\": \"0102030405060708\", \"repeat\": " << kMessages
                        << "}, {\"wait\": 60000}]}";
    return path;
}

void KilnPump(benchmark::State& state)
{
    hvn::ServerProtTable table(hvn::ServerProtSizeKinds());
    uint64_t sum = 0;
    // Reads the whole 8-byte body as one number. Adding it to sum gives the handler a result that
    // can be observed.
    table.Install(5, [&sum](hvn::PacketBuffer& body, int, hvn::IsaacCipher*) {
        sum += body.ReadU64();
        return hvn::HandlerStatus::Handled;
    });
    BenchHost host;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // Starting the server, connecting and waiting for the data are kept out of the timing.
        state.PauseTiming();
        kiln_test::StandIn server;
        if (!server.Start("game_server.py", { "--script", ScriptPath(true) })) {
            state.SkipWithError("stand-in did not start");
            return;
        }
        hvn::ServerConnectionManager manager(host, table);
        hvn::ServerConnection& c = *manager.Game();
        c.Connect("127.0.0.1", uint16_t(server.Port()), 0);
        // Polls at most 400 times, so a connection that never completes cannot hang the benchmark
        // here.
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        // The seed must equal the one written by ScriptPath, and the ciphers must be in place
        // before the first read, because the opcodes arrive masked.
        c.InstallCiphers(hvn::IsaacSeed { { 1, 2, 3, 4 } });
        // Waits until all 180,000 bytes are available, giving up after 2,000 sleeps of a
        // millisecond each.
        for (int i = 0; i < 2000 && c.Available() < kBytes; ++i)
            usleep(1000);
        sum = 0;
        uint64_t before = hvn::SystemAllocator::AllocationCount();
        state.ResumeTiming();
        int dispatched = 0;
        // One read need not deliver all messages, so the loop goes on until they are counted or
        // the connection is lost.
        while (dispatched < kMessages && c.IsConnected()) {
            int last = c.BytesReceived();
            manager.ReadServerMessages(c);
            // Messages are counted by how far the byte counter moved: an advance of 900 bytes is
            // 100 messages of 9.
            dispatched += (c.BytesReceived() - last) / 9;
        }
        state.PauseTiming();
        allocations += hvn::SystemAllocator::AllocationCount() - before;
        benchmark::DoNotOptimize(sum);
        state.ResumeTiming();
    }
    // An average over all iterations, the first included, since each one works with a new manager.
    state.counters["heap allocs/msg"] = double(allocations) / double(state.iterations() * kMessages);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

void PlainRecv(benchmark::State& state)
{
    // Static, so the 64 KiB take neither stack nor heap. Draining 180,000 bytes takes at least
    // three calls with it.
    static char buffer[1 << 16];
    for (auto _ : state) {
        state.PauseTiming();
        kiln_test::StandIn server;
        // Uses the same masked script as the pump. The bytes are only counted here, so no cipher
        // is needed.
        if (!server.Start("game_server.py", { "--script", ScriptPath(true) })) {
            state.SkipWithError("stand-in did not start");
            return;
        }
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(server.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int waiting = 0;
        // FIONREAD tells how many bytes are waiting without consuming them, which gives the same
        // starting point as the wait in the pump.
        for (int i = 0; i < 2000 && (ioctl(fd, FIONREAD, &waiting) != 0 || size_t(waiting) < kBytes); ++i)
            usleep(1000);
        state.ResumeTiming();
        size_t got = 0;
        while (got < kBytes) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero means that the peer closed the connection and a negative value an error; both
            // end the loop early.
            if (n <= 0)
                break;
            got += size_t(n);
        }
        state.PauseTiming();
        close(fd);
        state.ResumeTiming();
    }
    // Reported in messages although none is parsed, so that the rate can be set beside the pump's.
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

} // namespace

int main(int argc, char** argv)
{
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    // The iteration count is fixed at 5 because each one starts a server and waits for its data.
    // That makes 100,000 messages per benchmark.
    benchmark::RegisterBenchmark("Pump20K/kiln", KilnPump)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Pump20K/reference", PlainRecv)->Iterations(5)->Unit(benchmark::kMillisecond);
    return hvn::bench::RunPairs(argc, argv);
}
