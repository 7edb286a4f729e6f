#pragma once

#include "assets/AssetJob.h"
#include "assets/AssetRequest.h"
#include "core/SharedPtr.h"
#include "renderer/water/WaterSurface.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// One source record of a scene object: 55 floats. The first eight describe the water body's
// bounds: three sizes, a rotation quaternion (x, y, z, w) and the surface height; the rest are
// the object's own parameters, carried into the render record unchanged.
struct SceneObjectSourceRecord {
    static constexpr size_t kValueCount = 55;
    static constexpr size_t kSizes = 0;
    static constexpr size_t kRotation = 3;
    static constexpr size_t kHeight = 7;
    std::array<float, kValueCount> values {};
};

// The source list of one scene object, shared between the builder and the request.
class SceneObjectSourceList final : public AssetObject {
public:
    std::vector<SceneObjectSourceRecord> records;
};

// What a scene object draws from one source record: its bounds, identifiers and the water
// surface built for it.
struct SceneObjectRenderRecord {
    std::array<float, 4> boundsMin {FLT_MAX, FLT_MAX, FLT_MAX, -1.0f};
    std::array<float, 4> boundsMax {-FLT_MAX, -FLT_MAX, -FLT_MAX, -1.0f};
    float scale = 1.0f;
    std::array<int32_t, 4> ids {-1, -1, -1, -1};
    float secondScale = 1.0f;
    std::array<float, SceneObjectSourceRecord::kValueCount> values {};
    std::unique_ptr<WaterSurface> surface;
};

// The job's output: the render records in source order.
class SceneObjectDataOutput final : public AssetObject {
public:
    std::vector<SceneObjectRenderRecord> records;
};

// The request's payload.
class SceneObjectDataInput final : public AssetObject {
public:
    int32_t first = 0;
    int32_t second = 0;
    uint8_t flag = 0;
    SharedPtr<SceneObjectSourceList> source;
    int32_t last = 0;
};

// The job of kind 40: turns each source record into a render record through a bounded water
// surface. Made on the main thread, run on an asset worker.
class SceneObjectDataJob final : public AssetJob {
public:
    [[nodiscard]] int32_t Kind() const override { return AssetKind::kSceneObjectData; }
    // Ready with an output holder (empty without source records); with no input, an empty output.
    [[nodiscard]] ArchiveStatus Execute(AssetJobScheduler* scheduler) override;
};

// The request of kind 40: carries a scene object's source list and four values of the object to
// the job. Main thread only.
class SceneObjectDataRequest final : public AssetRequest {
public:
    // The priorities the builder queues with: the object's box at least partly in view, or not.
    static constexpr int32_t kVisiblePriority = 32780;
    static constexpr int32_t kHiddenPriority = 32772;
    static constexpr int32_t kLast = 64;

    SceneObjectDataRequest(int32_t priority, int32_t first, int32_t second, uint8_t flag,
                           SharedPtr<SceneObjectSourceList> source, int32_t last = kLast);

    // NotFound without an input; otherwise the job input is the input, Ready.
    [[nodiscard]] ArchiveStatus Process(ArchiveStore* archive, ConfigDefinitions* definitions) override;
    [[nodiscard]] SharedPtr<AssetJob> CreateJob() override;
    [[nodiscard]] AssetObject* GetPayload() const override { return m_input.Get(); }

    [[nodiscard]] const SharedPtr<SceneObjectDataInput>& Input() const { return m_input; }

private:
    SharedPtr<SceneObjectDataInput> m_input;
};

} // namespace hvn
