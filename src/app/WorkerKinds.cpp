#include "app/WorkerKinds.h"

namespace hvn {

void RegisterWorkerKinds()
{
    // FIXME: registered with the thread registry once it exists; each factory makes its
    // subsystem's worker (asset job scheduler, archive transport, mixer, Vorbis decoder).
}

} // namespace hvn
