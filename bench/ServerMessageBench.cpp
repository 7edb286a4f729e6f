// Mixed small server messages over loopback from the stand-in game server: the pump (masked
// opcodes, framing, at most 100 messages per call) dispatching into the bound handlers and their
// stores, against the same pump into handlers that do nothing, with the heap allocations per
// message once warm.

#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "handlers/HandlerFixture.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"

#include "support/StandIn.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Drives the client's message pump with a scripted stream from a separate server process. The
// table of kinds feeds three places that must agree: the script the server plays, the byte total
// that tells when the stream is used up, and the handlers replaced for the reference run. Each
// iteration starts a server, connects, installs the ciphers and waits for the whole stream to
// arrive, all with the clock stopped. The timed part then pumps until the byte total is reached.
struct Kind {
    const char* step; // a message-player step without its repeat
    int opcode;
};

// A step's message name and its opcode must describe the same message. If they differ, TotalBytes
// no longer matches what the server sends and Pump's end condition is wrong.
const Kind kKinds[] = {
    {R"({"message": "skill_update", "args": [3, 50, 123456])", 90},
    {R"({"message": "minimap_mode", "args": [1])", 28},
    {R"({"message": "world_value", "args": [7])", 131},
    {R"({"message": "server_slot", "args": [1, 2, 13, 99, [1, 2, 3, 4]])", 47},
    {R"({"message": "set_zone_base", "args": [1, 1, 0])", 80},
    {R"({"message": "session_status_a", "args": [4])", 172},
    {R"({"message": "local_player_flag_value", "args": [-5, 1])", 184},
    {R"({"message": "local_player_address", "args": [16777343])", 99},
    {R"({"message": "skill_table_word", "args": [-2])", 10},
    {R"({"message": "option_mode_white", "args": [2])", 166},
};
constexpr int kRounds = 200;
constexpr int kRepeat = 10;
// 200 rounds of 10 repeats of 10 kinds make 20,000 messages, the 20K in the benchmark names.
constexpr int kMessages = kRounds * kRepeat * int(std::size(kKinds));

// Reports a client that is steadily in game with no login or script work going on, and ignores
// mode changes, so the pump meets the same conditions on every call.
class BenchHost : public hvn::ConnectionHost {
public:
    int32_t CurrentMode() const override { return Game; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
};

std::string ScriptPath()
{
    std::string path = "/tmp/kiln-server-message-bench.json";
    std::ofstream out(path);
    // The seed has to equal the one given to InstallCiphers in Pump, or the opcodes would not
    // unmask to the right values.
    out << "{\"seed\": [5, 6, 7, 8], \"steps\": [";
    for (int round = 0; round < kRounds; ++round)
        for (const Kind& kind : kKinds)
            out << kind.step << ", \"repeat\": " << kRepeat << "}, ";
    // Each step before this one ends in a comma, so this last step also completes the list as
    // valid JSON. The wait holds the script open after the last message while the client is still
    // pumping.
    out << "{\"wait\": 60000}]}";
    return path;
}

// Adds the opcode, one byte below 128 and two from there up, to the fixed body size of each kind.
// Six of the ten opcodes are below 128 and four are not, which makes 14 opcode bytes for one
// message of each kind. It works for kinds whose sizeKind is a plain length, and each opcode must
// be in the table, as the result of Find is used unchecked.
size_t TotalBytes(const hvn::ServerProtTable& table)
{
    size_t bytes = 0;
    for (const Kind& kind : kKinds)
        bytes += size_t((kind.opcode < 128 ? 1 : 2) + table.Find(kind.opcode)->sizeKind) * kRounds * kRepeat;
    return bytes;
}

void Pump(benchmark::State& state, bool bound)
{
    kiln_test::HandlerFixture fixture;
    hvn::StatType type;
    type.maxLevel = 99;
    // The skill_update step carries 3 as its first argument, so that stat gets a type with a
    // maximum level for the handler to work with.
    fixture.vars.stats[3].type = &type;
    if (!bound)
        for (const Kind& kind : kKinds)
            fixture.table.Install(kind.opcode, [](hvn::PacketBuffer&, int, hvn::IsaacCipher*) {
                // Leaves the body unread and reports success, so the reference run still pays for
                // unmasking and framing but not for decoding or storing.
                return hvn::HandlerStatus::Handled;
            });
    const size_t total = TotalBytes(fixture.table);
    const std::string script = ScriptPath();
    BenchHost host;
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kiln_test::StandIn server;
        if (!server.Start("game_server.py", {"--script", script})) {
            state.SkipWithError("stand-in did not start");
            return;
        }
        hvn::ServerConnectionManager manager(host, fixture.table);
        hvn::ServerConnection& c = *manager.Game();
        c.Connect("127.0.0.1", uint16_t(server.Port()), 0);
        // Gives up after 400 polls. A connection that failed is caught by the IsConnected test in
        // the timed loop, which then ends at once.
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        // Must come before the first read, because the opcodes arrive masked.
        c.InstallCiphers(hvn::IsaacSeed {{5, 6, 7, 8}});
        // Waits up to about four seconds for the full stream, so the timed loop reads buffered
        // bytes and does not measure the server's speed.
        for (int i = 0; i < 4000 && c.Available() < total; ++i)
            usleep(1000);
        // Warm: the first pump call reaches every store once before counting.
        manager.ReadServerMessages(c);
        // One call handles at most 100 messages, which is exactly one round of the script, so all
        // ten kinds have been through their handlers when counting begins.
        const uint64_t before = hvn::SystemAllocator::AllocationCount();
        state.ResumeTiming();
        // One call does not empty the buffer, hence the loop. The connection test stops it from
        // spinning if the server goes away early.
        while (size_t(c.BytesReceived()) < total && c.IsConnected())
            manager.ReadServerMessages(c);
        state.PauseTiming();
        allocations += hvn::SystemAllocator::AllocationCount() - before;
        state.ResumeTiming();
    }
    state.counters["heap allocs/msg"] = double(allocations) / double(state.iterations() * kMessages);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
}

} // namespace

int main(int argc, char** argv)
{
    (void)hvn::BucketAllocator::RegisterPoolSet(hvn::BucketAllocator::PoolSet::Main);
    // The iteration count is fixed because each one starts a server process; left to itself, the
    // library would add iterations until the short timed part filled its minimum time.
    benchmark::RegisterBenchmark("MixedMessages20K/kiln", [](benchmark::State& s) { Pump(s, true); })
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MixedMessages20K/reference", [](benchmark::State& s) { Pump(s, false); })
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    return hvn::bench::RunPairs(argc, argv);
}
