// The primary model of a slot-assembled set: part builds on the asset queue, the merge and the
// four recent appearances.
#include "models/requests/ModelResourceSet.h"

#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "models/Model.h"
#include "models/requests/DefinitionModels.h"
#include "textures/MaterialRecord.h"

#include <algorithm>
#include <span>

namespace hvn {

namespace {

constexpr size_t kPrimary = size_t(ModelResourceSet::CacheGroup::Primary);
// The model ids of an item half that belong to the primary model.
constexpr size_t kPrimaryModelIds = 3;

int64_t NowMs()
{
    return int64_t(FrameClock::Global().NowMilliseconds());
}

ArchiveStatus Answer(AssetHandle& handle)
{
    return handle.IsReady() ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

// What one part's build is made of.
struct PartBuild {
    Vector<int32_t> ids; // the model files, -1 skipped
    Vector<int32_t> sourceIds;
    const Vector<uint16_t>* recolourFrom = nullptr;
    const Vector<uint16_t>* recolourTo = nullptr;
    const Vector<uint16_t>* retextureFrom = nullptr;
    const Vector<uint16_t>* retextureTo = nullptr;
    // Item parts: the customisation's targets replace the item's when not empty.
    bool customRecolours = false;
    const float* translation = nullptr;
    int32_t lightness = 0;
    // The appearance's colour rows over the registry's palettes.
    SlotReplacementSet colourSlots;
    SlotReplacementSet materialSlots;
};

// Asks for every model file of the part: NotFound when one is missing, else Pending while one is
// not there yet.
ArchiveStatus RequestFiles(ModelFileSource& files, const Vector<int32_t>& ids)
{
    ArchiveStatus status = ArchiveStatus::Ready;
    for (int32_t id : ids) {
        const ArchiveStatus one = files.RequestModel(id);
        if (one == ArchiveStatus::NotFound)
            return ArchiveStatus::NotFound;
        if (one != ArchiveStatus::Ready)
            status = ArchiveStatus::Pending;
    }
    return status;
}

// Fetches the files, makes the request and pushes it; the handle takes its target. Pending when a
// file went missing after all (asked again next time).
ArchiveStatus LaunchPart(const PartBuild& part, const ModelRequestContext& models, uint16_t value16,
                         AssetHandle& handle)
{
    ByteBufferList files;
    files.Reserve(part.ids.Size());
    for (int32_t id : part.ids) {
        if (models.files->FetchModel(id, files) != ArchiveStatus::Ready)
            return ArchiveStatus::Pending;
    }
    SharedPtr<Model> target = MakePooledModel();
    target->SetSourceIds(std::span<const int32_t>(part.sourceIds.Data(), part.sourceIds.Size()));
    SharedPtr<ModelRequest> request = ModelRequestPool::MakeShared(
        ModelResourceSet::kPartPriority, ModelResourceSet::kPartLevel, 1, models.renderer, files, target);
    ModelBuildInput& input = *request->BuildInput();
    if (part.customRecolours) {
        request->SetReplacementLists(*part.recolourFrom, *part.recolourTo);
    } else {
        input.recolourFrom = *part.recolourFrom;
        input.recolourTo = *part.recolourTo;
    }
    input.retextureFrom = *part.retextureFrom;
    input.retextureTo = *part.retextureTo;
    if (part.translation != nullptr) {
        for (size_t i = 0; i < part.ids.Size(); ++i) {
            Vector<float>& three = input.componentTranslations.EmplaceBack();
            for (size_t k = 0; k < 3; ++k)
                three.PushBack(part.translation[k]);
        }
    }
    input.colourSlots = part.colourSlots;
    input.materialSlots = part.materialSlots;
    input.lightnessFactor = uint16_t(int32_t(value16) + part.lightness);
    models.queue->Push(request);
    handle.Hold(target, request);
    return Answer(handle);
}

} // namespace

SlotReplacementSet PaletteReplacements(const Vector<uint8_t>& row, const GlobalRecord3::ListTable* palette)
{
    SlotReplacementSet out;
    if (palette == nullptr || row.IsEmpty())
        return out;
    // The builder reads only the entries present in all three arrays.
    const size_t entries = std::min(row.Size(), size_t(GlobalRecord3::kListEntries));
    for (size_t g = 0; g < entries; ++g) {
        out.choices.PushBack(row[g]);
        Vector<uint16_t>& base = out.base.EmplaceBack();
        Vector<Vector<uint16_t>>& variants = out.variants.EmplaceBack();
        for (size_t k = 0; k < size_t(GlobalRecord3::kListSlots); ++k) {
            const Vector<uint16_t>& choices = palette->lists[g][k];
            // A value with nothing to choose from is left out: a choice could only keep it.
            if (choices.IsEmpty())
                continue;
            base.PushBack(palette->values[g][k]);
            variants.PushBack(choices);
        }
    }
    return out;
}

ModelResourceSet::BuiltModelCacheEntry* ModelResourceSet::FindBuiltModelForUse(CacheGroup group)
{
    for (BuiltModelCacheEntry& entry : builtModels[size_t(group)]) {
        if (entry.lastUsed >= 0 && Equals(entry))
            return &entry;
    }
    return nullptr;
}

ArchiveStatus ModelResourceSet::PartStatus(size_t slot, const ModelRequestContext& models)
{
    AssetHandle& handle = partHandles[slot][kPrimary];
    if (handle.IsReady())
        return ArchiveStatus::Ready;
    if (handle.HoldsAnything())
        return ArchiveStatus::Pending;
    const Slot& s = appearance.slots[slot];
    PartBuild part;
    // Held for the request's life: the lists below point into them.
    SharedPtr<ModelSetDefinition> bodyPart;
    SharedPtr<ItemDefinition> item;
    if (s.firstId != kNone) {
        bodyPart = partDefinitions->FindBodyPart(int32_t(s.firstId));
        if (!bodyPart)
            return ArchiveStatus::Pending;
        for (int32_t id : bodyPart->models) {
            part.sourceIds.PushBack(id);
            if (id != -1)
                part.ids.PushBack(id);
        }
        part.recolourFrom = &bodyPart->recolourSources;
        part.recolourTo = &bodyPart->recolourReplacements;
        part.retextureFrom = &bodyPart->retextureSources;
        part.retextureTo = &bodyPart->retextureReplacements;
    } else {
        item = partDefinitions->FindItem(int32_t(s.secondId));
        if (!item)
            return ArchiveStatus::Pending;
        const size_t half = appearance.variant == 1 ? 1 : 0;
        const SlotCustomisation* custom =
            slot < appearance.customisations.Size() ? appearance.customisations[slot].Get() : nullptr;
        const int32_t* ids = custom != nullptr ? custom->halves[half].modelIds.data()
                             : half == 1       ? item->secondModelSet.data()
                                               : item->firstModelSet.data();
        part.translation = custom != nullptr ? custom->halves[half].translation.data()
                           : half == 1       ? item->secondSetOffset.data()
                                             : item->firstSetOffset.data();
        // Without a first model the item shows nothing on the figure, whatever follows.
        if (ids[0] != -1) {
            for (size_t k = 0; k < kPrimaryModelIds; ++k) {
                if (ids[k] != -1) {
                    part.ids.PushBack(ids[k]);
                    part.sourceIds.PushBack(ids[k]);
                }
            }
        }
        part.recolourFrom = &item->recolourSources;
        part.recolourTo = &item->recolourReplacements;
        if (custom != nullptr && !custom->recolours.IsEmpty()) {
            part.recolourTo = &custom->recolours;
            part.customRecolours = true;
        }
        part.retextureFrom = &item->retextureSources;
        part.retextureTo = custom != nullptr && !custom->retextures.IsEmpty() ? &custom->retextures
                                                                               : &item->retextureReplacements;
        part.lightness = item->adjustA;
    }
    if (part.ids.IsEmpty())
        return ArchiveStatus::Ready; // a part without a model
    AppearancePartCache* shared = partDefinitions->SharedParts();
    AppearancePartKey key;
    if (shared != nullptr) {
        key = PartKey(slot);
        if (AssetHandle* kept = shared->Find(key)) {
            handle = *kept;
            if (handle.IsReady())
                return ArchiveStatus::Ready;
            if (handle.HoldsAnything())
                return ArchiveStatus::Pending;
            // Failed since: built again below.
        }
    }
    const ArchiveStatus files = RequestFiles(*models.files, part.ids);
    if (files != ArchiveStatus::Ready)
        return files;
    if (!models.queue->HasRoom(kPartPriority))
        return ArchiveStatus::Pending;
    // Every part wears the appearance's colours: the figure is coloured as one.
    part.colourSlots = PaletteReplacements(appearance.bytes1, partDefinitions->Palette(1));
    part.materialSlots = PaletteReplacements(appearance.bytes2, partDefinitions->Palette(2));
    const ArchiveStatus launched = LaunchPart(part, models, value16, handle);
    if (shared != nullptr && handle.HoldsAnything())
        shared->Put(std::move(key), handle);
    return launched;
}

AppearancePartKey ModelResourceSet::PartKey(size_t slot) const
{
    AppearancePartKey key;
    const Slot& s = appearance.slots[slot];
    if (s.firstId != kNone) {
        key.kind = AppearancePartKey::Kind::BodyPart;
        key.id = s.firstId;
    } else {
        key.kind = AppearancePartKey::Kind::Item;
        key.id = s.secondId;
        key.half = appearance.variant == 1 ? 1 : 0;
        if (slot < appearance.customisations.Size())
            key.customisation = appearance.customisations[slot];
    }
    key.colourRow = appearance.bytes1;
    key.materialRow = appearance.bytes2;
    key.lighting = value16;
    return key;
}

void ModelResourceSet::Assemble(const ModelRequestContext& models)
{
    SharedPtr<Model> model = MakePooledModel();
    for (std::array<AssetHandle, 2>& handles : partHandles) {
        if (const SharedPtr<Model>& part = handles[kPrimary].GetModel())
            model->Append(*part);
    }
    // Parts of one figure meet at seams: the vertices there follow one bone so that the seams do
    // not open when the figure moves.
    model->WeldSeamBones();
    (void)model->SortDrawRanges();
    model->SetPartsRenderFlag(0);
    static const MaterialTable kNoMaterials;
    const MaterialTable& table =
        models.renderer != nullptr && models.renderer->materials != nullptr ? *models.renderer->materials : kNoMaterials;
    model->BuildMaterials(table, models.renderer != nullptr ? models.renderer->textures : nullptr, false);
    model->ComputeBounds();
    model->CompileGeometry();
    model->QuantisePartPositions();
    // A model whose buffers could not all be made keeps its records; the next finalise (after a
    // device reset, say) completes it.
    (void)model->Finalise();
    modelHandles[kPrimary].Assign(model);
    RememberBuiltModel(CacheGroup::Primary, modelHandles[kPrimary]);
    lastBuildTime = uint64_t(NowMs());
}

ArchiveStatus ModelResourceSet::BuildModel(const ModelRequestContext& models, AssetHandle& out)
{
    if (partDefinitions == nullptr || models.queue == nullptr || models.files == nullptr)
        return ArchiveStatus::Pending;
    if (singleDefinitionId != kNone)
        return partDefinitions->RequestOverrideModel(int32_t(singleDefinitionId), out);
    AssetHandle& model = modelHandles[kPrimary];
    if (model.IsReady()) {
        out = model;
        return ArchiveStatus::Ready;
    }
    if (model.HoldsAnything()) {
        out = model;
        return ArchiveStatus::Pending;
    }
    if (!IsModelRenderingEnabled(models.renderer))
        return ArchiveStatus::Pending;
    if (BuiltModelCacheEntry* entry = FindBuiltModelForUse(CacheGroup::Primary)) {
        entry->lastUsed = NowMs();
        if (entry->holder && entry->holder->handle.HoldsAnything()) {
            model = entry->holder->handle;
            out = model;
            return Answer(model);
        }
    }
    bool allReady = true;
    for (size_t i = 0; i < appearance.slots.Size(); ++i) {
        const Slot& s = appearance.slots[i];
        if (s.firstId == kNone && s.secondId == kNone) {
            partHandles[i][kPrimary].Reset();
            continue;
        }
        const ArchiveStatus status = PartStatus(i, models);
        // The parts before keep their builds: only this call ends.
        if (status == ArchiveStatus::NotFound)
            return ArchiveStatus::NotFound;
        if (status != ArchiveStatus::Ready)
            allReady = false;
    }
    if (!allReady)
        return ArchiveStatus::Pending;
    Assemble(models);
    out = model;
    return Answer(model);
}

void ModelResourceSet::ReleaseAll()
{
    for (std::array<AssetHandle, 2>& handles : partHandles) {
        handles[0].Reset();
        handles[1].Reset();
    }
    modelHandles[0].Reset();
    modelHandles[1].Reset();
    for (std::array<BuiltModelCacheEntry, kCacheEntries>& group : builtModels) {
        for (BuiltModelCacheEntry& entry : group)
            entry = BuiltModelCacheEntry {};
    }
    resources.Clear();
}

} // namespace hvn
