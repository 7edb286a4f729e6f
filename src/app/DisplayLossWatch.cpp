/*
 * Holds a second connection to the X server of an SDL window and ends the process when that
 * connection breaks. Start loads the X libraries at run time, installs an Xlib I/O error handler
 * and, if every needed function resolves, starts a thread on Run. Run sleeps on two descriptors,
 * the connection and an eventfd; the destructor signals the eventfd and joins the thread before
 * releasing what Run uses. The error handler and Run both end the process through
 * EndProcessAtOnce.
 */
#include "app/DisplayLossWatch.h"

#include "core/Thread.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hvn {

namespace {

constexpr char kLostMessage[] = "kiln: the display connection was lost\n";

std::atomic<bool> g_ending {false};

[[noreturn]] void EndForLostDisplay()
{
    EndProcessAtOnce(kLostMessage);
}

int OnIoError(void*)
{
    EndForLostDisplay();
}

} // namespace

void EndProcessAtOnce(const char* line)
{
    // The first thread to get here ends the process; any other one waits for that.
    if (!g_ending.exchange(true)) {
        ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
        (void)written;
        ::_exit(1);
    }
    // pause returns after each handled signal, so the wait must loop; falling out would return
    // from a noreturn function.
    for (;;)
        ::pause();
}

namespace {

// A null library gives a null function, so a failed dlopen shows up in the same checks as a
// missing symbol.
template <typename Fn>
Fn Symbol(void* library, const char* name)
{
    return library ? reinterpret_cast<Fn>(::dlsym(library, name)) : nullptr;
}

} // namespace

struct DisplayLossWatch::XcbCalls {
    void* (*connect)(const char*, int*) = nullptr;
    int (*fileDescriptor)(void*) = nullptr;
    int (*hasError)(void*) = nullptr;
    void* (*pollForEvent)(void*) = nullptr;
    void (*disconnect)(void*) = nullptr;
};

std::unique_ptr<DisplayLossWatch> DisplayLossWatch::Start(SDL_Window* window)
{
    if (!window)
        return nullptr;
    SDL_SysWMinfo info;
    // SDL reads the version to learn which layout of the struct the caller was built with, so it
    // must be set before the query.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE)
        return nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return nullptr;
    std::unique_ptr<DisplayLossWatch> watch(new DisplayLossWatch());
    watch->m_x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    watch->m_xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    using IoErrorHandler = int (*)(void*);
    auto setIoErrorHandler = Symbol<IoErrorHandler (*)(IoErrorHandler)>(watch->m_x11, "XSetIOErrorHandler");
    auto displayString = Symbol<const char* (*)(void*)>(watch->m_x11, "XDisplayString");
    // The handler stays for the rest of the process: an I/O error on the display means the
    // same whatever window is open then.
    if (setIoErrorHandler)
        (void)setIoErrorHandler(&OnIoError);

    auto calls = std::make_unique<XcbCalls>();
    calls->connect = Symbol<void* (*)(const char*, int*)>(watch->m_xcb, "xcb_connect");
    calls->fileDescriptor = Symbol<int (*)(void*)>(watch->m_xcb, "xcb_get_file_descriptor");
    calls->hasError = Symbol<int (*)(void*)>(watch->m_xcb, "xcb_connection_has_error");
    calls->pollForEvent = Symbol<void* (*)(void*)>(watch->m_xcb, "xcb_poll_for_event");
    calls->disconnect = Symbol<void (*)(void*)>(watch->m_xcb, "xcb_disconnect");
    const char* name = displayString ? displayString(info.info.x11.display) : nullptr;
    // From here on a failure returns the watch without a thread rather than null: the Xlib
    // handler, if found, is already installed and still reports losses that Xlib itself notices.
    if (!name || !calls->connect || !calls->fileDescriptor || !calls->hasError || !calls->pollForEvent
        || !calls->disconnect)
        return watch;
    void* connection = calls->connect(name, nullptr);
    if (!connection)
        return watch;
    if (calls->hasError(connection) != 0) {
        calls->disconnect(connection);
        return watch;
    }
    watch->m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (watch->m_stopFd < 0) {
        // m_connection is not set yet, so the destructor would not close this connection.
        calls->disconnect(connection);
        return watch;
    }
    // Run reads these members without a lock, so they must be in place before the thread starts.
    watch->m_connection = connection;
    watch->m_calls = std::move(calls);
    watch->m_thread = std::thread([raw = watch.get()] { raw->Run(); });
    return watch;
#else
    return nullptr;
#endif
}

DisplayLossWatch::~DisplayLossWatch()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd takes an 8-byte count and stays readable until it is read, so the stop is
        // seen even when this write comes before the thread reaches poll.
        ssize_t written = ::write(m_stopFd, &one, sizeof one);
        (void)written;
        m_thread.join();
    }
    // Only after the join, since Run uses the connection until it returns. The libraries are
    // closed last because disconnect is code inside libxcb.
    if (m_connection)
        m_calls->disconnect(m_connection);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    for (void* library : {m_xcb, m_x11}) {
        if (library)
            ::dlclose(library);
    }
}

void DisplayLossWatch::Run()
{
    SetThreadName("DisplayWatch");
    // This connection asks for nothing, so it only becomes readable when the server closes it.
    std::array<pollfd, 2> fds {{{m_calls->fileDescriptor(m_connection), POLLIN, 0}, {m_stopFd, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop is checked first, so a shutdown that coincides with a lost connection ends the
        // thread and not the process.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            // Polling for events is also what reads the socket, so a closed connection turns into
            // the error tested below. Each event is a malloc block owned by the caller.
            while (void* event = m_calls->pollForEvent(m_connection))
                std::free(event);
            if (m_calls->hasError(m_connection) != 0)
                EndForLostDisplay();
        }
    }
}

} // namespace hvn
