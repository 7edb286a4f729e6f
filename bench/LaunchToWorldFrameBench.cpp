// The launched client from its start to its first world frame, through scripts/run.sh against the
// road's stand-ins (the launcher's token, the login screen, the lobby, the world list, Play, the
// game login, the game, the map squares and the first frame drawn in the world), in a window on
// the X display the benchmark runs under (xvfb-run -a ...: with SDL's offscreen driver the lobby
// never asks for the world list, so the road stops there):
//
// - cold: a fresh home folder each run, so every archive group comes from the archive stand-in,
//   beside the raw transfer of the same replies (the sizes the archive stand-in logged for that
//   run, each asked for with one byte and read whole) over a loopback TCP connection;
// - warm: the home folder of an earlier run, so the groups come from the client's disk cache,
//   beside reading every row of that cache's SQLite files with SQLite alone.
//
// Each stage's time from the launch (the seconds when run.sh said it passed, its logs read every
// 50 ms) is a counter of the client's side. The time from run.sh's start to the client's launch
// (the content build and the stand-ins' start) is not counted.
//
// Needs the built client (KILN_CLIENT_PATH), python3 and what run.sh needs besides; a run that
// does not reach the first world frame within 240 s ends the benchmark with an error.

#include "BenchRatio.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The stages run.sh says, in order, with the counter each one's time goes to.
const std::vector<std::pair<std::string, std::string>> kStages = {
    { "token check", "s_token" },     { "login screen", "s_login" }, { "lobby login", "s_lobbylogin" },
    { "lobby", "s_lobby" },           { "world list", "s_list" },    { "play", "s_play" },
    { "game login", "s_gamelogin" },  { "in game", "s_ingame" },     { "map squares", "s_squares" },
    { "first world frame", "s_frame" },
};
constexpr int kRunLimitSeconds = 240;

struct RoadRun {
    bool reached = false;
    // Seconds from the client's launch to each stage.
    std::map<std::string, double> stages;
    std::string output;
};

fs::path TempFolder(const char* prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Runs scripts/run.sh with the built client and the home folder until the first world frame,
// then closes the client as Ctrl-C does and waits for run.sh.
RoadRun RunRoad(const fs::path& home, const fs::path& logs)
{
    RoadRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "KILN_", 5) != 0)
            envText.emplace_back(*e);
    }
    for (std::string item : { "HOME=" + home.string(), std::string("KILN_CLIENT=") + KILN_CLIENT_PATH,
                              "KILN_RUN_LOG_DIR=" + logs.string(), std::string("KILN_RUN_STAGE_POLL_MS=50"),
                              std::string("SDL_VIDEODRIVER=x11"), std::string("SDL_VIDEO_X11_FORCE_EGL=1"),
                              std::string("SDL_AUDIODRIVER=dummy") })
        envText.push_back(item);
    std::vector<char*> env;
    for (std::string& item : envText)
        env.push_back(item.data());
    env.push_back(nullptr);
    std::string script = std::string(KILN_SOURCE_DIR) + "/scripts/run.sh";
    char* argv[] = { script.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, KILN_SOURCE_DIR);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a run that goes wrong is ended whole.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, script.c_str(), &actions, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return run;
    }
    const Clock::time_point started = Clock::now();
    Clock::time_point launched {};
    pid_t client = -1;
    bool closing = false;
    std::string pending;
    for (;;) {
        if (Clock::now() - started > std::chrono::seconds(kRunLimitSeconds) && !closing) {
            kill(-pid, SIGKILL);
            break;
        }
        pollfd fd { pipeFds[0], POLLIN, 0 };
        if (poll(&fd, 1, 20) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, size_t(got));
        run.output.append(buffer, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.rfind("run: client pid ", 0) == 0) {
                client = pid_t(std::atoi(line.c_str() + 16));
                launched = now;
            } else if (line.rfind("run: stage passed: ", 0) == 0 && client > 0) {
                const std::string stage = line.substr(19);
                run.stages[stage] = std::chrono::duration<double>(now - launched).count();
                if (stage == kStages.back().first && !closing) {
                    run.reached = true;
                    closing = true;
                    kill(client, SIGINT);
                }
            }
        }
    }
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

// The byte counts of the archive stand-in's replies in its log (JSON lines, "event": "reply").
std::vector<uint32_t> ReplySizes(const fs::path& archiveLog)
{
    std::vector<uint32_t> sizes;
    std::ifstream in(archiveLog);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"event\": \"reply\"") == std::string::npos)
            continue;
        const size_t at = line.find("\"bytes\": ");
        if (at != std::string::npos)
            sizes.push_back(uint32_t(std::strtoul(line.c_str() + at + 9, nullptr, 10)));
    }
    return sizes;
}

// Seconds to ask for each reply with one byte and read it whole over a loopback TCP connection,
// one after the other, as the archive connection asks for groups; -1 when the sockets fail.
double RawTransferSeconds(const std::vector<uint32_t>& sizes)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return -1.0;
    }
    std::atomic<bool> served { true };
    std::thread server([&] {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            served = false;
            return;
        }
        const int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> bytes;
        for (uint32_t size : sizes) {
            char request = 0;
            if (read(peer, &request, 1) != 1) {
                served = false;
                break;
            }
            bytes.assign(size, char(0x5a));
            for (size_t sent = 0; sent < size;) {
                const ssize_t n = write(peer, bytes.data() + sent, size - sent);
                if (n <= 0) {
                    served = false;
                    break;
                }
                sent += size_t(n);
            }
        }
        close(peer);
    });
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    double seconds = -1.0;
    if (connection >= 0 && connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const int one = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const Clock::time_point start = Clock::now();
        std::vector<char> buffer(1 << 16);
        bool ok = true;
        for (uint32_t size : sizes) {
            const char request = 1;
            ok = ok && write(connection, &request, 1) == 1;
            for (size_t got = 0; ok && got < size;) {
                const ssize_t n = read(connection, buffer.data(), std::min(buffer.size(), size_t(size - got)));
                ok = n > 0;
                got += ok ? size_t(n) : 0;
            }
        }
        if (ok)
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (connection >= 0)
        close(connection);
    server.join();
    close(listener);
    return served ? seconds : -1.0;
}

// Seconds to read every row of every archive cache file under the home folder with SQLite
// alone (each row's data touched once); -1 when a file cannot be read. rows counts them.
double CacheReadSeconds(const fs::path& home, uint64_t& rows, uint64_t& bytes)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find("quill-") != std::string::npos && name.ends_with(".qcache"))
            files.push_back(it->path());
    }
    rows = 0;
    bytes = 0;
    const Clock::time_point start = Clock::now();
    for (const fs::path& file : files) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return -1.0;
        }
        for (const char* sql : { "SELECT KEY, DATA FROM cache", "SELECT KEY, DATA FROM cache_index" }) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
                continue;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const void* data = sqlite3_column_blob(statement, 1);
                const int size = sqlite3_column_bytes(statement, 1);
                benchmark::DoNotOptimize(data);
                ++rows;
                bytes += uint64_t(size);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void AddStages(std::map<std::string, double>& sums, const RoadRun& run)
{
    for (const auto& [stage, counter] : kStages) {
        auto found = run.stages.find(stage);
        sums[counter] += found != run.stages.end() ? found->second : 0.0;
    }
}

void ReportStages(benchmark::State& state, const std::map<std::string, double>& sums, int64_t runs)
{
    for (const auto& [counter, sum] : sums)
        state.counters[counter] = runs > 0 ? sum / double(runs) : 0.0;
}

// The reference of each side is measured on what that side's own last run left: the sizes the
// archive stand-in logged (cold) and the cache files (warm).
struct Measured {
    std::vector<uint32_t> replySizes;
    fs::path warmHome;
};
Measured g_measured;

bool HaveDisplay(benchmark::State& state)
{
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0')
        return true;
    state.SkipWithError("no X display: run it under xvfb-run -a");
    return false;
}

void ColdLaunch(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    std::map<std::string, double> sums;
    int64_t runs = 0;
    for (auto _ : state) {
        const fs::path folder = TempFolder("kiln-cold-");
        const RoadRun run = RunRoad(folder / "home", folder / "logs");
        if (!run.reached) {
            std::fprintf(stderr, "%s\n", run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0).c_str());
            state.SkipWithError("the client did not reach its first world frame");
            fs::remove_all(folder);
            break;
        }
        state.SetIterationTime(run.stages.at(kStages.back().first));
        AddStages(sums, run);
        ++runs;
        g_measured.replySizes = ReplySizes(folder / "logs" / "archive.log");
        fs::remove_all(folder);
    }
    ReportStages(state, sums, runs);
    uint64_t total = 0;
    for (uint32_t size : g_measured.replySizes)
        total += size;
    state.counters["replies"] = double(g_measured.replySizes.size());
    state.counters["bytes"] = double(total);
}

void ColdReference(benchmark::State& state)
{
    for (auto _ : state) {
        const double seconds = RawTransferSeconds(g_measured.replySizes);
        if (seconds < 0.0 || g_measured.replySizes.empty()) {
            state.SkipWithError("no replies to transfer, or the loopback transfer failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void WarmLaunch(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    const fs::path folder = TempFolder("kiln-warm-");
    // The first run fills the home folder's cache; it is not counted.
    if (!RunRoad(folder / "home", folder / "logs-fill").reached) {
        state.SkipWithError("the run that fills the cache did not reach its first world frame");
        fs::remove_all(folder);
        return;
    }
    std::map<std::string, double> sums;
    int64_t runs = 0;
    int64_t fetched = 0;
    for (auto _ : state) {
        const fs::path logs = folder / ("logs-" + std::to_string(runs));
        const RoadRun run = RunRoad(folder / "home", logs);
        if (!run.reached) {
            state.SkipWithError("the client did not reach its first world frame");
            break;
        }
        state.SetIterationTime(run.stages.at(kStages.back().first));
        AddStages(sums, run);
        fetched += int64_t(ReplySizes(logs / "archive.log").size());
        ++runs;
    }
    ReportStages(state, sums, runs);
    // What the warm runs still fetched from the archive stand-in (the master index and what the
    // cache does not keep).
    state.counters["fetched"] = runs > 0 ? double(fetched) / double(runs) : 0.0;
    if (!g_measured.warmHome.empty())
        fs::remove_all(g_measured.warmHome.parent_path());
    g_measured.warmHome = folder / "home";
}

void WarmReference(benchmark::State& state)
{
    uint64_t rows = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const double seconds = g_measured.warmHome.empty() ? -1.0 : CacheReadSeconds(g_measured.warmHome, rows, bytes);
        if (seconds < 0.0 || rows == 0) {
            state.SkipWithError("no cache rows to read");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["rows"] = double(rows);
    state.counters["bytes"] = double(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    // Each side's reference reads what that side's runs left, so it runs after them.
    benchmark::RegisterBenchmark("ColdLaunchToWorldFrame/kiln", ColdLaunch)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ColdLaunchToWorldFrame/reference", ColdReference)
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WarmLaunchToWorldFrame/kiln", WarmLaunch)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WarmLaunchToWorldFrame/reference", WarmReference)
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    // Each launch takes seconds: one repetition of three runs unless the command line asks for more.
    std::vector<char*> arguments(argv, argv + argc);
    bool repetitionsGiven = false;
    for (char* argument : arguments)
        repetitionsGiven = repetitionsGiven || std::string(argument).rfind("--benchmark_repetitions", 0) == 0;
    static char kOneRepetition[] = "--benchmark_repetitions=1";
    if (!repetitionsGiven)
        arguments.push_back(kOneRepetition);
    const int status = hvn::bench::RunPairs(int(arguments.size()), arguments.data());
    if (!g_measured.warmHome.empty())
        fs::remove_all(g_measured.warmHome.parent_path());
    return status;
}
