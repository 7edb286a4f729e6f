#pragma once

#include <cstdint>
#include <memory>

namespace hvn {

class FrameBuffer;
class GpuBenchmarkScene;

// One GPU benchmark scene driven a frame at a time by a caller that keeps its own scoring: the
// scene's update record stays in here, the caller sees a status and a speed. Frames are timed
// from one Render to the next, so the time the frame spent outside the scene (the swap included)
// counts towards the scene's duration as it does when a whole frame is given to it.
//
// Main thread, with the main context current.
class BenchmarkSceneRun {
public:
    // The scene of a kind (256, 258, 259, 260 or 261); null for any other kind.
    [[nodiscard]] static std::unique_ptr<BenchmarkSceneRun> Create(int32_t kind);
    ~BenchmarkSceneRun();
    BenchmarkSceneRun(const BenchmarkSceneRun&) = delete;
    BenchmarkSceneRun& operator=(const BenchmarkSceneRun&) = delete;

    [[nodiscard]] int32_t Kind() const;
    // Points the scene at the target and makes its GL objects; false when one could not be made.
    [[nodiscard]] bool Prepare(FrameBuffer* target, int32_t width, int32_t height);
    void Render();
    // Counts the frame since the previous Render (`fallbackSeconds` for the first) into the
    // scene's record; answers the scene's status (2 once its duration is counted).
    int32_t Account(double fallbackSeconds);
    // Frames per counted second, 0 before any time was counted.
    [[nodiscard]] int32_t FramesPerSecond() const;

private:
    struct Record;
    explicit BenchmarkSceneRun(std::unique_ptr<GpuBenchmarkScene> scene);

    std::unique_ptr<GpuBenchmarkScene> m_scene;
    std::unique_ptr<Record> m_record;
    uint64_t m_lastRenderNs = 0;
    uint64_t m_renderNs = 0;
};

} // namespace hvn
