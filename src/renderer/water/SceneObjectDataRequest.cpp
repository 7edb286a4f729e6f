/*
 * Builds bounded water surfaces for a list of source records as an asset job. The request's
 * constructor packs its arguments into a pooled input, Process hands that input on as the job's,
 * and Execute turns it into render records in source order. Input, output and intermediates come
 * from pools that may yield nothing; the constructor, Process and Execute check for that, and the
 * latter two answer NotFound.
 */
#include "renderer/water/SceneObjectDataRequest.h"

#include "assets/AssetPoolSizes.h"
#include "core/PooledShared.h"

namespace hvn {

namespace {

// These tags are never defined; they serve only as template arguments, one for each pooled type.
struct SceneObjectInputPoolTag;
struct SceneObjectJobPoolTag;
struct SceneObjectOutputPoolTag;
struct SceneObjectSurfacePoolTag;

// The intermediate of one source record: the surface and the bounds it was built with.
struct SceneObjectSurfaceRecord {
    // Held only until the end of a loop pass in Execute, which moves it into the render record.
    std::unique_ptr<WaterSurface> surface;
    WaterBoundsDescription bounds;
};

// Reads the first eight values by their named offsets. Sizes lose their fraction in the conversion
// to int, so 12.9 becomes 12; rotation and height stay floats.
WaterBoundsDescription BoundsOf(const SceneObjectSourceRecord& source)
{
    WaterBoundsDescription bounds;
    const auto& v = source.values;
    for (size_t i = 0; i < 3; ++i)
        bounds.sizes[i] = int32_t(v[SceneObjectSourceRecord::kSizes + i]);
    for (size_t i = 0; i < 4; ++i)
        bounds.rotation[i] = v[SceneObjectSourceRecord::kRotation + i];
    bounds.height = v[SceneObjectSourceRecord::kHeight];
    return bounds;
}

} // namespace

ArchiveStatus SceneObjectDataJob::Execute(AssetJobScheduler* /*scheduler*/)
{
    const auto* input = static_cast<const SceneObjectDataInput*>(m_input.Get());
    if (input == nullptr) {
        m_output.Reset();
        return ArchiveStatus::Ready;
    }
    SharedPtr<SceneObjectDataOutput> output
        = MakePooledShared<SceneObjectDataOutput, AssetPoolSize::kSceneObjectDataOutput, SceneObjectOutputPoolTag>();
    // Returns without touching m_output.
    if (!output)
        return ArchiveStatus::NotFound;
    // A missing source list is no error: the output is then published with no records.
    if (input->source) {
        const std::vector<SceneObjectSourceRecord>& sources = input->source->records;
        output->records.reserve(sources.size());
        for (const SceneObjectSourceRecord& source : sources) {
            SharedPtr<SceneObjectSurfaceRecord> record
                = MakePooledShared<SceneObjectSurfaceRecord, AssetPoolSize::kSceneObjectSurfaceRecord,
                                   SceneObjectSurfacePoolTag>();
            // One failed allocation gives up the whole job. Records already built go with the
            // local output, which is published only after the loop, so no partial list gets out.
            if (!record)
                return ArchiveStatus::NotFound;
            record->bounds = BoundsOf(source);
            record->surface = WaterSurface::CreateBounded(record->bounds);
            SceneObjectRenderRecord& out = output->records.emplace_back();
            for (size_t i = 0; i < 3; ++i) {
                // The bounds must be copied before the surface is moved out below, which leaves
                // the record's pointer null. Only three components are written; the fourth keeps
                // its default of -1.
                out.boundsMin[i] = record->surface->boundsMin[i];
                out.boundsMax[i] = record->surface->boundsMax[i];
            }
            out.values = source.values;
            out.surface = std::move(record->surface);
        }
    }
    m_output = StaticRefCast<AssetObject>(output);
    return ArchiveStatus::Ready;
}

SceneObjectDataRequest::SceneObjectDataRequest(int32_t priority, int32_t first, int32_t second, uint8_t flag,
                                               SharedPtr<SceneObjectSourceList> source, int32_t last)
    : AssetRequest(AssetKind::kSceneObjectData, priority)
    , m_input(MakePooledShared<SceneObjectDataInput, AssetPoolSize::kSceneObjectDataInput, SceneObjectInputPoolTag>())
{
    // If the pool gave no input the arguments are dropped, and Process later reports NotFound.
    if (m_input) {
        m_input->first = first;
        m_input->second = second;
        m_input->flag = flag;
        m_input->source = std::move(source);
        m_input->last = last;
    }
}

ArchiveStatus SceneObjectDataRequest::Process(ArchiveStore* /*archive*/, ConfigDefinitions* /*definitions*/)
{
    if (!m_input)
        return ArchiveStatus::NotFound;
    // The request keeps its own reference, so Input and GetPayload still work afterwards.
    m_jobInput = StaticRefCast<AssetObject>(m_input);
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> SceneObjectDataRequest::CreateJob()
{
    return StaticRefCast<AssetJob>(
        MakePooledShared<SceneObjectDataJob, AssetPoolSize::kSceneObjectDataJob, SceneObjectJobPoolTag>());
}

} // namespace hvn
