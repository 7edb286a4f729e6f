#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuFence.h"
#include "gl/GpuResource.h"
#include "gl/GpuTexture.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace hvn {

// How StagedTexture2D::UploadRegion treats one region.
enum class StagedUploadMode : int32_t {
    // Staged; earlier pending copies of the same rectangle are dropped.
    Supersede = 0,
    // Uploaded at once; earlier pending copies of the same rectangle are dropped.
    Direct = 1,
    // Staged beside earlier copies; uploaded at once where nothing can be staged.
    Append = 2,
};

// A 2D texture whose frequently changing regions go up through mapped pixel-unpack buffers:
// the caller's pixels are copied into the frame's staging node at once, and each node reaches
// the texture after its buffer was unmapped, fenced and counted down over the frame calls, the
// nodes in staging order.
//
// Threads: UploadRegion from any thread that may issue GL for the main context's objects (a
// thread with a shared context, or the main thread); OnFrame, the release paths and the
// destructor on the main thread. The staging lock guards the node list, each node's lock its
// buffer and mapping.
class StagedTexture2D final : public Texture2D, public DeviceListener, public GpuResource {
public:
    // Frame calls a node counts down before its regions may be applied.
    static constexpr int32_t kNodeLifetime = 4;
    // The largest side of a staged region.
    static constexpr uint32_t kMaxStagedSide = 1024;
    // A node holds at least this many pixels' worth.
    static constexpr uint32_t kNodePixels = 262144;

    // The texture and both bases start unregistered; the creator registers them.
    StagedTexture2D();
    ~StagedTexture2D() override;

    // Drops the staging nodes and the GL texture.
    void Release() override;
    // The staged form of a region upload (Supersede).
    void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                      const void* data) override;
    void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                      const void* data, StagedUploadMode mode);
    // Closes the open node, counts every node down and applies the ready ones. Main thread.
    void OnFrame() override;
    // Drops every node and its buffer. Main thread.
    void ReleaseGLObjects() override;
    // Phase 0 drops the nodes as ReleaseGLObjects does; phase 1 does nothing.
    void OnDeviceReset(int32_t phase) override;

    // Whether the device can stage at all (pixel-unpack buffers and sync objects).
    [[nodiscard]] static bool StagingAvailable();
    // The staging nodes alive now.
    [[nodiscard]] size_t NodeCount();

private:
    struct StagedRegion {
        int32_t x = 0;
        int32_t y = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t level = 0;
        bool pending = true;
    };

    struct StagingNode {
        uint64_t generation = 0;
        GpuBuffer buffer;
        GpuFence fence;
        uint8_t* mapped = nullptr;
        uint32_t capacity = 0;
        uint32_t used = 0;
        int32_t framesLeft = kNodeLifetime;
        std::atomic<bool> done {false};
        std::mutex mutex;
        std::vector<StagedRegion> regions;
    };

    void Stage(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, const void* data);
    // Gives the node a mapped buffer (node lock held); false when none could be had.
    [[nodiscard]] bool MapNodeBuffer(StagingNode& node);
    // Applies the ready nodes in order (staging lock held).
    void ApplyStaged();
    // Unmaps, fences off and recycles a node's buffer (node lock held).
    void DisposeNode(StagingNode& node);
    void DropAllNodes();

    std::mutex m_stagingMutex;
    std::list<StagingNode> m_nodes;
};

}
