// The renderer's device-free work: the frame that decodes and converts a whole material table of
// 10,000 files, beside a plain PacketBuffer loop over the same bytes (and its share of the 20 ms
// tick, printed as a counter), and the view-transform block beside glm building the same
// matrices.
#include "BenchRatio.h"

#include "archive/ArchiveHandle.h"
#include "core/CameraMatrices.h"
#include "core/PacketBuffer.h"
#include "textures/MaterialRecord.h"
#include "renderer/StaticTableLoader.h"
#include "archive/StaticTableSource.h"
#include "renderer/items/ViewTransforms.h"

#define GLM_FORCE_SILENT_WARNINGS
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <vector>

namespace {

using namespace hvn;

constexpr uint32_t kFileCount = 10000;

// Four material files of both forms, cycled over the table (each a few dozen bytes, like the
// game's).
std::vector<std::vector<uint8_t>> SampleFiles()
{
    return {
        // Extended: slots 0 and 1, value 18, rates, masked blend.
        { 1, 0, 0x04, 0x03, 0x60, 2, 0, 0, 0, 9, 3, 0, 0, 0, 10, 0, 0, 0, 40, 0x40, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,
          0x09, 1, 0, 1, 200, 0x12, 0x34, 0 },
        // Extended, bare.
        { 1, 0, 0, 0, 0, 0x1A, 3, 2, 0, 0xAB, 0xCD, 0 },
        // Legacy with both textures, every optional value and the block.
        { 0, 2, 0, 0, 0, 0, 0x03, 0, 0, 1, 44, 0, 0, 1, 45, 0x09, 0x00, 0x0C, 0x08, 0x1D, 0, 0, 0, 5, 0, 0, 0, 6,
          0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0,
          0x3F, 0x80, 0, 0, 1, 2, 0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0, 0x01, 0x40, 0x00,
          1, 6, 0, 0, 0, 0, 0, 1, 2, 3, 1, 0, 7, 8, 0x22, 0x33 },
        // Legacy, bare.
        { 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 },
    };
}

class MemorySource final : public StaticTableSource {
public:
    MemorySource() : m_samples(SampleFiles())
    {
        for (const auto& sample : m_samples)
            m_blocks.push_back(MakeSharedBlock(sample));
    }
    ArchiveStatus RequestGroup(ArchiveHandle&, uint32_t) override { return ArchiveStatus::Ready; }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    uint32_t FileIdLimit(const ArchiveHandle&, uint32_t) const override { return kFileCount; }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle&, uint32_t, uint32_t file) override
    {
        out = m_blocks[file % m_blocks.size()];
        return ArchiveStatus::Ready;
    }
    const std::vector<std::vector<uint8_t>>& Samples() const { return m_samples; }

private:
    std::vector<std::vector<uint8_t>> m_samples;
    std::vector<DataBlockRef> m_blocks;
};

void MaterialFrame(benchmark::State& state)
{
    MemorySource source;
    ArchiveHandle handle;
    handle.archiveId = 8;
    TextureDefinitionTable textures;
    for (auto _ : state) {
        MaterialTable table;
        StaticTableLoader loader(&source, &handle, nullptr, table, textures);
        loader.LoadMaterials(3);
        benchmark::DoNotOptimize(table.Count());
        if (loader.LastMaterialDecodeCount() != kFileCount)
            state.SkipWithError("a sample did not decode");
    }
    // The load runs inside one frame: the time of one load divided by the 20 ms tick.
    state.counters["tick_share"] = benchmark::Counter(double(state.iterations()) * 0.020,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PacketBufferLoop(benchmark::State& state)
{
    MemorySource source;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t file = 0; file < kFileCount; ++file) {
            const std::vector<uint8_t>& bytes = source.Samples()[file % source.Samples().size()];
            PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
            while (in.Remaining() != 0)
                sum += in.ReadU8();
        }
        benchmark::DoNotOptimize(sum);
    }
}

CameraDescription Camera(int i)
{
    CameraDescription camera;
    camera.fieldOfView = 1.0f + 0.001f * float(i & 255);
    camera.aspect = 1.7777778f;
    camera.nearPlane = 50.0f;
    camera.farPlane = 20000.0f;
    const glm::quat q = glm::normalize(glm::quat(0.9f, 0.1f * float(i % 7), 0.2f, 0.05f));
    camera.orientation = { q.x, q.y, q.z, q.w };
    camera.position = { float(i), 300.0f, -float(i) };
    return camera;
}

void KilnFromCamera(benchmark::State& state)
{
    CameraMatrices block;
    int i = 0;
    for (auto _ : state) {
        ViewTransforms::FromCamera(block, Camera(++i & 1023));
        benchmark::DoNotOptimize(block);
    }
}

void GlmFromCamera(benchmark::State& state)
{
    glm::mat4 matrices[3];
    int i = 0;
    for (auto _ : state) {
        const CameraDescription camera = Camera(++i & 1023);
        const glm::quat q(camera.orientation.w, camera.orientation.x, camera.orientation.y, camera.orientation.z);
        const glm::mat3 rt = glm::transpose(glm::mat3_cast(q));
        const glm::vec3 p(camera.position.x, camera.position.y, camera.position.z);
        matrices[0] = glm::mat4(rt);
        matrices[0][3] = glm::vec4(-(rt * p), 1.0f);
        matrices[1] = glm::perspectiveLH_NO(camera.fieldOfView, camera.aspect, camera.nearPlane, camera.farPlane);
        matrices[2] = matrices[1] * matrices[0];
        benchmark::DoNotOptimize(matrices);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("MaterialTableFrame10000", MaterialFrame, PacketBufferLoop);
    hvn::bench::RegisterPair("ViewTransformsFromCamera", KilnFromCamera, GlmFromCamera);
    return hvn::bench::RunPairs(argc, argv);
}
