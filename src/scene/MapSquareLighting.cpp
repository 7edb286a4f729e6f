// The lighting requests of a scene's squares: requesting, the face order, and the hand-off of
// captured probes to the pool with the harvest of their results.
#include "core/FrameClock.h"
#include "core/ThreadPool.h"
#include "gl/TextureReadback.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/ProbeImageSet.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

bool HasValidBounds(const TerrainEntity& terrain)
{
    const SceneNode* node = terrain.Node();
    return node != nullptr && node->HasFlag(SceneNode::kHasBounds) && !node->localBox.IsEmpty();
}

int32_t WindowPriority(const Scene& scene, uint8_t x, uint8_t z)
{
    for (const Scene::WindowEntry& entry : scene.window) {
        if (entry.squareX == x && entry.squareZ == z)
            return entry.priority;
    }
    return std::numeric_limits<int32_t>::max();
}

// Restarts the square's ambient blend towards `lighting` from what it shows now, so that a new
// result arriving during a blend does not jump.
void BlendTo(MapSquare& square, const SphericalHarmonicsLighting& lighting)
{
    const uint64_t now = FrameClock::Global().NowMilliseconds();
    square.ambientFrom = square.AmbientAt(now);
    square.ambientTransitionStart = now;
    square.ambientTo = lighting;
    square.ambientTransitionEnd = now + MapSquareRequestQueue::kBlendMilliseconds;
}

} // namespace

void MapSquareRequestQueue::Request(uint8_t squareX, uint8_t squareZ)
{
    MapSquare* square = MapSquare::FromCell(*m_scene, squareX, squareZ);
    if (square == nullptr)
        return;
    // Without a current environment there is nothing a cached result could have been made under.
    const SquareLightingResult* cached =
        m_scene->currentEnvironment
            ? m_scene->ActiveLightingCache().Find(m_scene->currentEnvironment.Get(), squareX, squareZ)
            : nullptr;
    if (cached != nullptr) {
        BlendTo(*square, cached->lighting);
        return;
    }
    if (!square->terrain || !HasValidBounds(*square->terrain) || !InsertPending(squareX, squareZ))
        return;
    for (int32_t i = 0; i < ProbeFaceRequest::kFaceCount; ++i)
        faces.push_back(ProbeFaceRequest {squareX, squareZ, ProbeFaceRequest::kFirstFace + i});
    std::sort(faces.begin(), faces.end(),
              [this](const ProbeFaceRequest& a, const ProbeFaceRequest& b) { return CompareFaces(a, b); });
}

void MapSquareRequestQueue::Reset()
{
    Empty();
    if (capturing != 0)
        return;
    for (int32_t x = m_scene->MinSquareX(); x <= m_scene->MaxSquareX(); ++x) {
        for (int32_t z = m_scene->MinSquareZ(); z <= m_scene->MaxSquareZ(); ++z) {
            if (x >= 0 && x <= 255 && z >= 0 && z <= 255 && MapSquare::FromCell(*m_scene, x, z) != nullptr)
                Request(uint8_t(x), uint8_t(z));
        }
    }
}

bool MapSquareRequestQueue::CompareFaces(const ProbeFaceRequest& a, const ProbeFaceRequest& b) const
{
    return WindowPriority(*m_scene, a.squareX, a.squareZ) < WindowPriority(*m_scene, b.squareX, b.squareZ);
}

void MapSquareRequestQueue::ReturnProbe(MapSquare& square)
{
    if (!square.terrain || !square.terrain->probe)
        return;
    if (m_probePool != nullptr)
        m_probePool->Remove(square.terrain->probe);
    else
        square.terrain->probe.reset();
}

bool MapSquareRequestQueue::ProcessCaptured(const Square& at)
{
    MapSquare* square = MapSquare::FromCell(*m_scene, at.x, at.z);
    if (square == nullptr) {
        ErasePending(at.x, at.z);
        return true;
    }
    if (!square->terrain || !square->terrain->probe)
        return false;
    TextureReadback& probe = *square->terrain->probe;
    if (!probe.IsReady())
        return false;

    ReadbackImage image;
    probe.Map(image);
    std::unique_ptr<uint8_t[]> copy;
    size_t copied = 0;
    if (image.data != nullptr && image.size != 0) {
        copied = image.size;
        copy = std::make_unique<uint8_t[]>(copied);
        std::memcpy(copy.get(), image.data, copied);
    }
    if (image.readback != nullptr)
        probe.Unmap();

    // A mapping without pixels, or one that is not six square faces of a readable format, cannot
    // be projected: the probe goes back and the request ends.
    auto images = std::make_shared<ProbeImageSet>();
    if (copy == nullptr
        || !images->AdoptReadback(std::move(copy), copied, int32_t(image.width), int32_t(image.height),
                                  int32_t(image.format), int32_t(image.rowPitch))) {
        ReturnProbe(*square);
        ErasePending(at.x, at.z);
        return true;
    }

    WeakPtr<EnvironmentRecord> environment(m_scene->currentEnvironment);
    ThreadPool& pool = m_threadPool != nullptr ? *m_threadPool : ThreadPool::Instance();
    const uint8_t x = at.x;
    const uint8_t z = at.z;
    LightingTask task;
    task.x = x;
    task.z = z;
    task.result = pool.Submit([images = std::move(images), x, z, environment = std::move(environment)] {
        return ComputeSquareLighting(*images, x, z, environment.Lock());
    });
    tasks.push_back(std::move(task));
    return true;
}

void MapSquareRequestQueue::Process()
{
    // Only the squares captured before this call; the ones kept for later go back to the front in
    // their old order. Nothing captures while this runs, so the list is empty after the pass.
    const size_t count = CapturedCount();
    m_retry.clear();
    for (size_t i = 0; i < count; ++i) {
        Square square;
        if (!PopCaptured(square))
            break;
        if (!ProcessCaptured(square))
            m_retry.push_back(square);
    }
    for (const Square& square : m_retry)
        AppendCaptured(square.x, square.z);

    auto finished = std::remove_if(tasks.begin(), tasks.end(), [this](LightingTask& task) { return HarvestResult(task); });
    tasks.erase(finished, tasks.end());
}

bool MapSquareRequestQueue::HarvestResult(LightingTask& task)
{
    if (task.result.valid()
        && task.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    SquareLightingResult result;
    bool produced = false;
    if (task.result.valid()) {
        try {
            result = task.result.get();
            produced = true;
        } catch (const std::future_error&) {
            // The pool dropped the job unrun (it was shutting down): no result to apply.
        }
    }
    if (!produced) {
        ErasePending(task.x, task.z);
        return true;
    }

    if (MapSquare* square = MapSquare::FromCell(*m_scene, result.squareX, result.squareZ)) {
        BlendTo(*square, result.lighting);
        ReturnProbe(*square);
    }
    const uint8_t x = result.squareX;
    const uint8_t z = result.squareZ;
    m_scene->ActiveLightingCache().Store(std::move(result));
    ErasePending(x, z);
    return true;
}

} // namespace hvn
