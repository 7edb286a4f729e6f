#include "core/WorkerThread.h"

#include "core/BucketAllocator.h"
#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "core/Thread.h"
#include "core/ThreadRegistry.h"

#include <chrono>

namespace hvn {

WorkerThread::WorkerThread() = default;

WorkerThread::~WorkerThread()
{
    // The registry detaches or joins a started thread before it lets go of the worker; a worker
    // dropped without that must not take the process down with a joinable thread object.
    if (thread_ && thread_->joinable())
        thread_->detach();
}

void WorkerThread::PostMessage(MessageRef message)
{
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void WorkerThread::PostToMain(MessageRef message)
{
    registry_->PostToMain(*this, std::move(message));
}

void WorkerThread::RequestStop()
{
    {
        std::lock_guard lock(inboxMutex_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void WorkerThread::Run()
{
    leaveLoop_ = false;
    if (StopRequested())
        return;
    do {
        uint64_t now = MonotonicNanoseconds();
        {
            std::unique_lock lock(inboxMutex_);
            if (inbox_.empty()) {
                if (period_ < 0) {
                    wake_.wait(lock, [this] { return HasWorkLocked(); });
                } else if (period_ > 0 && now < nextDue_) {
                    wake_.wait_for(lock, std::chrono::nanoseconds(nextDue_ - now), [this] { return HasWorkLocked(); });
                } else {
                    lock.unlock();
                    std::this_thread::yield();
                }
            }
        }

        updated_ = false;
        // A wake-up before the deadline handles messages only; the update comes on a later turn.
        if (period_ > 0 && now >= nextDue_) {
            nextDue_ = now + static_cast<uint64_t>(period_) * 1000000u;
            OnUpdate(now, static_cast<float>((now - lastUpdate_) * 1e-9));
            updated_ = true;
            lastUpdate_ = now;
        }
        if (period_ == 0) {
            uint64_t t = MonotonicNanoseconds();
            OnUpdate(t, static_cast<float>((t - lastUpdate_) * 1e-9));
            lastUpdate_ = t;
            updated_ = true;
        }

        MessageRef message;
        {
            std::lock_guard lock(inboxMutex_);
            if (!inbox_.empty()) {
                message = std::move(inbox_.front());
                inbox_.pop_front();
            }
        }
        if (message) {
            message->SetPosition(0);
            OnMessage(*message);
        }
    } while (!StopRequested());
}

void WorkerThread::ThreadBody(ThreadRegistry* registry, std::shared_ptr<WorkerThread> self)
{
    self->running_.store(true, std::memory_order_release);
    SetThreadName(std::string_view(self->name_.Begin(), self->name_.Length()));
    (void)BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::NamedWorker);
    while (!self->StopRequested()) {
        self->Run();
        if (self->leaveLoop_)
            break;
    }
    BucketAllocator::ThreadShutdown();
    registry->ThreadFinished(std::move(self));
}

} // namespace hvn
