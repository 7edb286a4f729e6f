// Model decoding and the model part pools against their plain references: decoding a
// 60,000-vertex file with five levels of detail against a memcpy of its bytes (target: within
// 20x), and taking and releasing mesh parts with their geometries from the pools against making
// the same parts with malloc and free (the pools' own heap fall-back, with the pools held full)
// on one and eight threads (target: within 1.5x).

#include "BenchRatio.h"

#include "core/PacketBuffer.h"
#include "models/MeshPart.h"
#include "models/ModelPools.h"
#include "models/Model.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hvn;

struct Writer {
    std::vector<uint8_t> bytes;
    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
};

// One mesh part of a 300 x 200 vertex grid with bones and face colours; level k holds every
// 2^k-th cell of the grid, as many triangles as a 16-bit index count allows.
const std::vector<uint8_t>& GridModel()
{
    static const std::vector<uint8_t> bytes = [] {
        constexpr uint32_t kColumns = 300;
        constexpr uint32_t kRows = 200;
        constexpr uint32_t kMaxIndices = 65535 / 6 * 6;
        Writer w;
        w.U8('K');
        w.U8('L');
        w.U8('N');
        w.U16(1);
        w.U8(0);
        w.U8(0);
        w.U8(0);
        w.U16(0x01 | 0x08);
        w.U16(0);
        w.U8(0);
        w.U16(1);
        std::vector<std::vector<uint32_t>> lists(5);
        for (uint32_t level = 0; level < 5; ++level) {
            uint32_t step = 1u << level;
            for (uint32_t r = 0; r + step < kRows && lists[level].size() < kMaxIndices; r += step) {
                for (uint32_t c = 0; c + step < kColumns && lists[level].size() < kMaxIndices; c += step) {
                    uint32_t a = r * kColumns + c;
                    uint32_t b = a + step * kColumns;
                    lists[level].insert(lists[level].end(), { a, b, b + step, a, b + step, a + step });
                }
            }
        }
        uint32_t faces = uint32_t(lists[0].size() / 3);
        w.U16(faces);
        for (uint32_t f = 0; f < faces; ++f)
            w.U16(0x2000 + f % 1000);
        w.U8(5);
        for (const auto& list : lists) {
            w.U16(uint32_t(list.size()));
            for (uint32_t index : list)
                w.U16(index);
        }
        constexpr uint32_t kVertices = kColumns * kRows;
        w.U16(kVertices);
        for (uint32_t i = 0; i < kVertices; ++i) {
            w.U16(i % kColumns);
            w.U16(i % 7);
            w.U16(i / kColumns);
        }
        for (uint32_t i = 0; i < kVertices; ++i) {
            w.U8(0);
            w.U8(127);
            w.U8(0);
        }
        for (uint32_t i = 0; i < kVertices; ++i) {
            w.U8(127);
            w.U8(0);
            w.U8(0);
            w.U8(127);
        }
        for (uint32_t i = 0; i < kVertices; ++i) {
            w.U16(i);
            w.U16(i * 3);
        }
        for (uint32_t i = 0; i < kVertices; ++i)
            w.U16(i / kColumns / 10); // 20 bones, one per band of rows
        return w.bytes;
    }();
    return bytes;
}

void DecodeGrid(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = GridModel();
    Model model;
    for (auto _ : state) {
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        if (model.Decode(data) != ModelDecodeStatus::Decoded || model.meshParts.Size() != 1)
            state.SkipWithError("the grid model did not decode");
        benchmark::DoNotOptimize(model.meshParts.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void CopyGrid(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = GridModel();
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

constexpr int kLiveParts = 32;

// Takes and releases 32 mesh parts, each with its geometry, per iteration.
void PartTakeRelease(benchmark::State& state)
{
    Model owner;
    std::vector<MeshPartRef> parts(kLiveParts);
    for (auto _ : state) {
        for (MeshPartRef& part : parts)
            part = MeshPartPool::Create(&owner, 1);
        benchmark::DoNotOptimize(parts.data());
        for (MeshPartRef& part : parts)
            part.Destroy();
    }
}

// The reference makes the same parts with both pools full, so that every part and geometry
// falls back to a 16-byte aligned malloc and goes back with free: the pair differs only in where
// the memory comes from.
struct HeldPools {
    Model owner;
    std::vector<MeshPartRef> parts;
    std::vector<SharedPtr<MeshGeometry>> geometries;
};
HeldPools* g_heldPools = nullptr;

void FillPools(const benchmark::State&)
{
    g_heldPools = new HeldPools;
    while (MeshPartPool::Count() < PoolCapacity::kMeshPart)
        g_heldPools->parts.push_back(MeshPartPool::Create(&g_heldPools->owner, 1));
    while (MeshGeometryPool::Count() < PoolCapacity::kMeshGeometry)
        g_heldPools->geometries.push_back(MeshGeometryPool::Create());
}

void EmptyPools(const benchmark::State&)
{
    delete g_heldPools;
    g_heldPools = nullptr;
}

void HeapTakeRelease(benchmark::State& state)
{
    if (MeshPartPool::Count() != PoolCapacity::kMeshPart || MeshGeometryPool::Count() != PoolCapacity::kMeshGeometry)
        state.SkipWithError("the pools are not full");
    PartTakeRelease(state);
}

void RegisterPartPair(const std::string& name, int threads)
{
    benchmark::RegisterBenchmark((name + "/kiln").c_str(), PartTakeRelease)
        ->Threads(threads)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/reference").c_str(), HeapTakeRelease)
        ->Setup(FillPools)
        ->Teardown(EmptyPools)
        ->Threads(threads)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("DecodeModel60kVertices", DecodeGrid, CopyGrid);
    RegisterPartPair("MeshPartTakeRelease1Thread", 1);
    RegisterPartPair("MeshPartTakeRelease8Threads", 8);
    return hvn::bench::RunPairs(argc, argv);
}
