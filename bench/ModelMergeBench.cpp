// Merging 300 mesh parts of 600 indices and 200 vertices into one, with labels kept and with
// labels dropped, beside a plain routine that copies the same vertex and index bytes with memcpy
// and adds each part's base to its indices in a loop. Target: under 3 times the plain routine.
// Also Model::MergeParts over a model of 200 mesh parts whose materials all differ (a third of
// them of each surface kind, so nothing merges and every part is compared with the later parts
// of its kind), beside std::sort of the same 200 part handles by the same order. Both start
// from the same shuffled order each repetition. Target: under 3 times the sort.
#include "BenchRatio.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelBatch.h"
#include "models/ModelPools.h"
#include "textures/TextureAtlas.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr int kPartCount = 300;
constexpr int kVertexCount = 200;
constexpr int kIndexCount = 600;
// Every part uses the same eight labels, so the merged tables stay small in label mode.
constexpr int kLabelCount = 8;

std::vector<std::unique_ptr<MeshPart>>& Sources()
{
    static std::vector<std::unique_ptr<MeshPart>> parts = [] {
        std::vector<std::unique_ptr<MeshPart>> made;
        for (int p = 0; p < kPartCount; ++p) {
            auto meshPart = std::make_unique<MeshPart>(nullptr, 1);
            MeshGeometry& g = *meshPart->geometry;
            for (int v = 0; v < kVertexCount; ++v) {
                VertexPosition& position = g.positions.EmplaceBack();
                position.x = float(v);
                position.y = float(p);
                position.z = float(v % 7);
                position.boneSlot = uint8_t(1 + v % kLabelCount);
                position.labelSlot = uint8_t(1 + (v / 3) % kLabelCount);
                g.attributes.EmplaceBack().u = uint16_t(v);
                BoundingBox::AddPoint(g.bounds, {position.x, position.y, position.z});
            }
            for (int i = 0; i < kIndexCount; ++i)
                g.indexLists[0].PushBack(uint16_t((i * 7) % kVertexCount));
            for (int f = 0; f < kIndexCount / 3; ++f) {
                g.faceColours.PushBack(uint16_t(f));
                g.faceAlphas.PushBack(uint8_t(f));
            }
            g.labelSlotCount = kLabelCount + 1;
            g.boneSlotCount = kLabelCount + 1;
            for (int l = 1; l <= kLabelCount; ++l) {
                (void)g.labelMap.Insert(uint16_t(100 + l), uint16_t(l));
                (void)g.boneMap.Insert(uint16_t(200 + l), uint16_t(l));
            }
            DrawRange& range = meshPart->drawRanges.EmplaceBack();
            range.materialId = p % 3;
            range.indexRanges[0] = {0, kIndexCount};
            range.vertexRange = {0, kVertexCount};
            made.push_back(std::move(meshPart));
        }
        return made;
    }();
    return parts;
}

void MergeAll(benchmark::State& state, LabelMode mode)
{
    std::vector<std::unique_ptr<MeshPart>>& sources = Sources();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<MeshPart>(nullptr, 1);
        state.ResumeTiming();
        for (const std::unique_ptr<MeshPart>& source : sources) {
            if (target->Merge(*source, mode) != MergeStatus::Merged)
                state.SkipWithError("merge refused");
        }
        benchmark::DoNotOptimize(target->geometry->positions.Data());
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
}

void OursKeep(benchmark::State& state)
{
    MergeAll(state, LabelMode::Keep);
}

void OursDrop(benchmark::State& state)
{
    MergeAll(state, LabelMode::Drop);
}

void Plain(benchmark::State& state)
{
    std::vector<std::unique_ptr<MeshPart>>& sources = Sources();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VertexPosition> positions;
        std::vector<VertexAttributes> attributes;
        std::vector<uint16_t> indices;
        state.ResumeTiming();
        for (const std::unique_ptr<MeshPart>& source : sources) {
            const MeshGeometry& g = *source->geometry;
            const size_t base = positions.size();
            positions.resize(base + g.positions.Size());
            std::memcpy(positions.data() + base, g.positions.Data(), g.positions.Size() * sizeof(VertexPosition));
            attributes.resize(base + g.attributes.Size());
            std::memcpy(attributes.data() + base, g.attributes.Data(), g.attributes.Size() * sizeof(VertexAttributes));
            const size_t first = indices.size();
            indices.resize(first + g.indexLists[0].Size());
            std::memcpy(indices.data() + first, g.indexLists[0].Data(), g.indexLists[0].Size() * 2);
            for (size_t i = first; i < indices.size(); ++i)
                indices[i] = uint16_t(indices[i] + base);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(indices.data());
    }
}

constexpr int kModelParts = 200;
// Models (and handle lists) shuffled ahead, so that the timed loop only pauses once a batch.
constexpr size_t kShuffledCopies = 64;

// The order the merge sorts parts into: surface kind, then the first range's order byte.
bool PartOrder(const MeshPart* a, const MeshPart* b)
{
    if (a->renderData.alphaMode != b->renderData.alphaMode)
        return a->renderData.alphaMode < b->renderData.alphaMode;
    return a->drawRanges[0].sortKey < b->drawRanges[0].sortKey;
}

void FillPartsModel(Model& model)
{
    for (int p = 0; p < kModelParts; ++p) {
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshPart& part = *model.meshParts.Back();
        MeshGeometry& g = *part.geometry;
        g.indexLists[0].AppendZeros(kIndexCount);
        g.attributes.AppendZeros(kVertexCount);
        g.positions.AppendZeros(kVertexCount);
        part.renderData.alphaMode = AlphaMode(p % 3);
        part.renderData.auxA = uint32_t(p);
        DrawRange& range = part.drawRanges.EmplaceBack();
        range.sortKey = uint8_t(p * 37 % 251);
        range.materialId = p;
        range.indexRanges[0] = {0, kIndexCount};
        range.vertexRange = {0, kVertexCount};
    }
}

void MergePartsOurs(benchmark::State& state)
{
    std::vector<std::unique_ptr<Model>> models;
    for (size_t i = 0; i < kShuffledCopies; ++i) {
        models.push_back(std::make_unique<Model>());
        FillPartsModel(*models.back());
    }
    const BatchAtlasSettings settings;
    std::mt19937 random(7);
    size_t next = kShuffledCopies;
    bool merged = false;
    for (auto _ : state) {
        if (next == kShuffledCopies) {
            state.PauseTiming();
            for (std::unique_ptr<Model>& model : models)
                std::shuffle(model->meshParts.begin(), model->meshParts.end(), random);
            next = 0;
            state.ResumeTiming();
        }
        Model& model = *models[next++];
        model.MergeParts(settings, false);
        merged = merged || model.meshParts.Size() != size_t(kModelParts);
        benchmark::DoNotOptimize(model.meshParts.Data());
    }
    if (merged)
        state.SkipWithError("parts merged");
}

void MergePartsSort(benchmark::State& state)
{
    // Handles of as many models as the merge goes through, so that both touch as many parts.
    std::vector<std::unique_ptr<Model>> models;
    std::vector<std::vector<MeshPart*>> lists(kShuffledCopies);
    for (std::vector<MeshPart*>& handles : lists) {
        models.push_back(std::make_unique<Model>());
        FillPartsModel(*models.back());
        for (MeshPartRef& part : models.back()->meshParts)
            handles.push_back(&*part);
    }
    std::mt19937 random(7);
    size_t next = kShuffledCopies;
    for (auto _ : state) {
        if (next == kShuffledCopies) {
            state.PauseTiming();
            for (std::vector<MeshPart*>& handles : lists)
                std::shuffle(handles.begin(), handles.end(), random);
            next = 0;
            state.ResumeTiming();
        }
        std::vector<MeshPart*>& handles = lists[next++];
        std::sort(handles.begin(), handles.end(), [](const MeshPart* a, const MeshPart* b) { return PartOrder(a, b); });
        benchmark::DoNotOptimize(handles.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("MergeParts200", MergePartsOurs, MergePartsSort);
    hvn::bench::RegisterPair("Merge300PartsLabelsKept", OursKeep, Plain);
    hvn::bench::RegisterPair("Merge300PartsLabelsDropped", OursDrop, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
