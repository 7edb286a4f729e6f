#pragma once
// The base of the long-lived named background threads. A worker runs turns on its own thread: it
// updates on a fixed period, after every yield, or never, and handles the messages other threads
// post to its inbox, one per turn. It answers the main thread through the thread registry.

#include "core/String.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace hvn {

class PacketBuffer;
class ThreadRegistry;

// Messages are byte buffers held by shared reference; the last reference may go on either thread,
// after the thread that made the message has ended. A message must therefore not keep its bytes in
// its maker's own bucket pools (ByteArray::Storage::Pool), which end with that thread.
using MessageRef = std::shared_ptr<PacketBuffer>;

class WorkerThread : public std::enable_shared_from_this<WorkerThread> {
public:
    WorkerThread();
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The worker's loop; runs turns until the stop flag is set. Worker thread.
    virtual void Run();
    // Called once per period (period above 0) or once per turn (period 0). Worker thread.
    virtual void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) {}
    // One inbox message per turn, read from position 0. Worker thread.
    virtual void OnMessage(PacketBuffer& message) {}
    // Called when the registry retires the finished worker. Main thread.
    virtual void OnFinished() {}
    // A message this worker posted with PostToMain, read from position 0. Main thread, during
    // the registry's delivery; the worker may go on posting meanwhile.
    virtual void OnMainThreadMessage(PacketBuffer& message) {}
    // The same message with its shared reference, for a handler that keeps the bytes beyond the
    // call instead of copying them; the default hands the buffer to OnMainThreadMessage. Main
    // thread, during the registry's delivery.
    virtual void OnMainThreadMessageRef(const MessageRef& message) { OnMainThreadMessage(*message); }

    // Appends to the inbox and wakes the worker. Any thread.
    void PostMessage(MessageRef message);
    // Queues a message for this worker's main-thread handler. Worker thread.
    void PostToMain(MessageRef message);
    // Sets the stop flag and wakes the worker, so a sleeping worker ends without another post.
    // Any thread.
    void RequestStop();

    // Above 0: update every period (milliseconds); 0: every turn, yielding in between; below 0:
    // no updates, wait for messages. Set before the thread starts.
    void SetPeriod(int32_t milliseconds) { period_ = milliseconds; }
    [[nodiscard]] int32_t Period() const { return period_; }
    // 1 asks for the first-in first-out real-time policy with priority 1; below 0 lowers the
    // thread's niceness by that many steps (background work). Set before the start.
    void SetPriority(int32_t priority) { priority_ = priority; }

    [[nodiscard]] const String& Name() const { return name_; }
    [[nodiscard]] bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    [[nodiscard]] bool HasExited() const { return exited_.load(std::memory_order_acquire); }
    [[nodiscard]] uint64_t Id() const { return id_; }

protected:
    // Whether the last turn called OnUpdate. Worker thread.
    [[nodiscard]] bool Updated() const { return updated_; }
    // A descriptor (a socket the worker reads) that a periodic worker also waits on between its
    // updates: when it becomes readable the update runs at once instead of on the next period,
    // and a posted message still wakes the worker. -1 waits for messages and the period only.
    // Asked on the worker thread before every wait.
    [[nodiscard]] virtual int WaitDescriptor() const { return -1; }
    // A periodic worker's next turn that finds the inbox empty runs the update at once instead of
    // waiting for the period: work a message queued goes out when the burst of messages has been
    // taken, not up to a period later. Worker thread.
    void UpdateOnceIdle() { m_updateOnceIdle = true; }

private:
    friend class ThreadRegistry;

    static void ThreadBody(ThreadRegistry* registry, std::shared_ptr<WorkerThread> self);

    // Inbox slots kept once the inbox is drained, at most.
    static constexpr size_t kKeptInboxRoom = 1024;

    // Takes the oldest posted message; inbox mutex held, the inbox not empty.
    [[nodiscard]] MessageRef TakeFirstMessage();
    // Whether a turn has something to do without waiting; inbox mutex held.
    [[nodiscard]] bool HasWorkLocked() const
    {
        return m_inboxHead < inbox_.size() || stop_.load(std::memory_order_acquire);
    }

    String name_;
    std::unique_ptr<std::thread> thread_;
    ThreadRegistry* registry_ = nullptr;
    uint64_t id_ = 0;

    // The inbox mutex is also the mutex of the condition variable: the worker tests for messages
    // and for the stop flag under the same lock that PostMessage and RequestStop take, so no
    // wake-up can fall between the test and the wait.
    std::mutex inboxMutex_;
    std::condition_variable wake_;
    // Posted messages from m_inboxHead on, oldest first. The vector keeps its room once drained,
    // so that steady posting takes no heap block per message; inbox mutex held.
    std::vector<MessageRef> inbox_;
    size_t m_inboxHead = 0;

    bool leaveLoop_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> exited_{false};
    bool updated_ = false;
    bool m_updateOnceIdle = false;
    int32_t period_ = -1;
    uint64_t lastUpdate_ = 0;
    uint64_t nextDue_ = 0;
    int32_t priority_ = 0;
    // Written on a post or a stop, so that a worker waiting on its descriptor wakes for both.
    // Made by the worker thread before its first such wait; -1 until then.
    std::atomic<int> m_wakeDescriptor{-1};
};

} // namespace hvn
