/*
 * Puts real FIFOs and a hand-run task queue around a connection, so that its own threads do the
 * reading and opening while the test decides when main-thread work happens. Frame and the Append
 * helpers build the bytes that LauncherSide writes into the "_o" pipe, and ReadFrame takes apart
 * what the client puts into "_i". FakeHost collects tasks from other threads under a mutex and
 * runs them on the caller's thread, and WaitFor polls for what those threads change. OpenWriter
 * succeeds only once the connection has been started, since it needs a reader at the other end.
 */
#pragma once
// The launcher's side of the FIFO pair, played by the test itself, and an application stand-in
// that records what the connection asks of it.

#include "login/LauncherConnection.h"
#include "login/LauncherHost.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn::test {

using Bytes = std::vector<uint8_t>;

// The length is in machine order, type and subtype are high byte first. On a little-endian machine
// Frame(31, 1, {0}) gives 05 00 00 1F 00 01 00.
inline Bytes Frame(uint16_t type, uint16_t subtype, const Bytes& body = {})
{
    Bytes payload = {uint8_t(type >> 8), uint8_t(type), uint8_t(subtype >> 8), uint8_t(subtype)};
    payload.insert(payload.end(), body.begin(), body.end());
    // Counts type, subtype and body but not itself, so the body may have at most 65531 bytes.
    auto length = static_cast<uint16_t>(payload.size());
    Bytes frame(2);
    std::memcpy(frame.data(), &length, 2);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The zero marks the end of the text, so the text must not contain one.
inline void AppendText(Bytes& body, const std::string& text)
{
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
}

inline void AppendU16(Bytes& body, uint16_t v)
{
    body.push_back(uint8_t(v >> 8));
    body.push_back(uint8_t(v));
}

// Records the connection's requests. Posted tasks wait until the test runs them, as they would
// wait for the main thread's next frame.
class FakeHost final : public LauncherHost {
public:
    void PostToMainThread(MainThreadTask task) override
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    void RunTasks()
    {
        for (;;) {
            MainThreadTask task;
            {
                // The lock ends before the task runs, so a task may post another without a
                // deadlock; the loop then runs that one in the same call.
                std::lock_guard lock(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                // Taking from the front keeps the order of posting.
                tasks.erase(tasks.begin());
            }
            task(*this);
        }
    }
    void RequestExit() override { ++exitRequests; }
    void ApplyLauncherWindowOptions(const LauncherWindowOptions& o) override
    {
        options = o;
        ++optionsApplied;
    }
    void ApplyLauncherFolders(const String& cache, const String& user) override
    {
        folderCalls.push_back({cache.CStr(), user.CStr()});
    }
    // Every byte of the first total differs, so a wrong byte order shows in the reply.
    StorageTotals LauncherStorageUsage() override { return {0x0102030405060708ull, 9}; }
    void ShowAndRaiseWindow(bool show) override { shows.push_back(show); }
    bool HasWindow() const override { return hasWindow; }
    void SetLauncherMenu(MenuNode root) override { menu = std::move(root); }
    void SetWindowLoggedOut(bool loggedOut) override { windowLoggedOut = loggedOut; }
    LauncherConnection* Launcher() override { return connection; }

    // Guards tasks only. The other records have no lock, so a request made directly from another
    // thread would race with the test's reads.
    std::mutex mutex;
    std::vector<MainThreadTask> tasks;
    int exitRequests = 0;
    int optionsApplied = 0;
    LauncherWindowOptions options;
    std::vector<std::pair<std::string, std::string>> folderCalls;
    std::vector<bool> shows;
    bool hasWindow = false;
    MenuNode menu;
    bool windowLoggedOut = false;
    LauncherConnection* connection = nullptr;
};

// Waits until the predicate holds or the time-out passes; answers the predicate.
inline bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 30000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is tried before the deadline is looked at, so it runs at least once. It runs
    // on the caller's thread and may have effects, such as running tasks.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The two FIFOs as the launcher makes them, and the launcher's ends of them.
class LauncherSide {
public:
    explicit LauncherSide(mode_t mode = 0600)
    {
        static std::atomic<uint32_t> counter {0};
        // The process id above bit 20 keeps test programs that run side by side apart, and the
        // counter keeps objects within one program apart. Process 1 starts at 0x100A00.
        id = (uint64_t(::getpid()) << 20) | (counter.fetch_add(1) + 0xA00);
        String name = LauncherConnection::ConnectionName(id);
        // Old entries are unlinked first because mkfifo fails on an existing name. The mode is set
        // again with chmod because the umask may take bits from mkfifo's.
        toClientPath = std::string("/tmp/") + name.CStr() + "_o";
        fromClientPath = std::string("/tmp/") + name.CStr() + "_i";
        ::unlink(toClientPath.c_str());
        ::unlink(fromClientPath.c_str());
        ::mkfifo(toClientPath.c_str(), 0600);
        ::mkfifo(fromClientPath.c_str(), 0600);
        ::chmod(toClientPath.c_str(), mode);
        ::chmod(fromClientPath.c_str(), mode);
        // Without O_NONBLOCK this open would wait for a writer and hang the constructor. Holding
        // the reading end lets the client open its outgoing FIFO at once.
        readFd = ::open(fromClientPath.c_str(), O_RDONLY | O_NONBLOCK);
    }

    ~LauncherSide()
    {
        CloseWriter();
        CloseReader();
        ::unlink(toClientPath.c_str());
        ::unlink(fromClientPath.c_str());
    }

    // Opens the client's incoming FIFO once the client has opened its reading end.
    bool OpenWriter()
    {
        bool opened = WaitFor([this] {
            writeFd = ::open(toClientPath.c_str(), O_WRONLY | O_NONBLOCK);
            return writeFd >= 0;
        });
        // Back to blocking, so that a frame larger than the free space in the pipe waits instead
        // of being written in part.
        if (opened)
            ::fcntl(writeFd, F_SETFL, ::fcntl(writeFd, F_GETFL) & ~O_NONBLOCK);
        return opened;
    }

    bool Write(const Bytes& bytes)
    {
        return ::write(writeFd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    void CloseWriter()
    {
        if (writeFd >= 0)
            ::close(writeFd);
        // The -1 makes a second call harmless, as when the destructor follows a test that closed
        // this end itself.
        writeFd = -1;
    }

    void CloseReader()
    {
        if (readFd >= 0)
            ::close(readFd);
        readFd = -1;
    }

    // Reads one message the client wrote: the body after the 16-bit length. Empty optional
    // result (false) on time-out or end.
    bool ReadFrame(Bytes& body, int timeoutMs = 5000)
    {
        uint8_t lengthBytes[2];
        if (!ReadExact(lengthBytes, 2, timeoutMs))
            return false;
        uint16_t length;
        std::memcpy(&length, lengthBytes, 2);
        body.assign(length, 0);
        // The body gets a time-out of its own, so a call can take up to twice timeoutMs. A length
        // of 0 succeeds with an empty body.
        return ReadExact(body.data(), length, timeoutMs);
    }

    // The whole frame as written, length included.
    bool ReadRaw(Bytes& frame, int timeoutMs = 5000)
    {
        Bytes body;
        if (!ReadFrame(body, timeoutMs))
            return false;
        auto length = static_cast<uint16_t>(body.size());
        frame.assign(2, 0);
        std::memcpy(frame.data(), &length, 2);
        frame.insert(frame.end(), body.begin(), body.end());
        return true;
    }

    // True when nothing arrives within the time.
    bool NothingWithin(int ms)
    {
        pollfd request {readFd, POLLIN, 0};
        // A wake-up without data, as when the writer has hung up, still counts as nothing.
        return ::poll(&request, 1, ms) == 0 || !(request.revents & POLLIN);
    }

    uint64_t id = 0;
    std::string toClientPath;
    std::string fromClientPath;
    int readFd = -1;
    int writeFd = -1;

private:
    bool ReadExact(uint8_t* target, size_t size, int timeoutMs)
    {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < size) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Waits in slices of 10 ms, so the deadline is checked even if nothing arrives.
            pollfd request {readFd, POLLIN, 0};
            if (::poll(&request, 1, 10) <= 0)
                continue;
            ssize_t got = ::read(readFd, target + done, size - done);
            // A read of zero bytes means that no writer holds the pipe, so waiting longer is
            // pointless. A negative result is tried again until the deadline.
            if (got == 0)
                return false;
            if (got > 0)
                done += size_t(got);
        }
        return true;
    }
};

} // namespace hvn::test
