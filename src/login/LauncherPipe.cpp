#include "login/LauncherPipe.h"

#include "core/Clock.h"
#include "login/LauncherConnection.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn {

namespace {

void IgnoreSignal(int)
{
}

// Writing into a FIFO whose reader is gone raises SIGPIPE, which would end the process before
// the write can report EPIPE. A handler that does nothing (rather than SIG_IGN, which programs
// started later would inherit) turns it into a failed write. Installed once, before the first
// FIFO is opened.
void InstallPipeSignalHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    });
}

// Poll time-out of one read step, and how long a half-arrived body is waited for per turn.
constexpr int kPollMs = 1;
constexpr int kPartWaitMs = 10;
// The reader's pause when nothing has arrived.
constexpr useconds_t kIdleSleepUs = 100000;

} // namespace

LauncherPipe::LauncherPipe(LauncherConnection& owner, String name, PipeDirection direction,
                           CreateFifo create)
    : m_owner(owner)
    , m_name(std::move(name))
    , m_direction(direction)
    , m_create(create)
{
    // The launcher writes into "_o" and reads from "_i"; the side that makes the FIFOs uses the
    // opposite ends of the same pair.
    bool outgoing = direction == PipeDirection::Outgoing;
    bool launcherSide = create == CreateFifo::Yes;
    const char* suffix = (outgoing != launcherSide) ? "_i" : "_o";
    m_path = String::CreateFormatted("/tmp/%s%s", m_name.CStr(), suffix);
}

LauncherPipe::~LauncherPipe()
{
    Close(true);
    Join();
}

void LauncherPipe::Start()
{
    if (m_thread.joinable() || m_starting.exchange(true, std::memory_order_acq_rel))
        return;
    m_thread = std::thread([this] { Run(); });
}

void LauncherPipe::Run()
{
    bool opened = m_create == CreateFifo::Yes ? Create() : Open();
    if (!opened) {
        if (m_create == CreateFifo::No)
            m_closing.store(true, std::memory_order_release);
        if (!m_owner.IsClosed())
            m_owner.OnConnectFailed();
    } else {
        if (!IsClosing() && !m_owner.IsClosed() && m_owner.BothPipesOpen())
            m_owner.SendHello();
        if (m_direction == PipeDirection::Incoming) {
            ReadLoop();
            if (!IsClosing() && !m_owner.IsClosing() && !m_owner.IsClosed())
                m_owner.HandlePipeClosed();
        }
    }
    m_starting.store(false, std::memory_order_release);
}

bool LauncherPipe::OpenChecked(const char* path)
{
    InstallPipeSignalHandler();
    int flags = O_NOFOLLOW | O_CLOEXEC;
    // The outgoing open waits until the launcher opens its reading end; the incoming one must
    // not wait for a writer.
    flags |= m_direction == PipeDirection::Outgoing ? O_WRONLY : (O_RDONLY | O_NONBLOCK);
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // O_NOFOLLOW answers ELOOP for a symbolic link.
        SetOpenFailure(errno == ELOOP ? "a symbolic link, not a FIFO" : std::strerror(errno));
        return false;
    }

    struct stat info {};
    bool acceptable = ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) == 0600;
    if (!acceptable)
        SetOpenFailure("not a FIFO of this user with mode 0600");
    std::lock_guard lock(m_descriptorMutex);
    if (!acceptable || IsClosing()) {
        ::close(fd);
        return false;
    }
    m_descriptor.store(fd, std::memory_order_release);
    return true;
}

void LauncherPipe::SetOpenFailure(const char* text)
{
    std::lock_guard lock(m_failureMutex);
    m_openFailure.AssignCString(text);
}

String LauncherPipe::OpenFailure() const
{
    std::lock_guard lock(m_failureMutex);
    return m_openFailure;
}

bool LauncherPipe::Open()
{
    return OpenChecked(m_path.CStr());
}

bool LauncherPipe::Create()
{
    InstallPipeSignalHandler();
    if (::mkfifo(m_path.CStr(), 0600) != 0 && errno != EEXIST) {
        SetOpenFailure(std::strerror(errno));
        return false;
    }
    return OpenChecked(m_path.CStr());
}

void LauncherPipe::ReadLoop()
{
    std::vector<uint8_t> body;
    while (!IsClosing()) {
        PipeRead result = ReadMessage(body);
        if (result == PipeRead::Stop)
            break;
        if (result == PipeRead::Nothing) {
            ::usleep(kIdleSleepUs);
            continue;
        }
        if (!IsClosing() && !m_owner.IsClosed())
            m_owner.OnMessage(body);
    }
}

PipeRead LauncherPipe::ReadMessage(std::vector<uint8_t>& body)
{
    enum class Step { Message, Nothing, Stop, Fail };
    uint8_t lengthBytes[2] = {};
    ssize_t got = 0;
    Step step = [&] {
        std::lock_guard lock(m_descriptorMutex);
        int fd = m_descriptor.load(std::memory_order_acquire);
        if (fd < 0)
            return Step::Stop;
        errno = 0;
        pollfd request {fd, POLLIN | POLLERR, 0};
        int polled = ::poll(&request, 1, kPollMs);
        if (polled < 0)
            return errno == EINTR ? Step::Nothing : Step::Stop;
        if (request.revents & POLLERR)
            return Step::Stop;
        if (request.revents & POLLIN)
            m_seenData = true;
        else if (!m_seenData)
            return Step::Nothing; // the launcher has not written yet; no writer is not an end
        got = ::read(fd, lengthBytes, sizeof lengthBytes);
        if (IsClosing() || got == 0)
            return Step::Stop;
        if (got < 0)
            return errno == EAGAIN || errno == EINTR ? Step::Nothing : Step::Fail;
        return Step::Message;
    }();

    if (step == Step::Message) {
        // A FIFO may hand over fewer bytes than were written: the rest of the length and the
        // body are read until they are complete.
        if (got == 1 && !ReadFully(lengthBytes + 1, 1))
            step = Step::Fail;
    }
    if (step == Step::Message) {
        uint16_t length;
        std::memcpy(&length, lengthBytes, sizeof length); // host byte order
        body.assign(length, 0);
        if (!ReadFully(body.data(), length))
            step = IsClosing() ? Step::Stop : Step::Fail;
    }

    switch (step) {
    case Step::Message:
        return PipeRead::Message;
    case Step::Nothing:
        return PipeRead::Nothing;
    case Step::Stop:
        return PipeRead::Stop;
    case Step::Fail:
        if (m_create == CreateFifo::No)
            Close(false);
        return PipeRead::Stop;
    }
    return PipeRead::Stop;
}

bool LauncherPipe::ReadFully(uint8_t* target, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (IsClosing())
            return false;
        ssize_t got;
        {
            std::lock_guard lock(m_descriptorMutex);
            int fd = m_descriptor.load(std::memory_order_acquire);
            if (fd < 0)
                return false;
            pollfd request {fd, POLLIN, 0};
            if (::poll(&request, 1, kPartWaitMs) <= 0)
                continue;
            got = ::read(fd, target + done, size - done);
        }
        if (got > 0)
            done += static_cast<size_t>(got);
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

bool LauncherPipe::WriteMessage(std::span<const uint8_t> body)
{
    if (body.size() > kMaxBody)
        return false;
    auto length = static_cast<uint16_t>(body.size());
    std::vector<uint8_t> frame(2 + body.size());
    std::memcpy(frame.data(), &length, sizeof length); // host byte order
    if (!body.empty())
        std::memcpy(frame.data() + 2, body.data(), body.size());

    bool written = false;
    {
        std::lock_guard lock(m_descriptorMutex);
        int fd = m_descriptor.load(std::memory_order_acquire);
        if (fd < 0)
            return false;
        // A blocking FIFO write of more than the atomic size can be cut short by a signal;
        // the rest is written under the same lock, so the frame stays whole.
        size_t done = 0;
        while (done < frame.size()) {
            ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        written = done == frame.size();
    }
    if (!written && m_create == CreateFifo::No)
        Close(false);
    return written;
}

bool LauncherPipe::Send(std::span<const uint8_t> body)
{
    return IsOpen() && WriteMessage(body);
}

void LauncherPipe::Close(bool final)
{
    if (final)
        m_closing.store(true, std::memory_order_release);
    bool wasOpen = false;
    {
        std::lock_guard lock(m_descriptorMutex);
        int fd = m_descriptor.exchange(-1, std::memory_order_acq_rel);
        if (fd >= 0) {
            ::close(fd);
            wasOpen = true;
        }
    }
    if (wasOpen && !final && !m_owner.IsClosing() && !m_owner.IsClosed())
        m_owner.HandlePipeClosed();
    if (m_create == CreateFifo::Yes)
        ::unlink(m_path.CStr());
}

void LauncherPipe::Join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    // A thread still waiting in the blocking open of the outgoing FIFO is released by opening
    // the reading end once ourselves; it then sees the closing flag and closes what it opened.
    const uint64_t deadlineMs = MonotonicMilliseconds() + 2000;
    while (m_direction == PipeDirection::Outgoing && IsStarting() && MonotonicMilliseconds() < deadlineMs) {
        int fd = ::open(m_path.CStr(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        ::usleep(10000);
    }
    if (IsStarting() && m_direction == PipeDirection::Outgoing) {
        // FIXME: the FIFO vanished while the thread waits in open(); nothing can release it, so
        // it is left behind until the process ends. It touches nothing until open() returns.
        m_thread.detach();
        return;
    }
    m_thread.join();
}

} // namespace hvn
