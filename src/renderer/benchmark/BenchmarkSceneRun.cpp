/*
 * Runs one benchmark scene for a caller that supplies the frames, and keeps the scene's result and
 * a frame count between them. After Create and a successful Prepare, each frame is one Render
 * followed by one Account. Render stores the time stamps that Account turns into a duration for
 * the scene's Update. FramesPerSecond then reads the collected result.
 */
#include "renderer/benchmark/BenchmarkSceneRun.h"

#include "core/Clock.h"
#include "renderer/benchmark/BenchmarkScenes.h"

namespace hvn {

struct BenchmarkSceneRun::Record {
    GpuBenchmarkResult result;
    uint32_t frames = 0;
};

namespace {

std::unique_ptr<GpuBenchmarkScene> MakeScene(int32_t kind)
{
    switch (kind) {
    case GpuBenchmarkScene::kFillRate: return std::make_unique<FillRateScene>();
    case GpuBenchmarkScene::kTextureUpload: return std::make_unique<TextureUploadScene>();
    case GpuBenchmarkScene::kStateChanges: return std::make_unique<StateChangeScene>();
    case GpuBenchmarkScene::kShaderArithmetic: return std::make_unique<ShaderArithmeticScene>();
    case GpuBenchmarkScene::kTexturedMeshes: return std::make_unique<TexturedMeshScene>();
    default: return nullptr;
    }
}

} // namespace

std::unique_ptr<BenchmarkSceneRun> BenchmarkSceneRun::Create(int32_t kind)
{
    std::unique_ptr<GpuBenchmarkScene> scene = MakeScene(kind);
    if (!scene)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<BenchmarkSceneRun>(new BenchmarkSceneRun(std::move(scene)));
}

BenchmarkSceneRun::BenchmarkSceneRun(std::unique_ptr<GpuBenchmarkScene> scene)
    : m_scene(std::move(scene))
    , m_record(std::make_unique<Record>())
{
}

// Defaulted here, where Record and the scene are complete types, as the unique_ptr members need in
// order to delete them.
BenchmarkSceneRun::~BenchmarkSceneRun() = default;

int32_t BenchmarkSceneRun::Kind() const
{
    return m_scene->SceneKind();
}

bool BenchmarkSceneRun::Prepare(FrameBuffer* target, int32_t width, int32_t height)
{
    if (!m_scene->Init())
        return false;
    m_scene->SetTarget(target, width, height);
    return true;
}

void BenchmarkSceneRun::Render()
{
    // Stamps are taken at the start of each Render, so an interval runs from start to start and
    // includes this scene's own drawing.
    m_lastRenderNs = m_renderNs;
    m_renderNs = MonotonicNanoseconds();
    m_scene->Render();
}

int32_t BenchmarkSceneRun::Account(double fallbackSeconds)
{
    // Stamps of 1,000,000,000 and 1,016,000,000 ns give 0.016 s. After the first Render the older
    // stamp is still 0. Calling twice for one Render would count the same interval twice.
    const double seconds = m_lastRenderNs != 0 ? double(m_renderNs - m_lastRenderNs) * 1e-9 : fallbackSeconds;
    ++m_record->frames;
    const int32_t status = m_scene->Update(m_record->result, float(seconds), 1.0f);
    // Comes after Update so that a scene's replacement value is the one that stays.
    m_scene->AdjustResult(m_record->result);
    return status;
}

int32_t BenchmarkSceneRun::FramesPerSecond() const
{
    const GpuBenchmarkResult& result = m_record->result;
    if (result.elapsed <= 0.0f)
        return 0;
    // The frames left out as hitches are not in the elapsed time either.
    const float counted = float(m_record->frames - result.hitches);
    // For example, 310 frames with 10 hitches over 5 s give 60; fractions are cut off.
    return int32_t(counted / result.elapsed);
}

} // namespace hvn
