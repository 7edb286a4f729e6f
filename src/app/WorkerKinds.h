#pragma once

namespace hvn {

class ThreadRegistry;

// Registers the named worker kinds, in this order: "AssetWorkerThread", "QuillWorkerThread",
// "MixerWorker", "VorbisWorker".
//
// Main thread, before the application starts.
void RegisterWorkerKinds(ThreadRegistry& registry);

} // namespace hvn
