#pragma once

#include "core/SharedPtr.h"
#include "renderer/water/SceneObjectDataRequest.h"
#include "renderer/water/WaterSurfaceHolder.h"
#include "scene/EnvironmentEntity.h"

#include <memory>
#include <span>
#include <vector>

namespace hvn {

class AssetRequestQueue;
struct SquareFeatureRecord;

// The source record the scene object job builds a water surface from, for one feature record
// of a square: its extent in x and z as the box sizes (a flat box), its orientation, its height;
// the record's remaining words are carried along as they are.
[[nodiscard]] SceneObjectSourceRecord WaterSourceOfFeature(const SquareFeatureRecord& feature);

// The squares' environment requester: each request becomes a scene object request (kind 40) on
// the asset queue over the square's feature records, and Pump hands the finished ones back as
// environment results with one water surface per record. Main thread only.
class WaterEnvironmentRequester final : public EnvironmentRequester {
public:
    explicit WaterEnvironmentRequester(AssetRequestQueue* queue)
        : m_queue(queue)
    {
    }

    // Null without a queue.
    [[nodiscard]] SharedPtr<EnvironmentBuildRequest> Issue(int32_t priority, int32_t squareX, int32_t squareZ,
                                                           uint8_t targetBand,
                                                           std::span<const SquareFeatureRecord> records) override;

    // Finishes the environment requests whose asset requests finished: result 0 with the water
    // surfaces, 2 when there was nothing to build, 1 on a failure (the entity asks again). An
    // environment request nobody waits for any more, or that was cancelled, cancels its asset
    // request.
    void Pump();

    // Issues later requests to `queue`. The requests of the old queue end as failures, so that
    // their entities ask again.
    void SetQueue(AssetRequestQueue* queue);

    [[nodiscard]] size_t PendingCount() const { return m_pending.size(); }

private:
    struct Pending {
        SharedPtr<EnvironmentBuildRequest> environment;
        SharedPtr<SceneObjectDataRequest> request;
        // The x and z of each source record within the square.
        std::vector<std::array<float, 2>> positions;
    };
    static void Complete(Pending& pending);

    AssetRequestQueue* m_queue;
    std::vector<Pending> m_pending;
};

} // namespace hvn
