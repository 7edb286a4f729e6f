#pragma once

#include "gl/GpuResource.h"
#include "core/SharedPtr.h"
#include "core/String.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hvn {

class ShaderProgram;

// The process-wide cache of full-screen programs named only by their two texts, shared by the
// post-processing effects. Holders give a program back with Release; the entry goes with the
// last holder. Any thread: the mutex guards the entries, never a program's creation. The device
// hooks run on the main thread.
class SourceProgramCache final : public GpuResource {
public:
    // The process-wide cache, made (and registered with the device when one exists) by the
    // renderer start and destroyed at its shutdown.
    static SourceProgramCache& Create();
    static void Destroy();
    [[nodiscard]] static SourceProgramCache* Instance();
    ~SourceProgramCache() override;

    // The program of the two texts, created (with the "aPos" and "aTexCoord" attributes,
    // asynchronously where the device allows it) on the first request. A creation that fails
    // leaves the caller holding the failed program and removes the entry, so the next request
    // tries again.
    [[nodiscard]] SharedPtr<ShaderProgram> GetOrCreate(const char* vertexText, const char* fragmentText);
    // Gives a holder's program back: empties the handle when the cache knows the program and
    // removes the entry when no one else holds it. A program the cache does not know is left in
    // the handle for its holder to drop.
    void Release(SharedPtr<ShaderProgram>& handle);

    [[nodiscard]] size_t Size();

    void ReleaseGLObjects() override;
    // Phase 0 destroys every program's GL object; phase 1 builds each again, from its kept binary
    // where there is one.
    void OnDeviceReset(int32_t phase) override;

private:
    SourceProgramCache();

    // The texts are kept with the entry, under the mutex: a program's own copies are written by
    // its creation, which runs outside the lock while other threads may already find the entry.
    struct Entry {
        uint64_t key = 0;
        String vertexText;
        String fragmentText;
        SharedPtr<ShaderProgram> program;
        // Set once the creating thread has started the program's creation. Until then the
        // program's own fields are being written, so a second asker waits instead of sharing it.
        bool started = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_started;
    // Sorted by key; texts that share a key get one entry each.
    std::vector<Entry> m_entries;
};

}
