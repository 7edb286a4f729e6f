#include "core/WorkerThread.h"

#include "core/BucketAllocator.h"
#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "core/Thread.h"
#include "core/ThreadRegistry.h"

#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hvn {

WorkerThread::WorkerThread() = default;

namespace {

void SignalWake(int descriptor)
{
    if (descriptor < 0)
        return;
    uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is as good as a write.
    (void)!write(descriptor, &one, sizeof one);
}

// Waits up to the timeout for the wake counter or the descriptor; true when the descriptor is
// readable (or hung up), which asks for an update now.
bool WaitForDescriptor(int wake, int descriptor, uint64_t timeoutNanoseconds)
{
    pollfd fds[2] = { { wake, POLLIN, 0 }, { descriptor, POLLIN, 0 } };
    int timeoutMs = static_cast<int>((timeoutNanoseconds + 999999u) / 1000000u);
    if (poll(fds, 2, timeoutMs) <= 0)
        return false;
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!read(wake, &count, sizeof count);
    }
    return (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace

WorkerThread::~WorkerThread()
{
    if (int wake = m_wakeDescriptor.exchange(-1, std::memory_order_acq_rel); wake >= 0)
        close(wake);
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
    SignalWake(m_wakeDescriptor.load(std::memory_order_acquire));
}

MessageRef WorkerThread::TakeFirstMessage()
{
    MessageRef message = std::move(inbox_[m_inboxHead++]);
    if (m_inboxHead == inbox_.size()) {
        inbox_.clear();
        m_inboxHead = 0;
        // A burst's room is given back once it has been worked off; the usual few stay.
        if (inbox_.capacity() > kKeptInboxRoom)
            std::vector<MessageRef>().swap(inbox_);
    } else if (m_inboxHead >= kKeptInboxRoom && 2 * m_inboxHead >= inbox_.size()) {
        // A worker that never quite catches up would otherwise keep every taken slot.
        inbox_.erase(inbox_.begin(), inbox_.begin() + ptrdiff_t(m_inboxHead));
        m_inboxHead = 0;
    }
    return message;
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
    SignalWake(m_wakeDescriptor.load(std::memory_order_acquire));
}

void WorkerThread::Run()
{
    leaveLoop_ = false;
    if (StopRequested())
        return;
    do {
        uint64_t now = MonotonicNanoseconds();
        bool descriptorReady = false;
        int descriptor = period_ > 0 ? WaitDescriptor() : -1;
        // The wake counter exists before the inbox is looked at under the lock, so a message
        // posted after that look signals it.
        if (descriptor >= 0 && m_wakeDescriptor.load(std::memory_order_relaxed) < 0)
            m_wakeDescriptor.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_release);
        {
            std::unique_lock lock(inboxMutex_);
            if (m_inboxHead == inbox_.size()) {
                if (period_ > 0 && m_updateOnceIdle) {
                    nextDue_ = now;
                } else if (period_ < 0) {
                    wake_.wait(lock, [this] { return HasWorkLocked(); });
                } else if (period_ > 0 && now < nextDue_) {
                    int wake = m_wakeDescriptor.load(std::memory_order_relaxed);
                    if (descriptor >= 0 && wake >= 0 && !stop_.load(std::memory_order_acquire)) {
                        lock.unlock();
                        descriptorReady = WaitForDescriptor(wake, descriptor, nextDue_ - now);
                    } else {
                        wake_.wait_for(lock, std::chrono::nanoseconds(nextDue_ - now),
                                       [this] { return HasWorkLocked(); });
                    }
                } else {
                    lock.unlock();
                    std::this_thread::yield();
                }
            }
        }

        updated_ = false;
        // A wake-up before the deadline handles messages only; the update comes on a later turn,
        // unless the worker's descriptor has something to read or the worker asked for an update
        // once its inbox is empty.
        if (descriptorReady) {
            now = MonotonicNanoseconds();
            nextDue_ = now;
        }
        if (period_ > 0 && now >= nextDue_) {
            m_updateOnceIdle = false;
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
            if (m_inboxHead < inbox_.size())
                message = TakeFirstMessage();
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
    if (self->priority_ < 0)
        (void)LowerThreadPriority(-self->priority_);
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
