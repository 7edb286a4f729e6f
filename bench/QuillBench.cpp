// Archive transport throughput: group data delivered by the archive worker over loopback beside a
// plain socket read loop of the same bytes from the same stand-in server; and the cost of the
// reply checks (Whirlpool and CRC-32) per MiB.

#include "ArchiveHandshake.h"
#include "BenchRatio.h"

#include "archive/QuillWorker.h"
#include "core/ThreadRegistry.h"
#include "core/Whirlpool.h"
#include "support/StandIn.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace hvn;

namespace {

constexpr size_t GroupBytes = 8u << 20;

// A linear congruential generator with a fixed seed, so calls with the same n give the same bytes.
// Bits 16 to 23 of the state are used because the low bits of such a generator repeat after short
// cycles.
std::vector<uint8_t> Sample(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
    }
    return bytes;
}

// One stored group of GroupBytes in a fresh tree, served by one stand-in for the whole run.
struct Server {
    // The container is a zero byte, the length as four big-endian bytes, then the data: 8388608 is
    // 0x00800000, so the header reads 0, 0, 128, 0, 0 and the whole comes to 8388613 bytes.
    Server()
    {
        root = std::filesystem::temp_directory_path() / ("quill-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "2");
        std::vector<uint8_t> plain = Sample(GroupBytes);
        container = { 0, uint8_t(GroupBytes >> 24), uint8_t(GroupBytes >> 16), uint8_t(GroupBytes >> 8),
                      uint8_t(GroupBytes) };
        container.insert(container.end(), plain.begin(), plain.end());
        std::ofstream(root / "2" / "1", std::ios::binary)
            .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
        started = standIn.Start("archive_server.py", { "--root", root.string(), "--lifetime", "600" });
        // Taken over the five header bytes as well as the data.
        crc = int32_t(crc32(0, container.data(), uInt(container.size())));
    }
    ~Server()
    {
        standIn.Stop();
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
    std::vector<uint8_t> container;
    kiln_test::StandIn standIn;
    bool started = false;
    int32_t crc = 0;
};

Server& TheServer()
{
    // Built on the first call and destroyed at program exit, so the benchmarks share one server
    // and the tree stays in place between runs.
    static Server server;
    return server;
}

// The worker on its own thread, ticking every 5 ms as in the client; the benchmark thread plays
// the main thread and counts the group bytes that reach it.
void WorkerGroups(benchmark::State& state)
{
    Server& server = TheServer();
    if (!server.started) {
        state.SkipWithError("stand-in server did not start");
        return;
    }
    size_t delivered = 0;
    bool arrived = false;
    bool connected = false;
    ThreadRegistry registry;
    // The flags and the counter are plain variables without a lock, so this callback has to run on
    // the benchmark thread, inside DeliverMessages.
    auto worker = QuillWorker::Create([&](PacketBuffer& message) {
        if (PeekQuillMessageKind(message) == QuillMessageKind::Status) {
            connected = true;
            return;
        }
        QuillGroupReply reply;
        if (reply.Decode(message) && reply.status == 0) {
            delivered += reply.stored.size();
            arrived = true;
        }
    });
    if (!registry.StartThread("QuillWorkerThread", worker)) {
        state.SkipWithError("worker thread did not start");
        return;
    }
    // Polls rather than blocks; the 200 microsecond sleep can add about one sleep to each measured
    // reply.
    auto waitFor = [&](bool& flag) {
        while (!flag) {
            registry.DeliverMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };

    std::string address = "127.0.0.1:" + std::to_string(server.standIn.Port());
    QuillConfigureMessage configure;
    configure.addresses.primary = address.c_str();
    configure.addresses.alternate = address.c_str();
    configure.handshake = BenchArchiveHandshake();
    configure.keyCount = 31;
    worker->PostMessage(EncodeQuillMessage(configure));
    waitFor(connected);

    QuillGroupRequest ask;
    ask.archive = 2;
    ask.group = 1;
    ask.fileCount = 1;
    ask.crc = server.crc;
    ask.version = 1;
    ask.requestClass = 1;
    for (auto _ : state) {
        arrived = false;
        worker->PostMessage(EncodeQuillMessage(ask));
        waitFor(arrived);
    }
    state.SetBytesProcessed(int64_t(delivered));
    registry.StopAll();
}

// recv may return fewer bytes than asked, so this loops until n have arrived; end of stream or an
// error gives false, with out partly filled.
bool ReadAll(int fd, uint8_t* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = recv(fd, out + done, n - done, 0);
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

void PlainSocketGroups(benchmark::State& state, int receiveBuffer)
{
    Server& server = TheServer();
    if (!server.started) {
        state.SkipWithError("stand-in server did not start");
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect because TCP settles its window scaling while connecting; 0 leaves the
    // kernel's own sizing on.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.standIn.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    std::vector<uint8_t> handshake = BenchArchiveHandshake();
    send(fd, handshake.data(), handshake.size(), 0);
    // One byte plus 31 keys of four bytes, 125 in all, has to be drained here or the first group
    // would be read out of step.
    std::vector<uint8_t> keys(1 + 31 * 4);
    ReadAll(fd, keys.data(), keys.size());
    const uint8_t frame[10] = { 0x10, 2, 0, 0, 0, 1, 0x03, 0x99, 0, 0 };
    // The same bytes the worker reads: the container cut into windows, each with its header.
    size_t windows = (server.container.size() + 102394) / 102395;
    // The window count is rounded up: 8388613 bytes in windows of 102395 make 82, so wire holds
    // 8388613 + 82 * 5 = 8389023 bytes. The size must be exact, since ReadAll waits for the last
    // byte and anything left over would spill into the next iteration.
    std::vector<uint8_t> wire(server.container.size() + windows * 5);
    size_t delivered = 0;
    for (auto _ : state) {
        send(fd, frame, sizeof frame, 0);
        if (!ReadAll(fd, wire.data(), wire.size())) {
            state.SkipWithError("read failed");
            break;
        }
        // Leaves out the window headers and the container's five bytes, which gives 8388608 per
        // round.
        delivered += server.container.size() - 5;
    }
    state.SetBytesProcessed(int64_t(delivered));
    close(fd);
}

void WhirlpoolPerMiB(benchmark::State& state)
{
    std::vector<uint8_t> bytes = Sample(1u << 20);
    uint8_t digest[Whirlpool::DigestBytes];
    for (auto _ : state) {
        WhirlpoolState hash {};
        // The length is given in bits: 1048576 bytes become 8388608.
        Whirlpool::Add(bytes.data(), uint64_t(bytes.size()) * 8, hash);
        Whirlpool::Finalize(hash, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void Crc32PerMiB(benchmark::State& state)
{
    std::vector<uint8_t> bytes = Sample(1u << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, bytes.data(), uInt(bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // Real time: the worker's thread and the stand-in do the work, not the benchmark thread.
    benchmark::RegisterBenchmark("LoopbackGroup8MiB/kiln", WorkerGroups)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LoopbackGroup8MiB/reference", PlainSocketGroups, 0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The worker's socket asks for a 1 MiB kernel receive buffer, which turns off the kernel's
    // automatic growth of the buffer; this reference reads with the same fixed size.
    benchmark::RegisterBenchmark("LoopbackGroup8MiBFixedBuffer/reference", PlainSocketGroups, 1048576)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // Runs the same function as the first kiln entry; only the reference it is set beside differs.
    benchmark::RegisterBenchmark("LoopbackGroup8MiBFixedBuffer/kiln", WorkerGroups)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ReplyCheck/Whirlpool1MiB", WhirlpoolPerMiB)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ReplyCheck/Crc32_1MiB", Crc32PerMiB)->Unit(benchmark::kMicrosecond);
    std::printf("LoopbackGroup8MiB: both sides read the same windows of the same 8 MiB group from the same "
                "stand-in. The kiln side also does what delivery needs and the reference skips: the CRC-32 "
                "check, the copy into the message, the hand-over to the main thread and the wait for the "
                "worker's next 5 ms tick; the reference only reads the bytes.\n");
    return hvn::bench::RunPairs(argc, argv);
}
