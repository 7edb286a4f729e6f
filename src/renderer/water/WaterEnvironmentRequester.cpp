/*
 * Turns the water features of a square into surfaces through asset requests and reports back
 * through a shared environment request. Issue queues the work and remembers it in m_pending; Pump,
 * called repeatedly, drops abandoned entries and passes finished ones to Complete, which fills in
 * the surfaces. The caller learns of the end from the environment's state, which is stored last.
 * SetQueue fails whatever is still pending before it switches queues.
 */
#include "renderer/water/WaterEnvironmentRequester.h"

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "scene/square/SquareFeatureRecords.h"

#include <cstring>

namespace hvn {

// Copies the whole feature as raw values, then overwrites the first eight with the bounds layout
// the job expects. The order matters, since the copy would wipe out the bounds. The y size is 0,
// leaving a flat body of extentX by extentZ.
SceneObjectSourceRecord WaterSourceOfFeature(const SquareFeatureRecord& feature)
{
    // The raw copy relies on equal sizes, so a field added to only one side stops the build here.
    static_assert(sizeof(SquareFeatureRecord) == sizeof(SceneObjectSourceRecord::values));
    SceneObjectSourceRecord source;
    std::memcpy(source.values.data(), &feature, sizeof feature);
    source.values[SceneObjectSourceRecord::kSizes + 0] = float(feature.extentX);
    source.values[SceneObjectSourceRecord::kSizes + 1] = 0.0f;
    source.values[SceneObjectSourceRecord::kSizes + 2] = float(feature.extentZ);
    for (size_t i = 0; i < 4; ++i)
        source.values[SceneObjectSourceRecord::kRotation + i] = feature.orientation[i];
    source.values[SceneObjectSourceRecord::kHeight] = feature.y;
    return source;
}

SharedPtr<EnvironmentBuildRequest> WaterEnvironmentRequester::Issue(int32_t priority, int32_t squareX,
                                                                    int32_t squareZ, uint8_t targetBand,
                                                                    std::span<const SquareFeatureRecord> records)
{
    // The caller must expect an empty pointer when no queue is set.
    if (m_queue == nullptr)
        return {};
    auto sources = MakeHeapShared<SceneObjectSourceList>();
    Pending pending;
    sources->records.reserve(records.size());
    pending.positions.reserve(records.size());
    for (const SquareFeatureRecord& record : records) {
        sources->records.push_back(WaterSourceOfFeature(record));
        // Positions run parallel to the source records, because the job's output doesn't name the
        // square position; Complete matches them by index.
        pending.positions.push_back({record.x, record.z});
    }
    pending.request = MakeHeapShared<SceneObjectDataRequest>(priority, squareX, squareZ, targetBand,
                                                             std::move(sources));
    pending.environment = MakeHeapShared<EnvironmentBuildRequest>();
    pending.environment->priority = priority;
    pending.environment->squareX = squareX;
    pending.environment->squareZ = squareZ;
    pending.environment->targetBand = targetBand;
    m_queue->Push(StaticRefCast<AssetRequest>(pending.request));
    // This second reference must leave with the caller: Pump takes an entry held only by the list
    // as abandoned.
    SharedPtr<EnvironmentBuildRequest> answer = pending.environment;
    m_pending.push_back(std::move(pending));
    return answer;
}

void WaterEnvironmentRequester::Complete(Pending& pending)
{
    EnvironmentBuildRequest& environment = *pending.environment;
    const auto* output = static_cast<const SceneObjectDataOutput*>(pending.request->Result().Get());
    // A request that finished without an output counts as failed too.
    if (pending.request->Failure() != AssetFailure::None || output == nullptr) {
        environment.result = 1;
    } else {
        // The surfaces are moved out of the shared output, so it can be completed only once. Pump
        // ensures this by erasing the entry right after.
        auto& records = const_cast<SceneObjectDataOutput*>(output)->records;
        for (size_t i = 0; i < records.size() && i < pending.positions.size(); ++i) {
            SceneObjectRenderRecord& record = records[i];
            // Skipped records leave no gap: if the second of three has no surface, the result
            // holds two, at the first and third positions.
            if (!record.surface)
                continue;
            const auto [x, z] = pending.positions[i];
            SquareWaterSurface& surface = environment.waterSurfaces.emplace_back();
            surface.localBox.min = Vector4f {record.boundsMin[0], record.boundsMin[1], record.boundsMin[2], 0.0f};
            surface.localBox.max = Vector4f {record.boundsMax[0], record.boundsMax[1], record.boundsMax[2],
                                             BoundingBox::NoRadius};
            // The transform carries only the x and z translation; rotation and water height go
            // into their own fields below.
            surface.worldTransform.m[12] = x;
            surface.worldTransform.m[14] = z;
            for (size_t k = 0; k < 4; ++k)
                surface.rotation[k] = record.values[SceneObjectSourceRecord::kRotation + k];
            surface.position = Vector3f {x, record.values[SceneObjectSourceRecord::kHeight], z};
            surface.drawable = MakeHeapShared<WaterSurfaceHolder>(std::move(record.surface));
        }
        // Result 0 means at least one surface, 2 a successful build without any, and 1 a failure.
        environment.result = environment.waterSurfaces.empty() ? 2 : 0;
    }
    // Must stay last: with release order, a reader that sees kFinished through an acquire load
    // also sees the result and surfaces.
    environment.state.store(EnvironmentBuildRequest::kFinished, std::memory_order_release);
}

void WaterEnvironmentRequester::SetQueue(AssetRequestQueue* queue)
{
    // Pending callers would otherwise wait forever, as clearing the list ends their polling. Each
    // gets result 1 before its state turns finished.
    for (Pending& pending : m_pending) {
        pending.request->Cancel();
        pending.environment->result = 1;
        pending.environment->state.store(EnvironmentBuildRequest::kFinished, std::memory_order_release);
    }
    m_pending.clear();
    m_queue = queue;
}

void WaterEnvironmentRequester::Pump()
{
    std::erase_if(m_pending, [](Pending& pending) {
        // Only this list still holds the environment request: its entity went.
        const bool abandoned = pending.environment.UseCount() <= 1
            || pending.environment->cancelled.load(std::memory_order_acquire);
        // Checked before the finished state, so a build nobody wants is dropped without making its
        // surfaces. Its state isn't set to finished.
        if (abandoned) {
            pending.request->Cancel();
            return true;
        }
        // Unfinished entries stay in the list for a later call.
        if (pending.request->State() != AssetRequestState::Finished)
            return false;
        Complete(pending);
        return true;
    });
}

} // namespace hvn
