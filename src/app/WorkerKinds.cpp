#include "app/WorkerKinds.h"

#include "core/ThreadRegistry.h"

namespace hvn {

void RegisterWorkerKinds(ThreadRegistry& registry)
{
    // FIXME: each kind's factory makes its subsystem's worker (the asset job scheduler, the
    // archive transport, the mixer and the Vorbis stream decoder) once that subsystem exists;
    // until then the kinds are known by name and make no worker.
    auto none = [] { return std::shared_ptr<WorkerThread>(); };
    for (const char* name : {"AssetWorkerThread", "QuillWorkerThread", "MixerWorker", "VorbisWorker"})
        registry.RegisterKind(name, none);
}

} // namespace hvn
