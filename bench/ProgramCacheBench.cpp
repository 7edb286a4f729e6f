// The program-variant cache on the renderer's thread: a hit beside std::unordered_map::find on
// the same keys; the replay of a 200-record preload list beside generating its 200 text pairs
// alone (what the replay adds: keys, hashing, the sharing scan, the entries and the one compile
// and link of the program the records share); SaveAndClear of 200 entries (the walk, the encoding,
// the queued write and the release of the entries) beside packing 200 records by hand.
#include "BenchContext.h"
#include "BenchRatio.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/BuildTime.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ProgramKind.h"
#include "shaders/ProgramSourceHash.h"
#include "shaders/ShaderProgramCache.h"
#include "gl/VertexAttributeLists.h"
#include "storage/FileSystemSqlStore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kCount = 200;

// A direct main context on the calling thread and the vertex format the records name.
struct BenchDevice {
    BenchDevice()
    {
        ok = main.Ok();
        failure = main.Failure();
        layout.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
        VertexLayoutRegistry::CreateInstance().Register(layout);
    }
    ~BenchDevice() { VertexLayoutRegistry::DestroyInstance(); }

    bench::DirectMainContext main;
    std::string failure;
    bool ok = false;
    VertexAttributeSet layout;
};

// 200 effect sets of the interface program that differ only in effects its texts do not use, so
// the records share one program as a session's interface variants mostly do.
std::vector<ShaderEffectSet> Sets()
{
    std::vector<ShaderEffectSet> sets;
    for (size_t i = 0; i < kCount; ++i) {
        ShaderEffectSet set;
        set.Set(i % 50);
        set.Set(100 - i / 50);
        sets.push_back(set);
    }
    return sets;
}

std::vector<PreloadRecord> Records(uint32_t layoutHash)
{
    std::vector<PreloadRecord> records;
    for (const ShaderEffectSet& set : Sets()) {
        PreloadRecord record;
        record.kind = uint8_t(ProgramKind::Gui);
        record.effects = set;
        record.layoutHash = layoutHash;
        records.push_back(record);
    }
    return records;
}

// Fills a cache with the 200 variants; answers the program they share.
SharedPtr<CachedProgram> Fill(ShaderProgramCache& cache, const VertexAttributeSet& layout)
{
    SharedPtr<CachedProgram> first;
    for (const ShaderEffectSet& set : Sets()) {
        SharedPtr<CachedProgram> program = cache.GetOrCreate(uint32_t(ProgramKind::Gui), nullptr, set, layout, 0, 0);
        if (!program)
            return {};
        first = program;
    }
    return first;
}

void CacheHit(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    ShaderProgramCache cache;
    if (!Fill(cache, device.layout)) {
        state.SkipWithError("no program");
        return;
    }
    std::vector<ShaderEffectSet> sets = Sets();
    size_t next = 0;
    for (auto _ : state) {
        const ShaderEffectSet& set = sets[next++ % kCount];
        benchmark::DoNotOptimize(cache.GetOrCreate(uint32_t(ProgramKind::Gui), nullptr, set, device.layout, 0, 0).Get());
    }
}

void UnorderedMapFindReference(benchmark::State& state)
{
    std::unordered_map<uint64_t, SharedPtr<CachedProgram>> map;
    std::vector<ShaderEffectSet> sets = Sets();
    VertexAttributeSet layout;
    layout.Assign(PositionTexCoordAttributes.data(), int32_t(PositionTexCoordAttributes.size()));
    for (const ShaderEffectSet& set : sets)
        map.emplace(ProgramVariantKey(set, uint32_t(ProgramKind::Gui), layout.Hash()), SharedPtr<CachedProgram>());
    size_t next = 0;
    for (auto _ : state) {
        const ShaderEffectSet& set = sets[next++ % kCount];
        auto found = map.find(ProgramVariantKey(set, uint32_t(ProgramKind::Gui), layout.Hash()));
        SharedPtr<CachedProgram> copy = found->second;
        benchmark::DoNotOptimize(copy.Get());
    }
}

void Replay(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    std::string list = EncodePreloadList(uint64_t(BuildTimestamp()), Records(device.layout.Hash()));
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<ShaderProgramCache>();
        if (!cache->AcceptPreloadList(reinterpret_cast<const uint8_t*>(list.data()), list.size())) {
            state.SkipWithError("list rejected");
            return;
        }
        state.ResumeTiming();
        while (cache->PreloadNextRecord(0.0f)) {
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(cache->EntryCount());
        cache.reset();
        state.ResumeTiming();
    }
}

void GenerateTextsReference(benchmark::State& state)
{
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    const ProgramCatalogue::Entry* gui = ProgramCatalogue::Instance().Find(ProgramKind::Gui);
    const DeviceCapabilities& caps = RenderDevice::Get()->Caps();
    std::vector<ShaderEffectSet> sets = Sets();
    for (auto _ : state) {
        for (const ShaderEffectSet& set : sets) {
            std::string vertex = gui->vertex->Generate(set, caps);
            std::string fragment = gui->fragment->Generate(set, caps);
            benchmark::DoNotOptimize(vertex.data());
            benchmark::DoNotOptimize(fragment.data());
        }
    }
}

void SaveAndClear(benchmark::State& state)
{
    static const std::string home = [] {
        char pattern[] = "/tmp/kiln-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string folder = made != nullptr ? made : "/tmp";
        setenv("HOME", folder.c_str(), 1);
        return folder;
    }();
    BenchDevice device;
    if (!device.ok) {
        state.SkipWithError(device.failure.c_str());
        return;
    }
    std::shared_ptr<FileSystemSqlStore> store
        = FileSystemSqlStore::Acquire("ShaderCache", FileSystemSqlStore::kCacheFolder, "bench", false);
    ShaderProgramCache cache;
    cache.SetStore(store);
    for (auto _ : state) {
        state.PauseTiming();
        // Held here, so the program's GL deletion (a driver cost) stays outside the timing.
        SharedPtr<CachedProgram> held = Fill(cache, device.layout);
        if (!held) {
            state.SkipWithError("no program");
            return;
        }
        state.ResumeTiming();
        cache.SaveAndClear(10.0f);
        state.PauseTiming();
        held.Reset();
        FileSystemSqlStore::PumpAll();
        state.ResumeTiming();
    }
}

void PackRecordsReference(benchmark::State& state)
{
    std::vector<PreloadRecord> records = Records(0x12345678u);
    for (auto _ : state) {
        std::string out(kPreloadListHeaderSize + PreloadRecord::kEncodedSize * records.size(), '\0');
        char* at = out.data() + kPreloadListHeaderSize;
        for (const PreloadRecord& record : records) {
            at[0] = char(record.kind);
            std::memcpy(at + 1, record.effects.words, 16);
            std::memcpy(at + 17, &record.layoutHash, 4);
            std::memcpy(at + 21, &record.age, 2);
            at += PreloadRecord::kEncodedSize;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("GetOrCreate hit vs unordered_map find", CacheHit, UnorderedMapFindReference);
    hvn::bench::RegisterPair("replay of 200 records vs their 200 text pairs", Replay, GenerateTextsReference);
    hvn::bench::RegisterPair("SaveAndClear of 200 entries vs packing 200 records", SaveAndClear, PackRecordsReference);
    return hvn::bench::RunPairs(argc, argv);
}
