#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"
#include "gl/VertexArray.h"
#include "gl/VertexArrayKey.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace hvn {

class GpuBuffer;

// The process-wide cache of GL vertex arrays, one per vertex array key, shared by every vertex
// layout whose key matches. Lookups come from the recording thread and the render thread;
// inserts, GL creation and deletion happen on the main context's owner thread. Every access to
// the entries holds the cache's mutex. Created at renderer start and destroyed at its shutdown
// (main thread); the device must exist at creation.
class VertexArrayCache final : public GpuResource, public DeviceListener {
public:
    // An entry unused for longer than this, and held by nobody else, is purged.
    static constexpr float kUnusedSeconds = 30.0f;

    // Creates the process-wide cache unless it exists, and answers it.
    static VertexArrayCache& Create();
    // Destroys it; does nothing without one.
    static void Destroy();
    // The cache, or null when none exists. Any thread.
    [[nodiscard]] static VertexArrayCache* Instance();

    ~VertexArrayCache() override;

    // The array cached under the key, or an empty reference. Any thread.
    [[nodiscard]] SharedPtr<VertexArray> Find(const VertexArrayKey& key);
    // Inserts the array under the key unless an entry has it already; answers the cached one.
    [[nodiscard]] SharedPtr<VertexArray> Insert(const VertexArrayKey& key, const SharedPtr<VertexArray>& array);
    // Deletes the GL arrays of every entry that uses the buffer (as a vertex stream, or as the
    // index buffer when `asIndex`), by object or GL name. The entries stay and get new arrays
    // when next used. Main context's owner thread.
    void StripBuffer(const GpuBuffer* buffer, uint32_t name, bool asIndex);
    [[nodiscard]] size_t Size();

    // Submit the purge or the release command to the main context.
    void Purge();
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;
    void OnFrame() override { Purge(); }

    // The commands' bodies, main context's owner thread. The purge drops entries unused for
    // more than 30 seconds that nobody else holds; the release deletes every GL array and drops
    // the entries nobody else holds (the others keep their object with name 0).
    void RunPurge();
    void RunRelease();

private:
    VertexArrayCache();

    struct Entry {
        VertexArrayKey key;
        SharedPtr<VertexArray> array;
    };

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}
