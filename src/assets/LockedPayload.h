#pragma once

#include "assets/AssetObject.h"
#include "core/SharedPtr.h"

#include <mutex>
#include <utility>

namespace hvn {

// A payload that the main thread and a running job both touch: the job holds its mutex while it
// works, and the request's Cancel only tries it.
class LockedPayload : public AssetObject {
public:
    [[nodiscard]] std::mutex& Mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Cancel's half for kinds with a locked payload. Tries the payload's mutex without waiting; when
// it is taken, `releaseLocked(payload)` drops the partial data and the kind's other references
// while the lock is held, and the payload reference is emptied. Answers whether the lock was
// taken (false also for an empty payload).
//
// The request may hold the payload's only reference (a refused push cancels a request nobody else
// has seen), so dropping it under the lock would destroy a locked mutex. A local reference keeps
// the payload alive until after the unlock. Main thread.
template <typename Payload, typename ReleaseLocked>
bool ReleaseLockedPayload(SharedPtr<Payload>& payload, ReleaseLocked&& releaseLocked)
{
    SharedPtr<Payload> keep = payload;
    if (!keep)
        return false;
    {
        std::unique_lock lock(keep->Mutex(), std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        std::forward<ReleaseLocked>(releaseLocked)(*keep);
        payload.Reset();
    }
    // The unlock is done; the last reference may go now.
    keep.Reset();
    return true;
}

} // namespace hvn
