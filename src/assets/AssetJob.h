#pragma once

#include "archive/ArchiveStatus.h"
#include "assets/AssetObject.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class AssetJobScheduler;

// The heavy half of a request: made on the main thread by the request's CreateJob, run on an
// asset worker by Execute (possibly several times, on different workers, never two at once), and
// destroyed on the main thread when the last work item holding it is released there.
class AssetJob {
public:
    AssetJob() = default;
    AssetJob(const AssetJob&) = delete;
    AssetJob& operator=(const AssetJob&) = delete;
    // Releases the output, then the input.
    virtual ~AssetJob();

    // The kind number of the request class that made the job.
    [[nodiscard]] virtual int32_t Kind() const = 0;
    // One step of the work: Pending runs it again later; Ready means the output is set (an empty
    // output counts as no data); NotFound means nothing was built. The scheduler passes itself;
    // the queue passes null. Asset worker (or the main thread when the queue runs steps itself).
    [[nodiscard]] virtual ArchiveStatus Execute(AssetJobScheduler* scheduler) = 0;

    // Called by the queue on the thread that ran the job's last step, once that step ended the
    // job (anything but Pending) and before the request hears of it: lets go of what the job
    // kept only for a further step of its own, so that the main thread, which destroys the job,
    // does not free large work buffers behind the workers' allocator locks. The output stays.
    virtual void ReleaseWorkBuffers() {}

    // Takes a copy of the request's job input for the kinds whose jobs read one (0, 10, 12, 30,
    // 40 and 50); a job of any other kind keeps its input as it is. The thread that starts the job.
    void ConnectInput(const SharedPtr<AssetObject>& requestJobInput);

    [[nodiscard]] const SharedPtr<AssetObject>& Input() const { return m_input; }
    [[nodiscard]] const SharedPtr<AssetObject>& Output() const { return m_output; }

protected:
    SharedPtr<AssetObject> m_input;
    SharedPtr<AssetObject> m_output;
};

} // namespace hvn
