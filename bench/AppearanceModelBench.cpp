// A player's look taken again from the four recent ones: the model set asked for its model right
// after the look was applied (the assembled model dropped, as applying does), found in the last of
// the four entries, against comparing the same slot arrays of the four entries with std::equal
// alone. Then the part builds that 100 players wearing four looks between them ask for: the parts
// are shared between the players, so each look's parts are built once.

#include "BenchRatio.h"

#include "assets/AssetRequestQueue.h"
#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "definitions/ModelDefinitions.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "models/requests/DefinitionModels.h"
#include "models/requests/ModelRequest.h"
#include "models/requests/ModelResourceSet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// A player's body and worn-item slots.
constexpr size_t kSlots = 12;
constexpr size_t kLooks = 4;
constexpr size_t kLookParts = 2;
constexpr size_t kPlayers = 100;

// Every model group is there; its file is empty (nothing here runs a build).
class AppearanceBenchFiles final : public ModelFileSource {
public:
    ArchiveStatus RequestModel(int32_t) override { return ArchiveStatus::Ready; }
    ArchiveStatus FetchModel(int32_t, ByteBufferList& out) override
    {
        static const uint8_t kByte = 0;
        out.Append(&kByte, 1);
        return ArchiveStatus::Ready;
    }
};

// Body part i has model 100 + i.
class AppearanceBenchParts final : public AppearancePartDefinitions {
public:
    SharedPtr<ModelSetDefinition> FindBodyPart(int32_t id) override
    {
        auto definition = MakeHeapShared<ModelSetDefinition>(nullptr, id);
        definition->models.PushBack(100 + id);
        return definition;
    }
    SharedPtr<ItemDefinition> FindItem(int32_t) override { return {}; }
    ArchiveStatus RequestOverrideModel(int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }
    // As the running client's character services: one part cache for every player.
    AppearancePartCache* SharedParts() override { return &parts; }

    AppearancePartCache parts;
};

// Look k wears body parts 2k + 1 and 2k + 2 in its own two slots of the twelve (0-1, 2-3, ...)
// and leaves the others empty: no two looks share a part.
void WearLook(ModelResourceSet& set, size_t look)
{
    set.appearance.slots.Resize(kSlots);
    set.appearance.customisations.Resize(kSlots);
    set.partHandles.Clear();
    set.partHandles.Resize(kSlots);
    for (size_t i = 0; i < kSlots; ++i) {
        const bool worn = i / kLookParts == look;
        set.appearance.slots[i] = {worn ? uint32_t(1 + i) : ModelResourceSet::kNone,
                                   ModelResourceSet::kNone};
    }
    set.modelHandles[size_t(ModelResourceSet::CacheGroup::Primary)].Reset();
}

struct AppearanceBenchWorld {
    AppearanceBenchWorld()
    {
        SetModelRenderingEnabled(true);
        queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        models = {&renderer, queue.get(), &files};
    }

    ModelRenderContext renderer;
    AppearanceBenchFiles files;
    AppearanceBenchParts parts;
    std::unique_ptr<AssetRequestQueue> queue;
    ModelRequestContext models;
};

// A set that has built the four looks (the last one worn now) and remembers them.
struct RememberingSet {
    explicit RememberingSet(AppearanceBenchWorld& world) : set(kSlots)
    {
        set.partDefinitions = &world.parts;
        for (size_t look = 0; look < kLooks; ++look) {
            WearLook(set, look);
            AssetHandle built;
            built.Assign(MakePooledModel());
            set.RememberBuiltModel(ModelResourceSet::CacheGroup::Primary, built);
        }
    }
    ModelResourceSet set;
};

void KilnCacheHit(benchmark::State& state)
{
    AppearanceBenchWorld world;
    RememberingSet remembering(world);
    ModelResourceSet& set = remembering.set;
    AssetHandle& model = set.modelHandles[size_t(ModelResourceSet::CacheGroup::Primary)];
    AssetHandle out;
    int64_t misses = 0;
    for (auto _ : state) {
        model.Reset();
        misses += set.BuildModel(world.models, out) == ArchiveStatus::Ready ? 0 : 1;
        benchmark::DoNotOptimize(out.GetModel().Get());
    }
    if (misses != 0)
        state.SkipWithError("a remembered look was not found");
}

void ReferenceCacheHit(benchmark::State& state)
{
    AppearanceBenchWorld world;
    RememberingSet remembering(world);
    const ModelResourceSet& set = remembering.set;
    const Vector<ModelResourceSet::Slot>& slots = set.appearance.slots;
    const auto equal = [](const ModelResourceSet::Slot& a, const ModelResourceSet::Slot& b) {
        return a.firstId == b.firstId && a.secondId == b.secondId;
    };
    for (auto _ : state) {
        size_t found = kLooks;
        for (size_t e = 0; e < kLooks && found == kLooks; ++e) {
            const Vector<ModelResourceSet::Slot>& kept = set.builtModels[size_t(ModelResourceSet::CacheGroup::Primary)][e].slots;
            if (kept.Size() == slots.Size() && std::equal(slots.begin(), slots.end(), kept.begin(), equal))
                found = e;
        }
        benchmark::DoNotOptimize(found);
    }
}

// One model call for each of 100 players, player p wearing look p % 4: the part builds queued.
void ReportSharedLooks()
{
    AppearanceBenchWorld world;
    std::vector<std::unique_ptr<ModelResourceSet>> players;
    int32_t pending = 0;
    for (size_t p = 0; p < kPlayers; ++p) {
        players.push_back(std::make_unique<ModelResourceSet>(kSlots));
        ModelResourceSet& set = *players.back();
        set.partDefinitions = &world.parts;
        WearLook(set, p % kLooks);
        AssetHandle out;
        pending += set.BuildModel(world.models, out) == ArchiveStatus::Pending ? 1 : 0;
    }
    std::printf("part builds asked for by %zu players wearing %zu looks of %zu parts: %llu (%llu part sets; "
                "target %zu part sets); %d calls pending\n",
                kPlayers, kLooks, kLookParts, static_cast<unsigned long long>(world.queue->Count()),
                static_cast<unsigned long long>(world.queue->Count() / kLookParts), kLooks, pending);
}

} // namespace

int main(int argc, char** argv)
{
    ReportSharedLooks();
    hvn::bench::RegisterPair("AppearanceCacheHit", KilnCacheHit, ReferenceCacheHit);
    return hvn::bench::RunPairs(argc, argv);
}
