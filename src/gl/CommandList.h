#pragma once

#include "gl/CommandVector.h"
#include "gl/DrawStatePool.h"
#include "gl/DrawStateRecords.h"
#include "gl/GpuFence.h"
#include "gl/KeepAliveEntry.h"
#include "gl/VertexLayout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class RenderContext;

// Where a frame block came from.
enum class FrameBlockSource : int32_t {
    Arena = 0,
    Heap = 1,
};

// A block of memory valid until the frame's command list is next reset.
struct FrameAllocation {
    uint64_t size = 0;
    void* block = nullptr;
    FrameBlockSource source = FrameBlockSource::Arena;
};

// One recorded frame: its commands and everything that must live until the frame has executed
// (frame blocks, keep-alive references, the fence that closes it). A list has one writer at a
// time and no lock: the recording thread between `RenderContext::BeginFrame` and
// `RenderContext::EndFrame`, then the render thread while it executes the list; the frame
// pipeline's barrier hands it over.
class CommandList {
public:
    static constexpr size_t kArenaCapacity = 8 * 1024 * 1024;
    static constexpr size_t kBlockAlignment = 16;

    CommandList();
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;
    ~CommandList();

    // A block of `size` bytes, 16-aligned, from the frame arena; from the heap when the arena
    // cannot hold it. Valid until the next Reset.
    [[nodiscard]] FrameAllocation AllocateFrameBlock(size_t size);
    // Readies the list for recording: mode-0 keep-alive references of a frame that never
    // executed move (with a reference of their own) into `holding`, so their objects live until
    // a frame that runs; then heap blocks are freed, records destroyed, references dropped and
    // the arena rewound. Recording thread.
    void Reset(std::vector<KeepAliveEntry>& holding);

    // Adds a keep-alive reference unless the object is held already this frame (the first
    // hold's release mode stays). Answers whether an entry was added.
    bool Hold(SharedControlBlock* owner, const void* object, KeepAliveRelease release);
    // Marks an object as held by the frame without a reference of the list's own.
    void HoldObject(const void* object) { m_heldObjects.push_back(object); }
    // Sorts the held objects so that `Holds` can search them; once when recording ends.
    void SortHeldObjects();
    [[nodiscard]] bool Holds(const void* object) const;
    // Drops every reference released after execution. Render thread, after the frame.
    void ReleaseAfterExecution();

    // Copies of draw-state parts recorded this frame; they live until the list is next reset.
    DrawStatePool<VertexLayout>& LayoutPool() { return m_layoutPool; }
    DrawStatePool<PipelineState>& PipelinePool() { return m_pipelinePool; }
    DrawStatePool<TargetState>& TargetPool() { return m_targetPool; }

    CommandVector& Commands() { return m_commands; }
    GpuFence& Fence() { return m_fence; }
    [[nodiscard]] const std::vector<KeepAliveEntry>& KeepAlive() const { return m_keepAlive; }
    [[nodiscard]] size_t FrameAllocationCount() const { return m_frameAllocations.size(); }
    [[nodiscard]] const uint8_t* ArenaBegin() const { return m_arena.get(); }
    [[nodiscard]] const uint8_t* ArenaCursor() const { return m_arena.get() + m_arenaUsed; }

private:
    std::unique_ptr<uint8_t[]> m_arena;
    size_t m_arenaUsed = 0;
    CommandVector m_commands;
    std::vector<FrameAllocation> m_frameAllocations;
    GpuFence m_fence;
    DrawStatePool<VertexLayout> m_layoutPool;
    DrawStatePool<PipelineState> m_pipelinePool;
    DrawStatePool<TargetState> m_targetPool;
    std::vector<KeepAliveEntry> m_keepAlive;
    std::vector<const void*> m_heldObjects;
};

}
