// The definition model requesters on the cache-hit road, beside a reference measured in the same
// run:
//   CacheHit1000: 1,000 RequestSimpleModel calls whose models are all cached (tidy the pending
//       list, look the key up there and in the cache, hand the model over) beside 1,000
//       std::unordered_map finds of the same keys that copy the found reference. Target: at most
//       2 times.
#include "BenchRatio.h"
#include "core/HeapShared.h"
#include "definitions/ResourceCaches.h"
#include "definitions/SmallDefinitions.h"
#include "models/Model.h"
#include "models/requests/DefinitionModels.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kKeys = 1000;

struct Fixture {
    Fixture()
    {
        resources.cache = std::make_unique<FixedResourceCache<1024>>(1024);
        resources.hasInFlight = true;
        resources.inFlight.Reserve(1024);
        for (int32_t id = 0; id < kKeys; ++id) {
            definitions.push_back(std::make_unique<SimpleModelDefinition>(nullptr, id * 7 + 3));
            SharedPtr<Model> model = MakePooledModel();
            model->state = ModelState::Finalised;
            resources.cache->Put(model, uint64_t(definitions.back()->Id()));
            reference.emplace(uint64_t(definitions.back()->Id()), model);
        }
        context.renderer = &renderer;
    }
    ModelRenderContext renderer;
    ModelRequestContext context;
    ResourceSet resources;
    std::vector<std::unique_ptr<SimpleModelDefinition>> definitions;
    std::unordered_map<uint64_t, SharedPtr<Model>> reference;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void CacheHitOurs(benchmark::State& state)
{
    Fixture& f = Shared();
    AssetHandle handle;
    for (auto _ : state) {
        for (const auto& definition : f.definitions) {
            handle.Reset();
            ArchiveStatus status = DefinitionModels::RequestSimpleModel(*definition, f.resources, f.context, handle);
            benchmark::DoNotOptimize(status);
        }
        benchmark::DoNotOptimize(handle.GetModel().Get());
    }
}

void CacheHitUnorderedMap(benchmark::State& state)
{
    Fixture& f = Shared();
    SharedPtr<Model> held;
    for (auto _ : state) {
        for (const auto& definition : f.definitions) {
            held.Reset();
            auto found = f.reference.find(uint64_t(definition->Id()));
            if (found != f.reference.end())
                held = found->second;
            benchmark::DoNotOptimize(held.Get());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("CacheHit1000", CacheHitOurs, CacheHitUnorderedMap);
    return hvn::bench::RunPairs(argc, argv);
}
