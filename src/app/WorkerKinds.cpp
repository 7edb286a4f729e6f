#include "app/WorkerKinds.h"

#include "assets/AssetJobScheduler.h"
#include "audio/engine/MixerThread.h"
#include "audio/engine/VorbisStream.h"
#include "core/ThreadRegistry.h"

namespace hvn {

void RegisterWorkerKinds(ThreadRegistry& registry)
{
    registry.RegisterKind("AssetWorkerThread", &AssetJobScheduler::Make);
    // FIXME: the archive transport makes its own worker once it registers a factory here; until
    // then that kind is known by name and makes no worker.
    registry.RegisterKind("QuillWorkerThread", [] { return std::shared_ptr<WorkerThread>(); });
    // A mixer thread made by name has no engine and mixes nothing until an output makes its own.
    registry.RegisterKind("MixerWorker", &MixerThread::Create);
    registry.RegisterKind("VorbisWorker", [] { return std::shared_ptr<WorkerThread>(std::make_shared<VorbisStream>()); });
}

} // namespace hvn
