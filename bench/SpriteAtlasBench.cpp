// Sprite atlas lookups of 2,000 placed keys against std::unordered_map::find of the same keys
// (both taking a shared reference to the entry);
// the preload list's Use on a full list against the bare vector move it makes; skin lookups
// against std::lower_bound over the same entries.

#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/PreloadList.h"
#include "ui/Skin.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int64_t kKeys = 2000;

// Keys in a shuffled order, so that neither side walks its storage in insertion order.
const std::vector<int64_t>& LookupOrder()
{
    static const std::vector<int64_t> order = [] {
        std::vector<int64_t> keys(kKeys);
        for (int64_t i = 0; i < kKeys; ++i)
            keys[size_t(i)] = i * 7 + 3;
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
        return keys;
    }();
    return order;
}

// An atlas whose keys all load at once as 1 x 1 images.
struct PlacedAtlas {
    bench::DirectMainContext context;
    DecodedImage pixel;
    SpriteAtlas atlas {SpriteAtlasLimits {4, 256}};

    PlacedAtlas()
    {
        (void)pixel.Allocate(1, 1);
        atlas.Attach([this](SpriteAtlas& target, const SpriteRefPtr& entry) {
            return target.Place(entry, pixel, 0, 1, 1, nullptr);
        });
    }
    ~PlacedAtlas() { atlas.Reset(); }
};

void AtlasFind(benchmark::State& state)
{
    PlacedAtlas placed;
    if (!placed.context.Ok()) {
        state.SkipWithError(placed.context.Failure());
        return;
    }
    for (int64_t key : LookupOrder())
        (void)placed.atlas.Find(key);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int64_t key : LookupOrder())
            sum += placed.atlas.Find(key)->slot;
        benchmark::DoNotOptimize(sum);
    }
}

void MapFind(benchmark::State& state)
{
    std::unordered_map<int64_t, SpriteRefPtr> map;
    for (int64_t key : LookupOrder())
        map[key] = SpriteRef::MakeShared(key, SharedPtr<SpriteAtlasPage>(), int32_t(key & 0xFF));
    for (auto _ : state) {
        int64_t sum = 0;
        // Find hands out a shared reference; the reference takes one too.
        for (int64_t key : LookupOrder()) {
            SpriteRefPtr found = map.find(key)->second;
            sum += found->slot;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void PreloadUse(benchmark::State& state)
{
    PlacedAtlas placed;
    if (!placed.context.Ok()) {
        state.SkipWithError(placed.context.Failure());
        return;
    }
    PreloadList list(placed.atlas);
    list.SetEnabled(true);
    for (int64_t key = 0; key < int64_t(PreloadList::kCapacity); ++key)
        list.Use(key);
    int64_t next = 0;
    for (auto _ : state) {
        // The oldest key moves to the newest end: the whole list shifts every time.
        list.Use(next);
        next = (next + 1) % int64_t(PreloadList::kCapacity);
    }
    benchmark::DoNotOptimize(list.Keys().data());
}

void VectorMove(benchmark::State& state)
{
    std::vector<int64_t> keys(PreloadList::kCapacity);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = int64_t(i);
    int64_t next = 0;
    for (auto _ : state) {
        auto held = std::find(keys.begin(), keys.end(), next);
        std::rotate(held, held + 1, keys.end());
        next = (next + 1) % int64_t(PreloadList::kCapacity);
    }
    benchmark::DoNotOptimize(keys.data());
}

std::vector<Skin::Entry> SkinEntries()
{
    std::vector<Skin::Entry> entries;
    for (int32_t i = 0; i < SkinKey::kCount; ++i)
        entries.push_back({uint32_t(SkinKey::Hash(i)), i});
    std::sort(entries.begin(), entries.end(), [](const Skin::Entry& a, const Skin::Entry& b) { return a.key < b.key; });
    return entries;
}

void SkinFind(benchmark::State& state)
{
    SharedPtr<Skin> skin = MakeHeapShared<Skin>(1, -1, SkinEntries());
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < SkinKey::kCount; ++i)
            sum += *skin->Find(uint32_t(SkinKey::Hash(i)), true).value;
        benchmark::DoNotOptimize(sum);
    }
}

void LowerBound(benchmark::State& state)
{
    std::vector<Skin::Entry> entries = SkinEntries();
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < SkinKey::kCount; ++i) {
            uint32_t key = uint32_t(SkinKey::Hash(i));
            auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                       [](const Skin::Entry& entry, uint32_t wanted) { return entry.key < wanted; });
            sum += at->value;
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    hvn::bench::RegisterPair("AtlasFind2000", AtlasFind, MapFind);
    hvn::bench::RegisterPair("PreloadUseFull", PreloadUse, VectorMove);
    hvn::bench::RegisterPair("SkinFind157", SkinFind, LowerBound);
    return hvn::bench::RunPairs(argc, argv);
}
