#pragma once

#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace hvn {

class LauncherConnection;

// Which way a launcher pipe carries messages, seen from the client.
enum class PipeDirection : uint8_t { Incoming, Outgoing };
// Whether this side makes the FIFO (the launcher does; the client only opens what it made).
enum class CreateFifo : uint8_t { No, Yes };

// Result of one read step on the incoming pipe.
enum class PipeRead : uint8_t {
    Message, // a whole message body was read
    Nothing, // nothing has arrived yet; try again later
    Stop,    // the pipe ended or failed; stop reading
};

// One direction of the launcher link: a FIFO in /tmp and the thread that opens it (and, for the
// incoming pipe, keeps reading it). Each message on the FIFO is a 16-bit length in host byte
// order followed by that many body bytes.
//
// Start, Close and the destructor are called by the owning connection; WriteMessage may be
// called from any thread (writers are serialised); ReadMessage runs on the pipe's own thread.
class LauncherPipe {
public:
    LauncherPipe(LauncherConnection& owner, String name, PipeDirection direction,
                 CreateFifo create = CreateFifo::No);
    ~LauncherPipe();

    LauncherPipe(const LauncherPipe&) = delete;
    LauncherPipe& operator=(const LauncherPipe&) = delete;

    // Starts the pipe's thread, which opens (or creates and opens) the FIFO; the incoming
    // pipe's thread then stays as the reader. Each pipe is started once.
    void Start();

    // Opens the FIFO at Path(). The client refuses anything but a FIFO (no symbolic link
    // followed) owned by the current user with mode 0600: the path in /tmp is predictable, so
    // another user could otherwise put something of their own there.
    [[nodiscard]] bool Open();
    // Makes the FIFO (mode 0600; an existing one is accepted) and opens it: the launcher's side.
    [[nodiscard]] bool Create();

    // One read step: polls for 1 ms and, when data is there, reads one whole message into
    // `body`. A body that arrives in parts is read until it is complete.
    [[nodiscard]] PipeRead ReadMessage(std::vector<uint8_t>& body);

    // Writes the length and the body. Answers true when every byte was written. A failed write
    // closes the pipe, which runs the connection's disconnect handling.
    bool WriteMessage(std::span<const uint8_t> body);
    // WriteMessage when the pipe is open; false otherwise.
    bool Send(std::span<const uint8_t> body);

    // Closes the descriptor. `final` marks a close that the connection itself asked for; any
    // other close tells the connection that the launcher went away.
    void Close(bool final);

    // Waits for the pipe's thread to end. Called by the connection after the pipe has been
    // closed; a thread still blocked in opening the outgoing FIFO is released first.
    void Join();

    // The open descriptor, -1 when closed. Only for a crash hook's last write.
    [[nodiscard]] int Descriptor() const { return m_descriptor.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsOpen() const { return m_descriptor.load(std::memory_order_acquire) >= 0; }
    [[nodiscard]] bool IsClosing() const { return m_closing.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsStarting() const { return m_starting.load(std::memory_order_acquire); }
    [[nodiscard]] const String& Path() const { return m_path; }
    // Why the FIFO could not be opened, in words ("No such file or directory", "not a FIFO of
    // this user with mode 0600"); empty while nothing failed. Any thread.
    [[nodiscard]] String OpenFailure() const;
    [[nodiscard]] PipeDirection Direction() const { return m_direction; }

    // Largest body a frame can carry.
    static constexpr size_t kMaxBody = 0xFFFF;

private:
    void Run();
    void ReadLoop();
    [[nodiscard]] bool OpenChecked(const char* path);
    void SetOpenFailure(const char* text);
    // Reads exactly `size` bytes, waiting for parts that have not arrived yet. Answers false
    // when the pipe ends, fails or is being closed first.
    [[nodiscard]] bool ReadFully(uint8_t* target, size_t size);

    LauncherConnection& m_owner;
    String m_name;
    String m_path;
    const PipeDirection m_direction;
    const CreateFifo m_create;

    std::thread m_thread;
    std::atomic<bool> m_closing {false};
    std::atomic<bool> m_starting {false};
    bool m_seenData = false; // reader thread only

    // The descriptor is read, written and closed only under m_descriptorMutex, so that a close
    // on one thread cannot hand a reused descriptor number to a read on another, and so that
    // messages from several writers go out whole, one after the other.
    std::mutex m_descriptorMutex;
    std::atomic<int> m_descriptor {-1};
    // Written by the pipe's thread, read by whoever reports the failed start.
    mutable std::mutex m_failureMutex;
    String m_openFailure;
};

} // namespace hvn
