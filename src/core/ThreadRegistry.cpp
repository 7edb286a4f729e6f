#include "core/ThreadRegistry.h"

#include "core/PacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <sched.h>

namespace hvn {

ThreadRegistry::~ThreadRegistry()
{
    StopAll();
}

ThreadRegistry& ThreadRegistry::Instance()
{
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

namespace {

// Byte-wise order of a kind name against a C text.
bool NameBelow(const String& name, const char* other)
{
    size_t otherLength = std::strlen(other);
    size_t common = std::min(name.Length(), otherLength);
    int order = std::memcmp(name.Begin(), other, common);
    return order < 0 || (order == 0 && name.Length() < otherLength);
}

} // namespace

std::vector<NamedCallable>::iterator ThreadRegistry::FindKind(const char* name)
{
    return std::lower_bound(kinds_.begin(), kinds_.end(), name,
                            [](const NamedCallable& entry, const char* key) { return NameBelow(entry.name, key); });
}

bool ThreadRegistry::RegisterKind(const char* name, WorkerFactory factory)
{
    std::lock_guard lock(kindsMutex_);
    auto position = FindKind(name);
    if (position == kinds_.end() || !position->name.EqualsCString(name))
        position = kinds_.insert(position, NamedCallable{String(name), nullptr});
    position->callable = std::move(factory);
    return true;
}

std::shared_ptr<WorkerThread> ThreadRegistry::CreateWorker(const char* name)
{
    WorkerFactory factory;
    {
        std::lock_guard lock(kindsMutex_);
        auto position = FindKind(name);
        if (position == kinds_.end() || !position->name.EqualsCString(name) || !position->callable)
            return nullptr;
        factory = position->callable;
    }
    return factory();
}

std::vector<std::string> ThreadRegistry::KindNames()
{
    std::lock_guard lock(kindsMutex_);
    std::vector<std::string> names;
    for (const NamedCallable& entry : kinds_)
        names.emplace_back(entry.name.Begin(), entry.name.Length());
    return names;
}

bool ThreadRegistry::StartThread(const char* name, const std::shared_ptr<WorkerThread>& worker)
{
    worker->name_ = name;
    worker->exited_.store(false, std::memory_order_release);
    worker->registry_ = this;
    {
        std::lock_guard lock(runningMutex_);
        worker->id_ = nextId_++;
    }
    std::unique_ptr<std::thread> thread;
    try {
        thread = std::make_unique<std::thread>(WorkerThread::ThreadBody, this, worker);
    } catch (const std::system_error&) {
        return false;
    }
    if (worker->priority_ == 1) {
        // Real-time scheduling needs privileges the process may not have; the worker then runs
        // with normal priority.
        sched_param parameters{};
        parameters.sched_priority = 1;
        (void)pthread_setschedparam(thread->native_handle(), SCHED_FIFO, &parameters);
    }
    if (worker->thread_ && worker->thread_->joinable())
        worker->thread_->detach();
    worker->thread_ = std::move(thread);
    std::lock_guard lock(runningMutex_);
    // Ids only grow, so appending keeps the index sorted by id.
    running_.push_back({worker->id_, worker});
    return true;
}

void ThreadRegistry::PostToMain(WorkerThread& worker, MessageRef message)
{
    std::lock_guard lock(messageMutex_);
    mainQueue_.push_back({&worker, worker.shared_from_this(), std::move(message)});
}

void ThreadRegistry::ThreadFinished(std::shared_ptr<WorkerThread> worker)
{
    std::lock_guard lock(finishedMutex_);
    WorkerThread* raw = worker.get();
    finished_.push_back(std::move(worker));
    raw->exited_.store(true, std::memory_order_release);
}

void ThreadRegistry::DeliverMessages()
{
    {
        std::lock_guard delivering(deliverMutex_);
        // The queue is taken whole and its messages are handled without the message mutex: a
        // worker that posts meanwhile appends to the emptied queue at once instead of waiting for
        // every handler of the tick (a group's handling copies and queues its bytes), and what it
        // posts is delivered on the next call, after these.
        {
            std::lock_guard lock(messageMutex_);
            // The emptied queue handed back to the posters gets the room of this one, so that
            // once both have seen a burst neither takes heap memory for one like it.
            if (delivering_.capacity() < mainQueue_.capacity() && mainQueue_.capacity() <= kKeptMainQueueRoom)
                delivering_.reserve(mainQueue_.capacity());
            delivering_.swap(mainQueue_);
        }
        // Each entry is released right after its handler, as it leaves the queue.
        for (MainMessage& queued : delivering_) {
            MainMessage entry = std::move(queued);
            entry.message->SetPosition(0);
            entry.receiver->OnMainThreadMessageRef(entry.message);
        }
        delivering_.clear();
        if (delivering_.capacity() > kKeptMainQueueRoom)
            std::vector<MainMessage>().swap(delivering_);
    }
    std::lock_guard lock(finishedMutex_);
    for (auto& worker : finished_) {
        if (worker->thread_) {
            if (worker->thread_->joinable())
                worker->thread_->detach();
            worker->thread_.reset();
        }
        worker->OnFinished();
        std::lock_guard runningLock(runningMutex_);
        auto position = std::lower_bound(running_.begin(), running_.end(), worker->id_,
                                         [](const RunningEntry& entry, uint64_t id) { return entry.id < id; });
        if (position != running_.end() && position->id == worker->id_)
            running_.erase(position);
    }
    finished_.clear();
}

void ThreadRegistry::StopAll()
{
    {
        std::lock_guard lock(runningMutex_);
        while (!running_.empty()) {
            std::shared_ptr<WorkerThread> worker = std::move(running_.front().worker);
            running_.erase(running_.begin());
            worker->RequestStop();
            if (worker->thread_ && worker->thread_->joinable())
                worker->thread_->join();
            worker->thread_.reset();
        }
    }
    {
        std::lock_guard lock(kindsMutex_);
        kinds_.clear();
    }
    {
        std::lock_guard lock(finishedMutex_);
        finished_.clear();
    }
    std::lock_guard lock(messageMutex_);
    mainQueue_.clear();
}

size_t ThreadRegistry::RunningCount()
{
    std::lock_guard lock(runningMutex_);
    return running_.size();
}

} // namespace hvn
