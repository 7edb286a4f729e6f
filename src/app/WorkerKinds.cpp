#include "app/WorkerKinds.h"

#include "audio/engine/MixerThread.h"
#include "audio/engine/VorbisStream.h"
#include "core/ThreadRegistry.h"

namespace hvn {

void RegisterWorkerKinds(ThreadRegistry& registry)
{
    // FIXME: the asset job scheduler and the archive transport make their own workers once those
    // subsystems register factories here; until then those two kinds are known by name and make
    // no worker.
    auto none = [] { return std::shared_ptr<WorkerThread>(); };
    registry.RegisterKind("AssetWorkerThread", none);
    registry.RegisterKind("QuillWorkerThread", none);
    // A mixer thread made by name has no engine and mixes nothing until an output makes its own.
    registry.RegisterKind("MixerWorker", [] { return std::shared_ptr<WorkerThread>(std::make_shared<MixerThread>()); });
    registry.RegisterKind("VorbisWorker", [] { return std::shared_ptr<WorkerThread>(std::make_shared<VorbisStream>()); });
}

} // namespace hvn
