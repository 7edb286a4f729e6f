/*
 * Carries one model build from request to cached model. The constructor pairs a target model with
 * a build input, Process offers that input to the job while model rendering is on, and Finish
 * completes the model that comes back. Requesters poll through AssetHandle, while ModelLruCache
 * holds requests in a ResourceSet's pending list and moves successful targets into its cache. Both
 * accept a target only through Succeeded, which compares the generation noted at construction, so
 * a target reused meanwhile is not taken.
 */
#include "models/requests/ModelRequest.h"

#include "assets/AssetObject.h"
#include "assets/AssetPoolSizes.h"
#include "assets/LockedPayload.h"
#include "core/PooledShared.h"
#include "models/Model.h"
#include "models/build/ModelBuildJob.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureManager.h"

#include <atomic>
#include <utility>

namespace hvn {

namespace {

struct ModelRequestPoolTag;

std::atomic<bool> g_modelRendering {true};

using ModelRequestBlock = PoolControlBlock<ModelRequest, AssetPoolSize::kModelRequest, ModelRequestPoolTag>;

// Cancelled counts as over in whatever state the request is, so a cancelled entry can leave the
// pending list unfinished.
bool IsOver(const ModelRequest& request)
{
    return request.IsCancelled() || request.State() == AssetRequestState::Finished;
}

// Whether the over request produced its model: no failure and the target at the level.
bool Succeeded(const ModelRequest& request)
{
    const SharedPtr<Model>& target = request.Target();
    return !request.IsCancelled() && request.Failure() == AssetFailure::None && target &&
           uint8_t(target->state) == request.Level() && target->generation == request.Generation();
}

// The cast relies on the list holding only ModelRequests, the one type AddPending takes.
SharedPtr<ModelRequest> RequestOf(const InFlightBuild& entry)
{
    return StaticRefCast<ModelRequest>(entry.reference);
}

// Caches what the over request at `position` built and removes the entry.
void AdoptAndRemove(ResourceSet& set, size_t position)
{
    const InFlightBuild& entry = set.inFlight[position];
    const SharedPtr<ModelRequest> request = RequestOf(entry);
    if (request && Succeeded(*request) && set.cache)
        set.cache->Put(request->Target(), entry.key);
    // Erased last, because `entry` refers into the list and its key is needed for the Put.
    set.inFlight.EraseAt(position);
}

// The cache's reference seen as a model, its count handed over instead of counted again: a
// cache hit is the requesters' most frequent road. The model cache holds only models.
SharedPtr<Model> AdoptAsModel(SharedRef<DerivedResource>&& found)
{
    return SharedPtr<Model>::StaticFrom(std::move(found));
}

} // namespace

void SetModelRenderingEnabled(bool enabled)
{
    g_modelRendering.store(enabled, std::memory_order_relaxed);
}

bool IsModelRenderingEnabled(const ModelRenderContext* renderer)
{
    return renderer != nullptr && renderer->activeCount != 0 && g_modelRendering.load(std::memory_order_relaxed);
}

ModelRequest::ModelRequest(int32_t priority, uint8_t level, uint8_t mergeParts, const ModelRenderContext* renderer,
                           ByteBufferList& modelData, SharedPtr<Model> target)
    : AssetRequest(AssetKind::kModel, priority)
    , m_level(level)
    , m_renderer(renderer)
    , m_target(std::move(target))
{
    // Noted before the build runs: if the model moves on from, say, generation 4 to 5 afterwards,
    // Succeeded finds 5 against 4 and rejects it.
    if (m_target)
        m_generation = m_target->generation;
    m_buildInput = MakeModelBuildInput(std::move(modelData), mergeParts, level, m_target);
    modelData = ByteBufferList();
    if (renderer != nullptr) {
        m_buildInput->materialTable = renderer->materials;
        if (renderer->textures != nullptr) {
            const int32_t detail = renderer->textures->TextureDetail();
            const AtlasDeviceFeatures features = AtlasFeaturesFromRenderDevice();
            m_buildInput->mergeSettings.config = renderer->textures->GetAtlasConfig();
            m_buildInput->mergeSettings.textureDetail = detail;
            // Becomes 1 when the device has S3TC or ETC2 and the detail is not 2: with ETC2 alone,
            // detail 1 gives 1 and detail 2 gives 0.
            m_buildInput->mergeAltBorder = uint8_t((features.s3tc || features.etc2) && detail != 2);
        }
    }
}

ModelRequest::~ModelRequest() = default;

// When the input is locked by a job, target and input stay here, and Finish drops them when the
// job's output arrives.
void ModelRequest::Cancel()
{
    // A refused push may leave this request the input's only holder: the helper keeps it alive
    // until the mutex is unlocked.
    (void)ReleaseLockedPayload(m_buildInput, [this](ModelBuildInput& input) {
        m_target.Reset();
        input.target.Reset();
    });
    AssetRequest::Cancel();
}

ArchiveStatus ModelRequest::Process(ArchiveStore*, ConfigDefinitions*)
{
    if (!m_buildInput)
        return ArchiveStatus::NotFound;
    if (!IsModelRenderingEnabled(m_renderer))
        return ArchiveStatus::Pending;
    m_jobInput = m_buildInput;
    return ArchiveStatus::Ready;
}

SharedPtr<AssetJob> ModelRequest::CreateJob()
{
    return MakeModelBuildJob();
}

SharedPtr<AssetObject> ModelRequest::Finish(const SharedPtr<AssetObject>& jobOutput)
{
    if (!jobOutput)
        return jobOutput;
    if (IsCancelled()) {
        m_target.Reset();
        m_buildInput.Reset();
        return jobOutput;
    }
    const SharedPtr<ModelBuildResult> result = StaticRefCast<ModelBuildResult>(jobOutput);
    // Replaces the target even when the result holds no model; Succeeded then fails, so neither a
    // handle nor the cache adopts anything.
    m_target = result->model;
    if (!m_target)
        return jobOutput;
    Model& model = *m_target;
    if (m_level > 2 && m_renderer != nullptr && m_renderer->materials != nullptr)
        model.BuildMaterials(*m_renderer->materials, m_renderer->textures, false);
    if (m_level > 3) {
        model.QuantisePartPositions();
        model.BuildPartEffectSets();
        // A part without buffers keeps its records and is uploaded again by the next finalise.
        (void)model.BuildRenderData();
        // Set after the steps above, because Succeeded takes the state as proof that the level was
        // reached.
        model.state = ModelState::Finalised;
    }
    return jobOutput;
}

void ModelRequest::SetReplacementLists(const Vector<uint16_t>& from, const Vector<uint16_t>& to)
{
    if (!m_buildInput)
        return;
    m_buildInput->coloursOverridden = 1;
    m_buildInput->recolourFrom = from;
    m_buildInput->recolourTo = to;
}

SharedPtr<ModelRequest> ModelRequestPool::MakeShared(int32_t priority, uint8_t level, uint8_t mergeParts,
                                                     const ModelRenderContext* renderer, ByteBufferList& modelData,
                                                     SharedPtr<Model> target)
{
    // Size and tag must match those of ModelRequestBlock, or Count would read a different pool.
    return MakePooledShared<ModelRequest, AssetPoolSize::kModelRequest, ModelRequestPoolTag>(
        priority, level, mergeParts, renderer, modelData, std::move(target));
}

int32_t ModelRequestPool::Count()
{
    return ModelRequestBlock::Pool::Count();
}

// A poll with side effects: the first call after the request is over settles the handle, and later
// calls answer from m_model alone.
bool AssetHandle::IsReady()
{
    if (!m_request)
        return bool(m_model);
    if (m_request->IsCancelled()) {
        m_request.Reset();
        m_model.Reset();
        return false;
    }
    if (m_request->State() != AssetRequestState::Finished)
        return false;
    if (Succeeded(*m_request))
        m_model = m_request->Target();
    else
        m_model.Reset();
    m_request.Reset();
    return bool(m_model);
}

// GetModel returns the target from here on although it may still be unbuilt; IsReady tells when it
// can be used.
void AssetHandle::Hold(const SharedPtr<Model>& target, const SharedPtr<ModelRequest>& request)
{
    m_model = target;
    m_request = request;
}

namespace ModelLruCache {

void TidyPending(ResourceSet& set)
{
    size_t position = 0;
    // `looked` counts the entries examined, `position` only those kept, since an erase brings
    // another entry to the same place. With eight entries and the first two over, six looks remove
    // two, keep four and leave two for a later call.
    for (size_t looked = 0; looked < kTidyPerCall && position < set.inFlight.Size(); ++looked) {
        const SharedPtr<ModelRequest> request = RequestOf(set.inFlight[position]);
        if (!request || IsOver(*request))
            AdoptAndRemove(set, position);
        else
            ++position;
    }
}

ArchiveStatus CheckPending(ResourceSet& set, uint64_t key)
{
    const size_t position = set.inFlight.Find(key);
    if (position == set.inFlight.Size())
        return ArchiveStatus::NotFound;
    const SharedPtr<ModelRequest> request = RequestOf(set.inFlight[position]);
    if (request && !IsOver(*request))
        return ArchiveStatus::Pending;
    AdoptAndRemove(set, position);
    // Ready means only that the key is no longer pending: a failed or cancelled request also ends
    // here, and Find may then miss.
    return ArchiveStatus::Ready;
}

SharedPtr<Model> Find(ResourceSet& set, uint64_t key)
{
    if (!set.cache)
        return SharedPtr<Model>();
    return AdoptAsModel(set.cache->Find(key));
}

void AddPending(ResourceSet& set, uint64_t key, const SharedPtr<ModelRequest>& request)
{
    (void)set.inFlight.Insert(key, SharedPtr<DerivedResource>(request));
}

} // namespace ModelLruCache

} // namespace hvn
