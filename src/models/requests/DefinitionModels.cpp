/*
 * Turns definitions into models. The queued requesters work out which model ids apply, look for an
 * existing or running build, ask for the files, fill a request's build input and push it. They
 * return at once, so a caller repeats the call with the same handle while the answer is Pending.
 * Simple, item and transformable models share builds through a resource set's cache and pending
 * list, while scenery relies on the caller's handle alone. The last two functions decode and
 * finish a model within the call instead of using the queue.
 */
#include "models/requests/DefinitionModels.h"

#include "archive/ArchiveStore.h"
#include "assets/AssetRequestQueue.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "definitions/ResourceCaches.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TransformableDefinition.h"
#include "models/Model.h"
#include "textures/MaterialRecord.h"

#include <array>
#include <utility>

namespace hvn {

ArchiveStatus ArchiveModelFiles::RequestModel(int32_t modelId)
{
    // The model id is the group number, and the model is file 0 of that group.
    return m_store.RequestGroup(m_archive, uint32_t(modelId), 0, FetchUrgent);
}

ArchiveStatus ArchiveModelFiles::FetchModel(int32_t modelId, ByteBufferList& out)
{
    DataBlockRef block;
    const ArchiveStatus status = m_store.FetchGroup(block, m_archive, uint32_t(modelId), 0, 0);
    // A Ready answer appends exactly one entry, an empty one if there is no block, so code that
    // reads files[0] after Ready finds an entry there.
    if (status == ArchiveStatus::Ready)
        out.Append(block ? block->Data() : nullptr, block ? block->Size() : 0);
    return status;
}

namespace DefinitionModels {

namespace {

// Has no failure answer: whatever is not ready reads as Pending.
ArchiveStatus Answer(AssetHandle& handle)
{
    return handle.IsReady() ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

// The first steps of the queued requesters: tidy the pending list, wait for the key's build, take
// a cached model, or answer from what the handle holds. True with `answer` set when done.
bool LookUp(ResourceSet& resources, uint64_t key, AssetHandle& handle, ArchiveStatus& answer)
{
    // Most calls find their model cached and nothing in flight: an empty pending list has
    // nothing to tidy or to wait for.
    if (resources.inFlight.Size() != 0) {
        ModelLruCache::TidyPending(resources);
        // Comes before the handle is examined, so while the key's build is in flight the answer is
        // Pending whatever the handle holds.
        if (ModelLruCache::CheckPending(resources, key) == ArchiveStatus::Pending) {
            answer = ArchiveStatus::Pending;
            return true;
        }
    }
    // The cached reference goes straight into the handle: one count, no temporary to release.
    // An entry holding no model is a miss, as ModelLruCache::Find answers it.
    if (resources.cache) {
        const SharedRef<DerivedResource>* cached = resources.cache->FindReference(key);
        if (cached != nullptr && cached->Block() != nullptr && *cached) {
            // A handle given a model and no request is ready.
            cached->Block()->AddRef();
            // Adopt takes over a count instead of adding one, hence the AddRef just before it;
            // without that, the cache and the handle would both release the same count. The cast
            // relies on the entries under these keys being models.
            handle.Assign(SharedPtr<Model>::Adopt(cached->Block(), static_cast<Model*>(cached->Get())));
            answer = ArchiveStatus::Ready;
            return true;
        }
    }
    // Reached on a cache miss: a model that has left the cache is still served from the handle
    // that holds it.
    if (handle.IsReady()) {
        answer = ArchiveStatus::Ready;
        return true;
    }
    // The handle already has something under way, so answering Pending here keeps the caller from
    // launching a second build.
    if (handle.HoldsAnything()) {
        answer = ArchiveStatus::Pending;
        return true;
    }
    return false;
}

bool IsEmptyList(std::span<const int32_t> ids)
{
    // An id of -1 marks an unused place, so {} and {-1, -1} both count as empty while {-1, 7} does
    // not.
    for (int32_t id : ids) {
        if (id != -1)
            return false;
    }
    return true;
}

// Asks for every model group: NotFound when one is missing, else Pending while one is not there.
ArchiveStatus RequestGroups(ModelFileSource& files, std::span<const int32_t> ids)
{
    ArchiveStatus status = ArchiveStatus::Ready;
    for (int32_t id : ids) {
        if (id == -1)
            continue;
        const ArchiveStatus one = files.RequestModel(id);
        if (one == ArchiveStatus::NotFound)
            return ArchiveStatus::NotFound;
        // The loop goes on after a group that is not there yet, so one pass asks for all the
        // groups instead of one per call. With answers Pending, Ready, Pending the result is
        // Pending; only NotFound ends the pass early.
        if (one != ArchiveStatus::Ready)
            status = ArchiveStatus::Pending;
    }
    return status;
}

// The model files of the list, in order; false when one is not there after all.
bool FetchFiles(ModelFileSource& files, std::span<const int32_t> ids, ByteBufferList& out)
{
    out.Reserve(ids.size());
    // Unused ids add no entry, so {5, -1, 8} gives two files. On false the list may already hold
    // the earlier files; the callers drop it and fetch afresh on the next call.
    for (int32_t id : ids) {
        if (id != -1 && files.FetchModel(id, out) != ArchiveStatus::Ready)
            return false;
    }
    return true;
}

// A new request for the files with a new target that knows its source ids.
SharedPtr<ModelRequest> MakeRequest(const ModelRequestContext& context, int32_t priority, uint8_t level,
                                    uint8_t mergeParts, ByteBufferList& files, std::span<const int32_t> ids)
{
    SharedPtr<Model> target = MakePooledModel();
    // The target gets the id list as given, -1 entries included, although those have no file in
    // the request.
    target->SetSourceIds(ids);
    return ModelRequestPool::MakeShared(priority, level, mergeParts, context.renderer, files, std::move(target));
}

// Pushes the request, records it under the key (when there is a pending list) and hands it out.
ArchiveStatus Launch(const ModelRequestContext& context, const SharedPtr<ModelRequest>& request,
                     ResourceSet* resources, uint64_t key, AssetHandle& handle)
{
    const SharedPtr<Model> target = request->Target();
    context.queue->Push(request);
    // Scenery passes no resource set, so its builds are never recorded here and cannot be shared
    // by key.
    if (resources != nullptr)
        ModelLruCache::AddPending(*resources, key, request);
    handle.Hold(target, request);
    return Answer(handle);
}

// What the simple and item requesters do when the key is neither cached nor in flight. Kept out
// of line: the cache hit before it then needs no stack frame for this road's locals.
template <typename Fill>
[[gnu::noinline]] ArchiveStatus BuildOne(ResourceSet& resources, uint64_t key, int32_t modelId, int32_t priority,
                                         uint8_t mergeParts, const ModelRequestContext& context, AssetHandle& handle,
                                         Fill& fill)
{
    if (!IsModelRenderingEnabled(context.renderer))
        return ArchiveStatus::Pending;
    const int32_t ids[1] {modelId};
    const ArchiveStatus groups = RequestGroups(*context.files, ids);
    if (groups != ArchiveStatus::Ready)
        return groups;
    // Room in the queue is checked before the files are fetched, so a full queue costs no fetching
    // that would have to be repeated.
    if (!context.queue->HasRoom(priority))
        return ArchiveStatus::Pending;
    ByteBufferList files;
    // The groups were there a moment ago, but a fetch can still fall short; Pending makes the
    // caller try again.
    if (!FetchFiles(*context.files, ids, files))
        return ArchiveStatus::Pending;
    const SharedPtr<ModelRequest> request =
        MakeRequest(context, priority, kDefinitionLevel, mergeParts, files, ids);
    // The input must be complete before Launch, which hands the request to the queue.
    fill(*request->BuildInput());
    return Launch(context, request, &resources, key, handle);
}

// The common road of the simple and item requesters, for one model id.
template <typename Fill>
ArchiveStatus RequestOne(ResourceSet& resources, uint64_t key, int32_t modelId, int32_t priority,
                         uint8_t mergeParts, const ModelRequestContext& context, AssetHandle& handle, Fill&& fill)
{
    ArchiveStatus answer = ArchiveStatus::Pending;
    if (LookUp(resources, key, handle, answer))
        return answer;
    return BuildOne(resources, key, modelId, priority, mergeParts, context, handle, fill);
}

// A definition's two replacement pairs.
struct ReplacementLists {
    // These are references into the definition's own lists, so the struct must not outlive the
    // definition; the callers build it as a temporary for one call.
    const Vector<uint16_t>& recolourFrom;
    const Vector<uint16_t>& recolourTo;
    const Vector<uint16_t>& retextureFrom;
    const Vector<uint16_t>& retextureTo;
};

// The definition's pairs, with a caller's own targets (when given and not empty) in place of the
// definition's.
void FillReplacements(ModelRequest& request, const ReplacementLists& lists, const Vector<uint16_t>* recolourTargets,
                      const Vector<uint16_t>* retextureTargets)
{
    ModelBuildInput& input = *request.BuildInput();
    // An empty target list counts as no override, so a variant that changes only the textures
    // keeps the definition's colours.
    if (recolourTargets != nullptr && !recolourTargets->IsEmpty()) {
        request.SetReplacementLists(lists.recolourFrom, *recolourTargets);
    } else {
        input.recolourFrom = lists.recolourFrom;
        input.recolourTo = lists.recolourTo;
    }
    input.retextureFrom = lists.retextureFrom;
    // Only the targets are replaced, the sources stay the definition's: a pair 5 to 9 with a
    // caller's target of 12 becomes 5 to 12.
    input.retextureTo =
        retextureTargets != nullptr && !retextureTargets->IsEmpty() ? *retextureTargets : lists.retextureTo;
}

void FillLighting(ModelBuildInput& input, const Vector<uint8_t>& recolourBytes, int16_t lightness,
                  const std::array<uint8_t, 4>& lighting)
{
    input.recolourGuard = recolourBytes;
    // The conversion wraps a negative lightness and keeps its bit pattern: -1 is stored as 65535.
    input.lightnessFactor = uint16_t(lightness);
    for (size_t k = 0; k < 4; ++k)
        input.lightingBytes[k] = lighting[k];
}

// Gives one inner list of three floats, in x, y, z order, for each offset, keeping the order of
// the offsets.
Vector<Vector<float>> OffsetLists(const Vector<TransformableDefinition::Offset>& offsets)
{
    Vector<Vector<float>> out;
    out.Reserve(offsets.Size());
    for (const TransformableDefinition::Offset& offset : offsets) {
        Vector<float>& three = out.EmplaceBack();
        three.PushBack(offset.x);
        three.PushBack(offset.y);
        three.PushBack(offset.z);
    }
    return out;
}

ArchiveStatus RequestTransformable(bool primaryList, const TransformableDefinition& definition,
                                   ResourceSet& resources, const ModelRequestContext& context, AssetHandle& handle,
                                   const TransformVariant* variant, const TransformResolver& resolve)
{
    if (!definition.variantTable.IsEmpty()) {
        // A definition with a variant table cannot be built until the resolver names the one to
        // show. With no resolver, or a null result, the answer is Pending.
        const TransformableDefinition* resolved = resolve ? resolve(definition) : nullptr;
        if (resolved == nullptr)
            return ArchiveStatus::Pending;
        // The result may have a table of its own and is resolved again, so the resolver must end
        // at a definition without one or at one that resolves to itself. The build then uses that
        // last definition's id in its key, so definitions that lead to the same one share its
        // model.
        if (resolved != &definition)
            return RequestTransformable(primaryList, *resolved, resources, context, handle, variant, resolve);
    }
    const Vector<int32_t>& list = primaryList ? definition.modelList1 : definition.modelList2;
    return BuildTransformableModel(primaryList, definition, resources, context, handle,
                                   std::span<const int32_t>(list.Data(), list.Size()), variant);
}

} // namespace

// Folds shape codes that use the same models into one before the search in the definition's shape
// list. For example 6 and 24 become 4, 11 becomes 10, 23 becomes 2, and 9 stays 9.
uint8_t NormaliseSceneryShape(uint8_t shape)
{
    if ((shape >= 4 && shape <= 8) || shape == 24)
        return 4;
    if (shape == 11)
        return 10;
    if (shape == 23)
        return 2;
    return shape;
}

// Turns the offset in quarter steps about the y axis, leaving y alone. The offset (1, 2, 3)
// becomes (-3, 2, 1) for rotation 1, (-1, 2, -3) for 2 and (3, 2, -1) for 3. Only the low two bits
// count, so 5 turns like 1.
void TurnOffset(uint8_t rotation, const float in[3], float out[3])
{
    // The input is copied out first, so in and out may be the same array.
    const float x = in[0];
    const float y = in[1];
    const float z = in[2];
    switch (rotation & 3) {
    case 1:
        out[0] = -z, out[1] = y, out[2] = x;
        break;
    case 2:
        out[0] = -x, out[1] = y, out[2] = -z;
        break;
    case 3:
        out[0] = z, out[1] = y, out[2] = -x;
        break;
    default:
        out[0] = x, out[1] = y, out[2] = z;
        break;
    }
}

ArchiveStatus RequestSimpleModel(const SimpleModelDefinition& definition, ResourceSet& resources,
                                 const ModelRequestContext& context, AssetHandle& handle)
{
    // Going through uint32_t keeps a negative id from spreading its sign over the upper half of
    // the key: -1 becomes 0xFFFFFFFF.
    return RequestOne(resources, uint64_t(uint32_t(definition.Id())), definition.modelId, kSimplePriority, 0,
                      context, handle, [](ModelBuildInput& input) { input.simpleModelMark = 1; });
}

ArchiveStatus RequestItemModel(const ItemDefinition& definition, ResourceSet& resources,
                               const ModelRequestContext& context, AssetHandle& handle, ItemModelOwner* owner)
{
    // The key is the item id alone and says nothing of the owner's colour and material slots. An
    // owner that brings its own resource set therefore keeps its coloured models apart from the
    // plain ones.
    ResourceSet& where = owner != nullptr && owner->resources != nullptr ? *owner->resources : resources;
    // The lambda borrows the definition and the owner by reference. That holds because it runs
    // before RequestOne returns, and only if a new request is made; a cached or pending answer
    // skips it.
    return RequestOne(where, uint64_t(uint32_t(definition.Id())), definition.modelId, kItemPriority, 1, context,
                      handle, [&](ModelBuildInput& input) {
                          // Without a scale of its own, the item leaves the build input's scale as
                          // the request set it up.
                          if (definition.scaleSet) {
                              for (int k = 0; k < 3; ++k)
                                  input.scale[k] = definition.scale[size_t(k)];
                          }
                          input.recolourFrom = definition.recolourSources;
                          input.recolourTo = definition.recolourReplacements;
                          input.retextureFrom = definition.retextureSources;
                          input.retextureTo = definition.retextureReplacements;
                          if (owner != nullptr) {
                              input.colourSlots = owner->colourSlots;
                              input.materialSlots = owner->materialSlots;
                          }
                          // The item's adjustment is relative to a base of 64: 0 gives 64 and 10
                          // gives 74.
                          input.lightnessFactor = uint16_t(definition.adjustA + 64);
                          input.itemModelMark = 1;
                      });
}

ArchiveStatus RequestItemModelForAmount(const ConfigDefinitions& registry, const ModelRequestContext& context,
                                        int32_t itemId, int32_t amount, AssetHandle& handle)
{
    if (!registry.IsReady())
        return ArchiveStatus::Pending;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedRef<ItemDefinition>* found = registry.GetForCurrentType<ItemDefinition>(itemId, &status);
    if (status != ArchiveStatus::Ready)
        return status;
    if (found == nullptr || !*found)
        return ArchiveStatus::NotFound;
    // From here on the variant for this amount replaces the item asked for. Its id makes the cache
    // key, so amounts that show the same variant share one model.
    const SharedRef<ItemDefinition> shown = ItemDefinition::GetStackVariant(*found, amount, &status);
    if (status != ArchiveStatus::Ready)
        return status;
    if (!shown)
        return ArchiveStatus::NotFound;
    DefinitionTypeManager* manager = registry.Manager(ConfigDefinitions::CurrentTypeIndex());
    // The model goes into the first resource set of the current type's manager; without one there
    // is nowhere to keep it.
    if (manager == nullptr || manager->FrontEnd().resources.empty())
        return ArchiveStatus::NotFound;
    return RequestItemModel(*shown, manager->FrontEnd().resources[0], context, handle);
}

ArchiveStatus RequestTransformableModel(const TransformableDefinition& definition, ResourceSet& primary,
                                        const ModelRequestContext& context, AssetHandle& handle,
                                        const TransformVariant* variant, const TransformResolver& resolve)
{
    return RequestTransformable(true, definition, primary, context, handle, variant, resolve);
}

ArchiveStatus RequestTransformableAltModel(const TransformableDefinition& definition, ResourceSet& secondary,
                                           const ModelRequestContext& context, AssetHandle& handle,
                                           const TransformVariant* variant, const TransformResolver& resolve)
{
    // Without a resolver the alternate model is built from this very definition, even if it has a
    // variant table. The primary request answers Pending in that case.
    if (!resolve) {
        const Vector<int32_t>& list = definition.modelList2;
        return BuildTransformableModel(false, definition, secondary, context, handle,
                                       std::span<const int32_t>(list.Data(), list.Size()), variant);
    }
    return RequestTransformable(false, definition, secondary, context, handle, variant, resolve);
}

ArchiveStatus BuildTransformableModel(bool primaryList, const TransformableDefinition& definition,
                                      ResourceSet& resources, const ModelRequestContext& context,
                                      AssetHandle& handle, std::span<const int32_t> modelIds,
                                      const TransformVariant* variant)
{
    // A missing variant counts as number 0. Which of the two model lists is used does not enter
    // the key, so primary and alternate models must be kept in separate resource sets or one would
    // be served for the other.
    const uint64_t key = TransformableKey(definition.Id(), variant != nullptr ? variant->number : 0);
    ArchiveStatus answer = ArchiveStatus::Pending;
    if (LookUp(resources, key, handle, answer))
        return answer;
    if (!IsModelRenderingEnabled(context.renderer))
        return ArchiveStatus::Pending;
    std::span<const int32_t> ids = modelIds;
    // A variant's own models replace the whole list; a variant without any changes only the
    // colours and textures of the given one.
    if (variant != nullptr && !variant->modelIds.IsEmpty())
        ids = std::span<const int32_t>(variant->modelIds.Data(), variant->modelIds.Size());
    // There is nothing to build, which counts as done: the caller gets Ready with a handle that
    // holds no model and must allow for that.
    if (IsEmptyList(ids))
        return ArchiveStatus::Ready;
    // A missing group may still arrive with a later index: never NotFound here.
    if (RequestGroups(*context.files, ids) != ArchiveStatus::Ready)
        return ArchiveStatus::Pending;
    if (!context.queue->HasRoom(kTransformablePriority))
        return ArchiveStatus::Pending;
    ByteBufferList files;
    if (!FetchFiles(*context.files, ids, files))
        return ArchiveStatus::Pending;
    const SharedPtr<ModelRequest> request =
        MakeRequest(context, kTransformablePriority, kDefinitionLevel, 1, files, ids);
    ModelBuildInput& input = *request->BuildInput();
    // Only the alternate model takes the definition's part offsets and scale here; a primary
    // request leaves those inputs as they were created.
    if (!primaryList) {
        input.componentOffsets = OffsetLists(definition.modelOffsets);
        input.scale[0] = definition.scaleX;
        input.scale[1] = definition.scaleY;
        input.scale[2] = definition.scaleZ;
    }
    FillReplacements(*request, {definition.recolourSources, definition.recolourReplacements, definition.retextureSources,
                                definition.retextureReplacements},
                     variant != nullptr ? &variant->recolourTargets : nullptr,
                     variant != nullptr ? &variant->retextureTargets : nullptr);
    FillLighting(input, definition.bytes42, definition.adjustA, definition.bytes155);
    input.definitionId = definition.Id();
    return Launch(context, request, &resources, key, handle);
}

ArchiveStatus RequestSceneryModel(const SceneryDefinition& definition, const ModelRequestContext& context,
                                  AssetHandle& handle, uint8_t shape, uint8_t rotation, uint8_t placementValue,
                                  const SceneryModelOverride* override)
{
    if (definition.shapeCodes.IsEmpty())
        return ArchiveStatus::NotFound;
    const uint8_t normalised = NormaliseSceneryShape(shape);
    // Nothing else remembers a scenery build, and the handle is not compared with the shape or
    // rotation asked for. A caller that wants another shape, rotation or override needs an empty
    // handle, or it gets the earlier model back.
    if (handle.HoldsAnything())
        return Answer(handle);
    if (!IsModelRenderingEnabled(context.renderer))
        return ArchiveStatus::Pending;
    size_t index = 0;
    // The position found here also picks the entry in modelIdLists, so the two lists run in
    // parallel.
    while (index < definition.shapeCodes.Size() && definition.shapeCodes[index] != normalised)
        ++index;
    if (index == definition.shapeCodes.Size())
        return ArchiveStatus::NotFound;
    std::span<const int32_t> ids;
    // An override replaces the ids but not the shape check above: a shape the definition lacks is
    // NotFound even with an override.
    if (override != nullptr && !override->modelIds.IsEmpty())
        ids = std::span<const int32_t>(override->modelIds.Data(), override->modelIds.Size());
    else if (index < definition.modelIdLists.Size())
        ids = std::span<const int32_t>(definition.modelIdLists[index].Data(), definition.modelIdLists[index].Size());
    else
        return ArchiveStatus::NotFound;
    const ArchiveStatus groups = RequestGroups(*context.files, ids);
    if (groups == ArchiveStatus::NotFound)
        return ArchiveStatus::NotFound;
    // Asking for the groups of an empty list yields Ready, so such a list gets this far and is
    // answered as done, with the handle left empty.
    if (IsEmptyList(ids))
        return ArchiveStatus::Ready;
    if (groups != ArchiveStatus::Ready || !context.queue->HasRoom(kSceneryPriority))
        return ArchiveStatus::Pending;
    ByteBufferList files;
    if (!FetchFiles(*context.files, ids, files))
        return ArchiveStatus::Pending;
    const SharedPtr<ModelRequest> request = MakeRequest(context, kSceneryPriority, kSceneryLevel, 1, files, ids);
    ModelBuildInput& input = *request->BuildInput();
    // A placement value of 0 means none was given, and the definition's own value is used.
    input.placementValue = placementValue != 0 ? placementValue : definition.value196;
    FillReplacements(*request, {definition.replaceFromA, definition.replaceToA, definition.replaceFromB, definition.replaceToB},
                     override != nullptr ? &override->recolourTargets : nullptr,
                     override != nullptr ? &override->retextureTargets : nullptr);
    FillLighting(input, definition.bytes42, definition.value29, definition.bytes163);
    input.extraByte = definition.value197;
    TurnOffset(rotation, definition.offset.data(), input.resultTranslation);
    input.scale[0] = definition.scale[0];
    input.scale[1] = definition.scale[1];
    input.scale[2] = definition.scale[2];
    // An odd quarter turn lays the model's x axis along z, so the two scales change places: (2, 1,
    // 3) becomes (3, 1, 2) for rotations 1 and 3 and stays as it is for 0 and 2.
    if ((rotation & 1) != 0)
        std::swap(input.scale[0], input.scale[2]);
    // With no resource set the key is not used, so 0 will do.
    return Launch(context, request, nullptr, 0, handle);
}

SharedPtr<Model> GetDirectModel(const DirectModelDefinition& definition, ResourceSet& resources,
                                const ModelRequestContext& context, ArchiveStatus& status)
{
    const uint64_t key = uint64_t(uint32_t(definition.Id()));
    // A hit returns the shared model without touching the files; the Put near the end is what
    // makes later calls hit.
    if (SharedPtr<Model> cached = ModelLruCache::Find(resources, key)) {
        status = ArchiveStatus::Ready;
        return cached;
    }
    if (!IsModelRenderingEnabled(context.renderer))
        return SharedPtr<Model>();
    ByteBufferList files;
    status = context.files->FetchModel(definition.modelId, files);
    if (status != ArchiveStatus::Ready)
        return SharedPtr<Model>();
    SharedPtr<Model> model = MakePooledModel();
    model->SetSourceIds(uint32_t(definition.modelId));
    const ByteBufferList::Entry& file = files[0];
    PacketBuffer data = PacketBuffer::View(file.data.begin(), file.data.Size());
    (void)model->Decode(data);
    // scaleA serves both the first and third axis, scaleB the one between, and a scale of exactly
    // 1 on both skips the work. This comes before the bounds and geometry steps so that they see
    // the final size.
    if (definition.scaleA != 1.0f || definition.scaleB != 1.0f)
        model->Scale(definition.scaleA, definition.scaleB, definition.scaleA);
    if (!definition.recolourSources.IsEmpty())
        model->Recolour(definition.recolourSources, definition.recolourReplacements);
    if (!definition.retextureSources.IsEmpty())
        model->Retexture(definition.retextureSources, definition.retextureReplacements);
    model->ScaleLightness(uint16_t(definition.adjust));
    // Stands in when the renderer has no material table, since the steps below take the table by
    // reference.
    static const MaterialTable kNoMaterials;
    const MaterialTable& table =
        context.renderer != nullptr && context.renderer->materials != nullptr ? *context.renderer->materials
                                                                               : kNoMaterials;
    model->ApplyMaterials(table);
    model->BuildMaterials(table, context.renderer != nullptr ? context.renderer->textures : nullptr, true);
    model->SetPartsRenderFlag(0);
    model->ComputeBounds();
    model->CompileGeometry();
    model->QuantisePartPositions();
    (void)model->Finalise();
    model->state = ModelState::Finalised;
    if (resources.cache)
        resources.cache->Put(model, key);
    return model;
}

ArchiveStatus BuildEmptyModel(Model& model, const ModelRequestContext& context)
{
    // Only an Empty model is accepted, so calling again on one already finalised answers NotFound
    // and leaves it unchanged.
    if (!IsModelRenderingEnabled(context.renderer) || context.files == nullptr || model.state != ModelState::Empty)
        return ArchiveStatus::NotFound;
    ByteBufferList files;
    const ArchiveStatus status = context.files->FetchModel(model.modelId, files);
    // Nothing in the model has been touched yet, so after Pending the same call can simply be
    // repeated.
    if (status != ArchiveStatus::Ready)
        return status;
    // A file source may answer Ready and still append nothing, and files[0] below needs an entry.
    if (files.IsEmpty())
        return ArchiveStatus::NotFound;
    const ByteBufferList::Entry& file = files[0];
    PacketBuffer data = PacketBuffer::View(file.data.begin(), file.data.Size());
    if (model.Decode(data) != ModelDecodeStatus::Decoded)
        return ArchiveStatus::NotFound;
    static const MaterialTable kNoMaterials;
    const MaterialTable& table =
        context.renderer != nullptr && context.renderer->materials != nullptr ? *context.renderer->materials
                                                                               : kNoMaterials;
    model.ApplyMaterials(table);
    model.BuildMaterials(table, context.renderer != nullptr ? context.renderer->textures : nullptr, true);
    model.SetPartsRenderFlag(0);
    model.ComputeBounds();
    model.CompileGeometry();
    model.QuantisePartPositions();
    if (!model.Finalise())
        return ArchiveStatus::NotFound;
    // Set last, after both decoding and finalising have succeeded, so this function marks no
    // half-built model as Finalised.
    model.state = ModelState::Finalised;
    return ArchiveStatus::Ready;
}

} // namespace DefinitionModels

} // namespace hvn
