#pragma once
// The process-wide registry of named worker kinds and running workers, and the queue through which
// workers hand messages to the main thread.

#include "core/String.h"
#include "core/WorkerThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvn {

using WorkerFactory = std::function<std::shared_ptr<WorkerThread>()>;

// A name with its callable; the registry keeps its worker kinds sorted by name, byte-wise.
struct NamedCallable {
    String name;
    WorkerFactory callable;
};

// Start-up registers kinds and starts workers on the main thread; workers post from their own
// threads; delivery, retirement and StopAll run on the main thread. Lock order: delivery mutex,
// message mutex, finished-list mutex, running-index mutex. The message mutex is held only to
// append to the queue or to take it whole, never while a handler runs.
class ThreadRegistry {
public:
    ThreadRegistry() = default;
    ~ThreadRegistry();
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    // The process-wide registry, made on first use.
    [[nodiscard]] static ThreadRegistry& Instance();

    // Records the factory under the name, replacing an earlier one. Always true.
    bool RegisterKind(const char* name, WorkerFactory factory);
    // A new worker of the named kind, or null when no such kind is registered.
    [[nodiscard]] std::shared_ptr<WorkerThread> CreateWorker(const char* name);
    // The registered kind names in their sorted order.
    [[nodiscard]] std::vector<std::string> KindNames();

    // Starts the worker's thread under the given name and records it as running. Answers false
    // when the thread could not be started.
    bool StartThread(const char* name, const std::shared_ptr<WorkerThread>& worker);

    // Worker thread: queues a message for the worker's main-thread handler.
    void PostToMain(WorkerThread& worker, MessageRef message);

    // Main thread, once per tick: delivers every message queued before the call, in order, then
    // retires the workers whose threads have finished. Workers may post while the handlers run;
    // those messages wait for the next call. A handler must not call it.
    void DeliverMessages();

    // Main thread, at shutdown: stops and joins every running worker, then forgets the kinds and
    // drops every undelivered message. A worker must be able to finish without this registry's
    // running-index mutex, which is held while it is joined.
    void StopAll();

    [[nodiscard]] size_t RunningCount();

private:
    friend class WorkerThread;

    struct MainMessage {
        WorkerThread* receiver;
        std::shared_ptr<WorkerThread> keepAlive;
        MessageRef message;
    };
    struct RunningEntry {
        uint64_t id;
        std::shared_ptr<WorkerThread> worker;
    };

    // Called by a worker's thread body as its last step.
    void ThreadFinished(std::shared_ptr<WorkerThread> worker);
    // The first kind whose name is not below the given one; kinds mutex held.
    [[nodiscard]] std::vector<NamedCallable>::iterator FindKind(const char* name);

    std::mutex kindsMutex_;
    std::vector<NamedCallable> kinds_;

    // Main-thread messages, oldest first. Delivery swaps the queue with the emptied one it
    // delivered last time; both keep their room, so that steady posting takes no heap block per
    // message.
    static constexpr size_t kKeptMainQueueRoom = 1024;
    std::mutex messageMutex_;
    std::vector<MainMessage> mainQueue_;
    // Held through a delivery, so that deliveries never interleave; the queue being delivered.
    std::mutex deliverMutex_;
    std::vector<MainMessage> delivering_;

    std::mutex finishedMutex_;
    std::vector<std::shared_ptr<WorkerThread>> finished_;

    std::mutex runningMutex_;
    std::vector<RunningEntry> running_;
    uint64_t nextId_ = 1;
};

} // namespace hvn
