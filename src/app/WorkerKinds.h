#pragma once

namespace hvn {

// Registers the named worker kinds with the thread registry, in this order:
// "AssetWorkerThread", "QuillWorkerThread", "MixerWorker", "VorbisWorker".
//
// Main thread, before the application starts.
void RegisterWorkerKinds();

} // namespace hvn
