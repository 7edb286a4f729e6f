// Material atlases without a GPU:
// - admitting 1,340 materials of mixed texture sizes into a fresh atlas as one list (each region
//   search resumes at the last fit of its size) against the same materials admitted one per call
//   (every search starts at the top-left cell);
// - acquiring (and dropping) a binding for 50 resident materials against the same acquire and
//   drop in plain containers: 50 std::unordered_map lookups of the ids, the request list copied,
//   each material's and its texture's count raised and lowered;
// - a frame step that reclaims 50 released materials against clearing a std::unordered_map of 50.
// Heap allocations per admission, per acquire and per frame step are given as counters.

#include "BenchRatio.h"
#include "NullAtlasDevice.h"

#include "core/Allocator.h"
#include "textures/TextureAtlas.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int32_t kAdmitted = 1340;
constexpr int32_t kBound = 50;

using bench::NoTextureGroups;
using bench::NullAtlasDevice;

AtlasDeviceFeatures CompressingDevice()
{
    AtlasDeviceFeatures features;
    features.s3tc = true;
    features.pixelUnpackBuffers = true;
    return features;
}

// 1,340 materials of one texture each: 20 of 128 texels, 220 of 64, 1,100 of 16 (two thirds of
// the cells of a 4,096-texel atlas), sorted as callers sort them.
std::vector<AtlasMaterialRequest> MixedMaterials()
{
    std::vector<AtlasMaterialRequest> requests;
    for (int32_t i = 0; i < kAdmitted; ++i) {
        AtlasMaterialRequest request;
        request.materialId = i;
        request.textureIds[0] = 10000 + i;
        request.textureSizes[0] = i < 20 ? 128 : i < 240 ? 64 : 16;
        requests.push_back(request);
    }
    SortAtlasRequests(requests);
    return requests;
}

std::unique_ptr<TextureAtlas> FreshAtlas()
{
    auto atlas = std::make_unique<TextureAtlas>(nullptr, -1, AtlasConfig::Preset(2), AtlasKind::Default, false);
    atlas->InitReserved();
    return atlas;
}

void Admit(benchmark::State& state, bool oneList)
{
    const std::vector<AtlasMaterialRequest> requests = MixedMaterials();
    uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TextureAtlas> atlas = FreshAtlas();
        state.ResumeTiming();
        const uint64_t before = SystemAllocator::AllocationCount();
        bool admitted = true;
        if (oneList) {
            admitted = atlas->AdmitMaterials(requests);
        } else {
            for (const AtlasMaterialRequest& request : requests)
                admitted = atlas->AdmitMaterials(std::span(&request, 1)) && admitted;
        }
        allocations = SystemAllocator::AllocationCount() - before;
        if (!admitted || atlas->SettingsSlotCount() != kAdmitted + 4) {
            state.SkipWithError("the materials did not all fit");
            break;
        }
        state.PauseTiming();
        atlas.reset();
        state.ResumeTiming();
    }
    state.counters["allocations/admission"] = double(allocations);
}

void AdmitOneList(benchmark::State& state) { Admit(state, true); }
void AdmitOneByOne(benchmark::State& state) { Admit(state, false); }

std::vector<AtlasMaterialRequest> BoundMaterials(int32_t firstId, bool withTextures)
{
    std::vector<AtlasMaterialRequest> requests;
    for (int32_t i = 0; i < kBound; ++i) {
        AtlasMaterialRequest request;
        request.materialId = firstId + i;
        if (withTextures) {
            request.textureIds[0] = 20000 + firstId + i;
            request.textureSizes[0] = 64 << (i % 3);
        }
        requests.push_back(request);
    }
    SortAtlasRequests(requests);
    return requests;
}

struct BenchManager {
    NoTextureGroups groups;
    TextureManager manager {groups};

    BenchManager() { manager.SetAtlasDevice(std::make_unique<NullAtlasDevice>(CompressingDevice())); }
};

void AcquireResident(benchmark::State& state)
{
    BenchManager bench;
    const std::vector<AtlasMaterialRequest> requests = BoundMaterials(0, true);
    // The holder keeps every material resident; each acquire then binds in the first pass.
    SharedPtr<AtlasBinding> holder = bench.manager.AcquireAtlasBinding(AtlasKind::Default, requests);
    uint64_t allocations = 0;
    uint64_t acquires = 0;
    for (auto _ : state) {
        const uint64_t before = SystemAllocator::AllocationCount();
        SharedPtr<AtlasBinding> binding = bench.manager.AcquireAtlasBinding(AtlasKind::Default, requests);
        allocations += SystemAllocator::AllocationCount() - before;
        ++acquires;
        benchmark::DoNotOptimize(binding.Get());
    }
    if (bench.manager.AtlasList().size() != 1)
        state.SkipWithError("a resident list made another atlas");
    state.counters["allocations/acquire"] = acquires ? double(allocations) / double(acquires) : 0.0;
}

// The same acquire and drop in plain containers: a binding that keeps a copy of the request list
// and one entry pointer per material, found by std::unordered_map lookups of the ids; each
// material's count and its texture's count go up on the acquire and down on the drop.
struct MapTextureEntry {
    int32_t refCount = 0;
};
struct MapMaterialEntry {
    int32_t refCount = 0;
    MapTextureEntry* texture = nullptr;
};
struct MapBinding {
    std::vector<AtlasMaterialRequest> requests;
    std::vector<MapMaterialEntry*> entries;
};

void MapLookups(benchmark::State& state)
{
    std::unordered_map<int32_t, MapMaterialEntry> materials;
    std::unordered_map<int32_t, MapTextureEntry> textures;
    const std::vector<AtlasMaterialRequest> requests = BoundMaterials(0, true);
    for (const AtlasMaterialRequest& request : requests) {
        MapTextureEntry& texture = textures[request.textureIds[0]];
        texture.refCount = 1;
        materials[request.materialId] = MapMaterialEntry {1, &texture};
    }
    // Recycled like the atlas's bindings: its arrays keep their room between acquires.
    MapBinding binding;
    for (auto _ : state) {
        binding.requests.assign(requests.begin(), requests.end());
        binding.entries.assign(requests.size(), nullptr);
        for (size_t i = 0; i < requests.size(); ++i) {
            auto found = materials.find(requests[i].materialId);
            if (found == materials.end() || found->second.refCount < 1)
                break;
            binding.entries[i] = &found->second;
        }
        for (MapMaterialEntry* entry : binding.entries) {
            entry->refCount += 1;
            entry->texture->refCount += 1;
        }
        benchmark::DoNotOptimize(binding.entries.data());
        for (MapMaterialEntry* entry : binding.entries) {
            entry->refCount -= 1;
            entry->texture->refCount -= 1;
        }
        benchmark::ClobberMemory();
    }
}

// Each iteration binds 50 materials without textures, drops the binding, and times the frame
// step that reclaims them.
void FrameStepReclaim(benchmark::State& state)
{
    BenchManager bench;
    const std::vector<AtlasMaterialRequest> requests = BoundMaterials(5000, false);
    uint64_t allocations = 0;
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SharedPtr<AtlasBinding> binding = bench.manager.AcquireAtlasBinding(AtlasKind::Default, requests);
        TextureAtlas& atlas = *binding->atlas;
        binding = SharedPtr<AtlasBinding>();
        state.ResumeTiming();
        const uint64_t before = SystemAllocator::AllocationCount();
        atlas.FrameStep();
        allocations += SystemAllocator::AllocationCount() - before;
        ++steps;
        if (atlas.MaterialCount() != TextureAtlas::kReservedCount) {
            state.SkipWithError("the released materials were not reclaimed");
            break;
        }
    }
    state.counters["allocations/step"] = steps ? double(allocations) / double(steps) : 0.0;
}

void MapClear(benchmark::State& state)
{
    std::unordered_map<int32_t, AtlasMaterialEntry> map;
    map.reserve(kBound);
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t i = 0; i < kBound; ++i)
            map[5000 + i] = AtlasMaterialEntry {};
        state.ResumeTiming();
        for (int32_t i = 0; i < kBound; ++i)
            map.erase(5000 + i);
        benchmark::DoNotOptimize(map.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Admit1340ResumeVsFromStart", AdmitOneList, AdmitOneByOne);
    hvn::bench::RegisterPair("Acquire50Resident", AcquireResident, MapLookups);
    hvn::bench::RegisterPair("FrameStepReclaim50", FrameStepReclaim, MapClear);
    return hvn::bench::RunPairs(argc, argv);
}
