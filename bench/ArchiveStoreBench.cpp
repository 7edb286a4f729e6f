// The archive store end to end over loopback: a cold fetch of every group of a fixture archive
// (master index, index, groups, disk cache writes) beside a plain socket that reads the same bytes
// from the same stand-in server; and a warm fetch of the same groups from the disk cache beside
// reading the same rows from the SQLite file directly. The peak resident memory of the process is
// reported with the store's 64 MiB group budget.
//
// The size is KILN_STORE_BENCH_MIB mebibytes (100 unless set), in groups of 256 KiB.
//
// A third pair shows what bounds the warm fetch: only inflating the same rows (already in memory)
// on every core, with libdeflate's whole-buffer decoder (as the store does) beside zlib's. A warm
// fetch hands out plain bytes, so it can be no faster than that floor.
//
// After the table the program prints each fetch against its target: the warm fetch against the
// libdeflate floor plus the SQLite read of the same rows plus one master index round trip (at most
// 1.3 times), the cold fetch
// against the raw transfer plus the stand-in's own gathering delays (at most 1.5 times). The
// stand-in waits 20 ms for further frames before it answers a batch of requests; the batches it
// answered beyond those of the raw transfer are the delays the client cannot avoid.
//
// The warm fetch cannot skip the network: a stored archive index is only taken when its version
// equals the master index's entry, and nothing is served from the disk cache before that index is
// in place. So the warm reference also holds one master index round trip over a plain socket
// (connect, handshake, one request, the whole reply), which includes one gathering wait of the
// stand-in.
//
// The cold and the warm fetch's phases follow: when the first group was handed out, how long after
// it the last one came, and how long after that the store's end took (which waits for the disk
// cache's writes and joins the store's threads).
//
// Then the warm fetch and its reference in processor time of the whole process (every thread)
// with their minor page faults, the cold fetch's processor time beside the raw transfer's (and the
// cold fetch's minor page faults: fresh memory its decoding and receiving touched), and one
// line on what the references read against what the fetch must do. When the machine has more
// runnable threads than cores, every thread waits its turn and those figures, not the wall clock,
// show the work.
//
// Before the pairs, the program fetches the archive six times in one process and prints the
// resident size read from /proc/self/statm before and after each fetch (see
// PrintResidentAcrossFetches for what "before" is). KILN_STORE_BENCH_PAIRS_ONLY=1 leaves that
// table out, for profiling the pairs alone.

#include "ArchiveHandshake.h"
#include "BenchRatio.h"

#include "archive/ArchiveStore.h"
#include "archive/WholeInflate.h"
#include "archive/GroupCache.h"
#include "archive/MasterIndexKey.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <span>
#include <sqlite3.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace hvn;

namespace {

constexpr size_t kWindow = 102400;
// The stand-in's wait for further frames before it answers what it has (archive_server.py).
constexpr double kGatherSeconds = 0.020;

// Wall-clock seconds of every timed run, by what was timed, for the targets printed at the end.
struct Figures {
    std::vector<double> cold;
    std::vector<double> raw;
    std::vector<double> warm;
    std::vector<double> sqlite;
    std::vector<double> masterTrip;
    std::vector<double> deflateFloor;
    std::vector<double> zlibFloor;
    // Batches the stand-in answered during the last cold fetch and the last raw transfer.
    size_t coldBatches = 0;
    size_t rawBatches = 0;
    size_t warmBatches = 0;
    // Processor time of the whole process (every thread of it) and its minor page faults during
    // each timed run. On a machine busier than its cores, where every thread waits its turn, these
    // are what the comparison rests on.
    std::vector<double> coldCpu;
    // Of each cold fetch: the first and the last group handed out and the store's end, in
    // seconds from the store's creation.
    std::vector<double> coldFirstGroup;
    std::vector<double> coldLastGroup;
    std::vector<double> coldStoreGone;
    std::vector<double> warmFirstGroup;
    std::vector<double> warmLastGroup;
    std::vector<double> warmStoreGone;
    std::vector<double> rawCpu;
    std::vector<double> warmCpu;
    std::vector<double> sqliteCpu;
    std::vector<double> deflateFloorCpu;
    std::vector<double> warmFaults;
    std::vector<double> coldFaults;
    std::vector<double> sqliteFaults;
    std::vector<double> floorFaults;
    // What the references read: rows (each a group) and their stored and plain bytes.
    size_t sqliteRows = 0;
    size_t floorRows = 0;
    size_t floorStoredBytes = 0;
    size_t floorPlainBytes = 0;
};

Figures& TheFigures()
{
    static Figures figures;
    return figures;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's processor time (user and system, every thread) and minor page faults so far.
struct Usage {
    double seconds = 0.0;
    double faults = 0.0;
};

Usage ProcessUsage()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return { toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime), double(usage.ru_minflt) };
}

Usage UsageSince(const Usage& start)
{
    const Usage now = ProcessUsage();
    return { now.seconds - start.seconds, now.faults - start.faults };
}

int BenchMib()
{
    const char* text = std::getenv("KILN_STORE_BENCH_MIB");
    int mib = text ? std::atoi(text) : 100;
    return mib > 0 ? mib : 100;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process's resident size now from /proc/self/statm: all of it (the second field) and its
// anonymous share (less the third field, the pages backed by files such as the program's code and
// the libraries, which the first fetch pages in). In MiB; -1 when the file cannot be read.
struct Resident {
    double total = -1.0;
    double anonymous = -1.0;
};

Resident ResidentMib()
{
    std::ifstream in("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    long long shared = 0;
    if (!(in >> size >> resident >> shared))
        return {};
    const double page = double(sysconf(_SC_PAGESIZE)) / 1048576.0;
    return {double(resident) * page, double(resident - shared) * page};
}

double PeakRssMib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The bench tree, its stand-in and a cache folder that the cold run fills and the warm run reads.
struct Fixture {
    Fixture()
    {
        root = std::filesystem::temp_directory_path() / ("kiln-store-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        mib = BenchMib();
        std::string command = "python3 '" + std::string(KILN_SOURCE_DIR) + "/tools/store_fixtures.py' '"
            + (root / "trees").string() + "' --key '" + (root / "key.pem").string() + "' --bench "
            + std::to_string(mib) + " > /dev/null";
        if (std::system(command.c_str()) != 0)
            return;
        for (const auto& entry : std::filesystem::directory_iterator(root / "trees" / "bench" / "0")) {
            size_t bytes = size_t(entry.file_size());
            groupBytes += bytes;
            wireBytes += bytes + (bytes + kWindow - 6) / (kWindow - 5) * 5;
            ++groups;
        }
        const size_t masterBytes = size_t(std::filesystem::file_size(root / "trees" / "bench" / "255" / "255"));
        masterWireBytes = masterBytes + (masterBytes + kWindow - 6) / (kWindow - 5) * 5;
        std::istringstream key(ReadFile(root / "trees" / "key.txt"));
        key >> exponent >> modulus;
        batches = root / "batches.txt";
        started = server.Start("archive_server.py", { "--root", (root / "trees" / "bench").string(), "--lifetime", "1200",
                                                      "--batches", batches.string() });
        std::printf("archive store benchmark: %d MiB of plain data in %zu groups, %.1f MiB on the wire\n", mib, groups,
                    double(groupBytes) / 1048576.0);
    }
    ~Fixture()
    {
        server.Stop();
        std::filesystem::remove_all(root);
    }

    // The batches the stand-in has answered so far.
    size_t Batches() const
    {
        std::ifstream in(batches);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    std::filesystem::path root;
    std::filesystem::path batches;
    kiln_test::StandIn server;
    bool started = false;
    int mib = 0;
    size_t groups = 0;
    size_t groupBytes = 0;
    size_t wireBytes = 0;
    size_t masterWireBytes = 0;
    std::string exponent;
    std::string modulus;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// How long a fetch of the memory figures goes on running the client's frames after its last
// group: past the disk cache thread's idle close (up to about 1.25 s after its last row, which
// on a loaded machine comes a second or more after the last group), at which a running client
// hands a burst's memory back.
constexpr auto kSettle = std::chrono::milliseconds(3000);

// When a fetch's groups came out, in seconds from the store's creation: the first and the last
// group handed out, and the end of the store's destruction (which waits for its disk writes).
struct FetchPhases {
    double firstGroup = 0.0;
    double lastGroup = 0.0;
    double storeGone = 0.0;
};

// Fetches the first `count` groups of archive 0 (every group unless given) through a new store
// over `cache`; the store is destroyed at the end, which waits for its disk writes. With
// `settled`, the frames go on for kSettle after the last group and the resident size is read
// there, with the store still running as in the client. With `phases`, when the groups came.
bool FetchEverything(Fixture& f, const std::filesystem::path& cache, size_t count = SIZE_MAX, Resident* settled = nullptr,
                     FetchPhases* phases = nullptr)
{
    const auto created = std::chrono::steady_clock::now();
    ArchiveHandleTable handles;
    ArchiveHandle& archive = handles.Register(0);
    ArchiveStoreSetup setup;
    setup.cacheFolder = String(cache.c_str());
    setup.cacheName = String("bench");
    setup.handles = &handles;
    setup.key = MasterIndexKey::FromHex(f.exponent, f.modulus);
    std::string address = "127.0.0.1:" + std::to_string(f.server.Port());
    std::vector<uint8_t> handshake = BenchArchiveHandshake();
    setup.configureMessage = ArchiveStore::BuildConfigureMessage(String(address.c_str()), String(""),
                                                                 String(address.c_str()), 0, handshake);
    setup.registry = &ThreadRegistry::Instance();
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Create(std::move(setup));

    const size_t groups = std::min(count, f.groups);
    std::vector<bool> done(groups, false);
    size_t remaining = groups;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (remaining > 0 && std::chrono::steady_clock::now() < deadline) {
        ThreadRegistry::Instance().DeliverMessages();
        store->Pump();
        for (size_t g = 0; g < groups; ++g) {
            if (done[g])
                continue;
            DataBlockRef out;
            ArchiveStatus status = store->FetchGroup(out, archive, uint32_t(g), 1, FetchTake);
            if (status == ArchiveStatus::Pending)
                continue;
            if (status == ArchiveStatus::NotFound)
                return false;
            done[g] = true;
            --remaining;
            if (phases) {
                const double at = SecondsSince(created);
                if (remaining + 1 == groups)
                    phases->firstGroup = at;
                if (remaining == 0)
                    phases->lastGroup = at;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (settled && remaining == 0) {
        const auto end = std::chrono::steady_clock::now() + kSettle;
        while (std::chrono::steady_clock::now() < end) {
            ThreadRegistry::Instance().DeliverMessages();
            store->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        *settled = ResidentMib();
    }
    store.reset();
    if (phases)
        phases->storeGone = SecondsSince(created);
    return remaining == 0;
}

void StoreCold(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.started) {
        state.SkipWithError("fixture or stand-in did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(f.root / "cache");
        std::filesystem::create_directories(f.root / "cache");
        const size_t batches = f.Batches();
        state.ResumeTiming();
        const Usage usage = ProcessUsage();
        const auto start = std::chrono::steady_clock::now();
        FetchPhases phases;
        if (!FetchEverything(f, f.root / "cache", SIZE_MAX, nullptr, &phases)) {
            state.SkipWithError("fetch did not complete");
            return;
        }
        TheFigures().cold.push_back(SecondsSince(start));
        TheFigures().coldFirstGroup.push_back(phases.firstGroup);
        TheFigures().coldLastGroup.push_back(phases.lastGroup);
        TheFigures().coldStoreGone.push_back(phases.storeGone);
        const Usage used = UsageSince(usage);
        TheFigures().coldCpu.push_back(used.seconds);
        TheFigures().coldFaults.push_back(used.faults);
        TheFigures().coldBatches = f.Batches() - batches;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.groupBytes));
    state.counters["peak_rss_MiB"] = PeakRssMib();
}

void StoreWarm(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.started || !std::filesystem::exists(f.root / "cache" / "bench" / "quill-0.qcache")) {
        state.SkipWithError("no warm cache (the cold run comes first)");
        return;
    }
    for (auto _ : state) {
        const size_t batches = f.Batches();
        const Usage usage = ProcessUsage();
        const auto start = std::chrono::steady_clock::now();
        FetchPhases phases;
        if (!FetchEverything(f, f.root / "cache", SIZE_MAX, nullptr, &phases)) {
            state.SkipWithError("fetch did not complete");
            return;
        }
        TheFigures().warm.push_back(SecondsSince(start));
        TheFigures().warmFirstGroup.push_back(phases.firstGroup);
        TheFigures().warmLastGroup.push_back(phases.lastGroup);
        TheFigures().warmStoreGone.push_back(phases.storeGone);
        const Usage used = UsageSince(usage);
        TheFigures().warmCpu.push_back(used.seconds);
        TheFigures().warmFaults.push_back(used.faults);
        TheFigures().warmBatches = f.Batches() - batches;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.groupBytes));
    state.counters["peak_rss_MiB"] = PeakRssMib();
}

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

// A plain socket to the stand-in past its handshake and key words; -1 when that fails.
int ConnectPlain(const Fixture& f)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(f.server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> handshake = BenchArchiveHandshake();
    std::vector<uint8_t> keys(1 + 31 * 4);
    if (send(fd, handshake.data(), handshake.size(), 0) != ssize_t(handshake.size()) || !ReadAll(fd, keys.data(), keys.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Seconds from connecting to the last byte of the master index (archive 255, group 255) over a
// plain socket; negative when it fails.
double MasterIndexRoundTrip(const Fixture& f)
{
    const auto start = std::chrono::steady_clock::now();
    int fd = ConnectPlain(f);
    if (fd < 0)
        return -1.0;
    const uint8_t frame[10] = { 0x01, 255, 0, 0, 0, 255, 0, 0, 0, 0 };
    std::vector<uint8_t> reply(f.masterWireBytes);
    const bool read = send(fd, frame, sizeof frame, 0) == ssize_t(sizeof frame) && ReadAll(fd, reply.data(), reply.size());
    close(fd);
    return read ? SecondsSince(start) : -1.0;
}

// The same groups read from the same stand-in over a plain socket, without checks, decoding or
// storing.
void RawTransfer(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.started) {
        state.SkipWithError("fixture or stand-in did not start");
        return;
    }
    std::vector<uint8_t> sink(1 << 20);
    for (auto _ : state) {
        const size_t batches = f.Batches();
        const Usage usage = ProcessUsage();
        const auto start = std::chrono::steady_clock::now();
        int fd = ConnectPlain(f);
        if (fd < 0) {
            state.SkipWithError("connect failed");
            return;
        }
        std::vector<uint8_t> frames;
        for (size_t g = 0; g < f.groups; ++g) {
            const uint8_t frame[10] = { 0x10, 0, uint8_t(g >> 24), uint8_t(g >> 16), uint8_t(g >> 8), uint8_t(g), 0, 0, 0, 0 };
            frames.insert(frames.end(), frame, frame + sizeof frame);
        }
        send(fd, frames.data(), frames.size(), 0);
        size_t left = f.wireBytes;
        while (left > 0) {
            size_t take = std::min(left, sink.size());
            if (!ReadAll(fd, sink.data(), take)) {
                state.SkipWithError("read failed");
                break;
            }
            left -= take;
        }
        close(fd);
        TheFigures().raw.push_back(SecondsSince(start));
        TheFigures().rawCpu.push_back(UsageSince(usage).seconds);
        // The stand-in counts a batch before it answers it: every batch is counted by now.
        TheFigures().rawBatches = f.Batches() - batches;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.groupBytes));
}

// The rows of the warm cache read straight from its SQLite file, after one master index round
// trip over a plain socket (both timed, each also kept apart for the printed target).
void SqliteRows(benchmark::State& state)
{
    Fixture& f = TheFixture();
    std::string file = (f.root / "cache" / "bench" / "quill-0.qcache").string();
    if (!std::filesystem::exists(file)) {
        state.SkipWithError("no warm cache (the cold run comes first)");
        return;
    }
    for (auto _ : state) {
        const Usage usage = ProcessUsage();
        const double trip = MasterIndexRoundTrip(f);
        if (trip < 0) {
            state.SkipWithError("master index round trip failed");
            return;
        }
        TheFigures().masterTrip.push_back(trip);
        const auto start = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            state.SkipWithError("open failed");
            return;
        }
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT DATA FROM cache WHERE KEY=?", -1, &statement, nullptr);
        size_t bytes = 0;
        size_t rows = 0;
        for (size_t g = 0; g < f.groups; ++g) {
            sqlite3_bind_int(statement, 1, int(g));
            if (sqlite3_step(statement) == SQLITE_ROW) {
                bytes += size_t(sqlite3_column_bytes(statement, 0));
                ++rows;
            }
            sqlite3_reset(statement);
        }
        benchmark::DoNotOptimize(bytes);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        TheFigures().sqlite.push_back(SecondsSince(start));
        const Usage used = UsageSince(usage);
        TheFigures().sqliteCpu.push_back(used.seconds);
        TheFigures().sqliteFaults.push_back(used.faults);
        TheFigures().sqliteRows = rows;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.groupBytes));
}

enum class Inflater { Libdeflate, Zlib };

// Every row of the warm cache, read before the timing starts, inflated on one thread per core
// with libdeflate's whole-buffer decoder or with zlib's uncompress; nothing is kept.
void InflateRowsOnly(benchmark::State& state, Inflater inflater)
{
    Fixture& f = TheFixture();
    std::string file = (f.root / "cache" / "bench" / "quill-0.qcache").string();
    sqlite3* db = nullptr;
    if (!std::filesystem::exists(file) || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        state.SkipWithError("no warm cache (the cold run comes first)");
        return;
    }
    std::vector<std::vector<uint8_t>> rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT DATA FROM cache", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
        rows.emplace_back(data, data + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The zlib row: "ZLB", 1, the plain length (big-endian), then the zlib stream.
    for (const std::vector<uint8_t>& row : rows) {
        if (row.size() < 8 || row[0] != 'Z' || row[1] != 'L' || row[2] != 'B' || row[3] != 1) {
            state.SkipWithError("a row is not a zlib row");
            return;
        }
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    size_t inflated = 0;
    for (auto _ : state) {
        const Usage usage = ProcessUsage();
        const auto start = std::chrono::steady_clock::now();
        std::atomic<size_t> next { 0 };
        std::atomic<size_t> bytes { 0 };
        std::atomic<bool> failed { false };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                std::vector<uint8_t> out;
                for (size_t i = next++; i < rows.size(); i = next++) {
                    const std::vector<uint8_t>& row = rows[i];
                    uLongf length = uLongf(row[4]) << 24 | uLongf(row[5]) << 16 | uLongf(row[6]) << 8 | row[7];
                    out.resize(length);
                    if (inflater == Inflater::Libdeflate) {
                        if (!InflateZlibWhole(std::span(row).subspan(8), std::span(out)))
                            failed = true;
                    } else if (uncompress(out.data(), &length, row.data() + 8, uLong(row.size() - 8)) != Z_OK) {
                        failed = true;
                    }
                    bytes += length;
                }
            });
        }
        for (std::thread& thread : pool)
            thread.join();
        if (failed) {
            state.SkipWithError("a row did not inflate");
            return;
        }
        (inflater == Inflater::Libdeflate ? TheFigures().deflateFloor : TheFigures().zlibFloor).push_back(SecondsSince(start));
        inflated = bytes;
        if (inflater == Inflater::Libdeflate) {
            const Usage used = UsageSince(usage);
            TheFigures().deflateFloorCpu.push_back(used.seconds);
            TheFigures().floorFaults.push_back(used.faults);
            TheFigures().floorRows = rows.size();
            TheFigures().floorPlainBytes = bytes;
            size_t stored = 0;
            for (const std::vector<uint8_t>& row : rows)
                stored += row.size();
            TheFigures().floorStoredBytes = stored;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inflated));
    state.counters["threads"] = double(threads);
}

// The resident size before any fetch, after one cold fetch, and after each of five more fetches
// in the same process (two cold, then three warm from the cache the last cold one filled). Each
// fetch ends as the client's frames do, with the main thread's messages delivered, which lets the
// finished worker go. A store that hands its memory back leaves the figure after the first fetch
// within 10 % of the one before, and the later fetches do not grow it.
//
// Each fetch is read twice: with its store still running 3 s of frames after the last group
// (as in the client, where the store lives on; the disk cache thread hands the burst's memory back
// when it closes its idle files), and once the store is gone.
//
// "Before" is taken in the untouched process, and after a fetch of four groups (1 MiB).
// The small fetch pages in the code of the store, SQLite and the inflate library and makes the
// process-wide structures a running client already has (the message pool's slot table, the
// thread registry, the C library's cached thread stacks); none of that grows with what is
// fetched, so the target is read against the second figure.
void PrintResidentAcrossFetches()
{
    Fixture& f = TheFixture();
    if (!f.started) {
        std::printf("resident memory across fetches: not measured (the stand-in did not start)\n");
        return;
    }
    const Resident untouched = ResidentMib();
    constexpr size_t kWarmUpGroups = 4;
    Resident warmedUp;
    if (!FetchEverything(f, f.root / "warm-up-cache", kWarmUpGroups, &warmedUp)) {
        std::printf("resident memory across fetches: the warm-up fetch did not complete\n");
        return;
    }
    ThreadRegistry::Instance().DeliverMessages();
    std::filesystem::remove_all(f.root / "warm-up-cache");
    const Resident before = ResidentMib();
    std::vector<Resident> after;
    std::vector<Resident> settledAfter;
    for (int fetch = 0; fetch < 6; ++fetch) {
        if (fetch < 3) {
            std::filesystem::remove_all(f.root / "cache");
            std::filesystem::create_directories(f.root / "cache");
        }
        Resident settled;
        if (!FetchEverything(f, f.root / "cache", SIZE_MAX, &settled)) {
            std::printf("resident memory across fetches: fetch %d did not complete\n", fetch + 1);
            return;
        }
        ThreadRegistry::Instance().DeliverMessages();
        settledAfter.push_back(settled);
        after.push_back(ResidentMib());
    }
    std::printf("resident memory (/proc/self/statm; all, then anonymous): untouched process %.1f, %.1f MiB; "
                "after a fetch of %zu groups %.1f, %.1f MiB with its store running, %.1f, %.1f MiB once it is gone "
                "(the levels before)\n",
                untouched.total, untouched.anonymous, kWarmUpGroups, warmedUp.total, warmedUp.anonymous, before.total,
                before.anonymous);
    auto printRow = [&](const char* what, const std::vector<Resident>& row) {
        std::printf("%s, after each of 3 cold then 3 warm fetches of %d MiB:", what, f.mib);
        for (const Resident& mib : row)
            std::printf(" %.1f/%.1f", mib.total, mib.anonymous);
        std::printf(" MiB\n");
    };
    printRow("store running (3 s of frames after the last group)", settledAfter);
    printRow("store gone", after);
    auto printTarget = [&](const char* what, const Resident& level, const std::vector<Resident>& row) {
        const double grown = row.front().total - level.total;
        std::printf("%s: after the first cold fetch %+.1f MiB (%+.0f %%; target within 10 %%), the sixth against the "
                    "first %+.1f MiB (target no growth)\n",
                    what, grown, level.total > 0 ? 100.0 * grown / level.total : 0.0,
                    row.back().total - row.front().total);
    };
    printTarget("store running", warmedUp, settledAfter);
    printTarget("store gone", before, after);
    std::printf("against the untouched process: %+.1f MiB after the first cold fetch with the store gone (code and "
                "process-wide tables paged in by any first fetch)\n", after.front().total - untouched.total);
    std::fflush(stdout);
}

// Each fetch against its target, from the medians of the runs above.
void PrintTargets()
{
    const Figures& f = TheFigures();
    const double zlibFloor = Median(f.zlibFloor);
    const double deflateFloor = Median(f.deflateFloor);
    if (zlibFloor > 0 && deflateFloor > 0)
        std::printf("\ninflate floor of the warm rows: libdeflate %.1f ms, zlib %.1f ms (libdeflate %.2f times zlib's time)\n",
                    deflateFloor * 1e3, zlibFloor * 1e3, deflateFloor / zlibFloor);
    const double warm = Median(f.warm);
    const double sqlite = Median(f.sqlite);
    const double trip = Median(f.masterTrip);
    if (warm > 0 && deflateFloor > 0 && sqlite > 0 && trip > 0) {
        const double reference = deflateFloor + sqlite + trip;
        std::printf("warm fetch: %.1f ms against the libdeflate floor + the SQLite read + one master index round trip "
                    "(connect, handshake, one 20 ms gathering of the stand-in; nothing is served from the disk cache "
                    "before the master index has confirmed the stored archive index), %.1f + %.1f + %.1f ms: %.2f "
                    "times (target at most 1.3); the fetch waited for %zu batches of the stand-in\n",
                    warm * 1e3, deflateFloor * 1e3, sqlite * 1e3, trip * 1e3, warm / reference, f.warmBatches);
    }
    const double cold = Median(f.cold);
    const double raw = Median(f.raw);
    if (cold > 0 && raw > 0) {
        const size_t extra = f.coldBatches > f.rawBatches ? f.coldBatches - f.rawBatches : 0;
        const double reference = raw + double(extra) * kGatherSeconds;
        std::printf("cold fetch: %.1f ms against the raw transfer %.1f ms + the stand-in's gathering of %zu more "
                    "batches (%zu against %zu) x 20 ms: %.2f times (target at most 1.5)\n", cold * 1e3, raw * 1e3,
                    extra, f.coldBatches, f.rawBatches, cold / reference);
    }
    auto printPhases = [](const char* what, const char* gone, const std::vector<double>& first,
                          const std::vector<double>& last, const std::vector<double>& storeGone) {
        if (last.empty())
            return;
        std::vector<double> spread;
        std::vector<double> teardown;
        for (size_t i = 0; i < last.size(); ++i) {
            spread.push_back(last[i] - first[i]);
            teardown.push_back(storeGone[i] - last[i]);
        }
        std::printf("%s phases (medians): first group handed out at %.1f ms, the last %.1f ms after the first, "
                    "the store gone (%s) %.1f ms after the last\n", what, Median(first) * 1e3, Median(spread) * 1e3,
                    gone, Median(teardown) * 1e3);
    };
    printPhases("cold fetch", "its disk writes done", f.coldFirstGroup, f.coldLastGroup, f.coldStoreGone);
    printPhases("warm fetch", "its threads joined", f.warmFirstGroup, f.warmLastGroup, f.warmStoreGone);
    // The same comparisons in processor time of the whole process, every thread counted: on a
    // machine with more runnable threads than cores the wall clock measures the queue for them.
    const double warmCpu = Median(f.warmCpu);
    const double floorCpu = Median(f.deflateFloorCpu);
    const double sqliteCpu = Median(f.sqliteCpu);
    if (warmCpu > 0 && floorCpu > 0 && sqliteCpu > 0) {
        const double reference = floorCpu + sqliteCpu;
        std::printf("warm fetch in processor time of the whole process: %.1f ms against the libdeflate floor + the "
                    "SQLite read + the round trip, %.1f + %.1f ms: %.2f times; minor page faults %.0f against %.0f\n",
                    warmCpu * 1e3, floorCpu * 1e3, sqliteCpu * 1e3, warmCpu / reference, Median(f.warmFaults),
                    Median(f.sqliteFaults) + Median(f.floorFaults));
    }
    const double coldCpu = Median(f.coldCpu);
    const double rawCpu = Median(f.rawCpu);
    if (coldCpu > 0 && rawCpu > 0)
        std::printf("cold fetch in processor time of the whole process: %.1f ms, the raw transfer %.1f ms (which "
                    "neither checks, inflates nor stores); minor page faults of the cold fetch %.0f\n", coldCpu * 1e3,
                    rawCpu * 1e3, Median(f.coldFaults));
    // What the references do, against what the fetch must do.
    const Fixture& fixture = TheFixture();
    if (f.floorRows > 0)
        std::printf("references: the warm ones read the %zu group rows of the cache file the cold fetch wrote (%zu of "
                    "%zu groups, by KEY, with SQLite's C library; %.1f MiB stored) and inflate those same rows with "
                    "libdeflate's whole-buffer decoder as the store does (%zu rows to %.1f MiB of the fixture's %d MiB); the "
                    "fetch also reads and decodes the stored archive index and hands every group out in a block of "
                    "its own; the cold one reads the same %zu groups from the same stand-in\n",
                    f.floorRows, f.sqliteRows, fixture.groups, double(f.floorStoredBytes) / 1048576.0, f.floorRows,
                    double(f.floorPlainBytes) / 1048576.0, fixture.mib, fixture.groups);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const char* pairsOnly = std::getenv("KILN_STORE_BENCH_PAIRS_ONLY");
    if (!pairsOnly || std::string(pairsOnly) != "1")
        PrintResidentAcrossFetches();
    // Real time: the worker, the disk cache thread and the stand-in do most of the work. Each cold
    // iteration starts from an empty cache folder, so one iteration per run.
    benchmark::RegisterBenchmark("ColdFetch/kiln", StoreCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("ColdFetch/reference", RawTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("WarmFetch/kiln", StoreWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("WarmFetch/reference", SqliteRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("WarmInflateFloor/kiln", InflateRowsOnly, Inflater::Libdeflate)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("WarmInflateFloor/reference", InflateRowsOnly, Inflater::Zlib)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    const int result = hvn::bench::RunPairs(argc, argv);
    PrintTargets();
    return result;
}
