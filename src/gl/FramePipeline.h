#pragma once

#include "gl/CommandList.h"
#include "gl/FramePipelineLink.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hvn {

// The two frame slots of a deferred context and the hand-off between the recording side (the
// main thread records into one slot) and the render thread (which executes the other). The two
// sides meet at a two-party barrier at the end of every frame and swap the slots. Other threads
// get the render thread's attention between frames with Pause.
class FramePipeline final : public FramePipelineLink {
public:
    static constexpr int32_t kSlotCount = 2;

    FramePipeline() = default;
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;
    // Releases any thread still waiting at the barrier.
    ~FramePipeline() override;

    // Render thread: waits for the recording side to close a frame and answers the slot to
    // execute; answers null when the wait ended for a pause or quit.
    [[nodiscard]] CommandList* AcquireNextFrame();
    // Render thread, after each executed frame.
    void OnFrameExecuted() {}

    // Recording side: the slot being recorded.
    [[nodiscard]] CommandList& RecordingSlot() { return m_slots[static_cast<size_t>(m_recordIndex)]; }
    // Recording side: waits until the render thread has finished the previous frame, swaps the
    // slots and releases the render thread into the frame just closed.
    void SwapFrames();
    // Any thread but the render thread: makes the render thread pass once through its loop
    // without a frame, so that it runs a posted task. Returns once the render thread took the
    // pause (after the frame it is executing, if any).
    void Pause();
    // Ends every wait of the render thread for good. Any thread.
    void Quit();

    [[nodiscard]] bool IsQuitting() const { return m_quit.load(std::memory_order_acquire); }
    [[nodiscard]] int32_t SlotCount() const { return kSlotCount; }
    CommandList& Slot(int32_t index) { return m_slots[static_cast<size_t>(index)]; }
    [[nodiscard]] int32_t ExecuteIndex() const { return m_executeIndex; }
    [[nodiscard]] int32_t RecordIndex() const { return m_recordIndex; }

    void WakeForSyncTask() override { Pause(); }

private:
    void ArriveAndWait();

    std::array<CommandList, kSlotCount> m_slots;
    std::mutex m_barrierMutex;
    std::condition_variable m_barrierCondition;
    uint64_t m_remaining = 2;
    uint64_t m_generation = 0;
    // The barrier has exactly two parties: the render thread and one recording-side call. Frame
    // swaps and pauses may come from several threads (any thread posts tasks), so they take
    // turns here; otherwise two of them could meet each other at the barrier instead of the
    // render thread.
    std::mutex m_recordingSide;
    // Written by the recording side only between its two barrier arrivals, read by the render
    // thread after the second one; the barrier mutex orders both.
    int32_t m_executeIndex = 1;
    int32_t m_recordIndex = 0;
    std::atomic<bool> m_quit {false};
    std::atomic<bool> m_pause {false};
    std::atomic<bool> m_pauseBlocked {false};
};

}
