#include "app/WorkerKinds.h"

#include "assets/AssetJobScheduler.h"
#include "core/ThreadRegistry.h"

namespace hvn {

void RegisterWorkerKinds(ThreadRegistry& registry)
{
    registry.RegisterKind("AssetWorkerThread", &AssetJobScheduler::Make);
    // FIXME: the factories of the archive transport, the mixer and the Vorbis stream decoder make
    // their workers once those subsystems provide them; until then the kinds are known by name
    // and make no worker.
    auto none = [] { return std::shared_ptr<WorkerThread>(); };
    for (const char* name : {"QuillWorkerThread", "MixerWorker", "VorbisWorker"})
        registry.RegisterKind(name, none);
}

} // namespace hvn
