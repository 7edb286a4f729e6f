// Finalising 100 packed spheres into GPU buffers, beside a plain routine that makes the same four
// buffers per sphere with glBufferData from the same bytes. Target: within 1.3 times the plain
// routine. Needs a software or hardware GL context.
#include "BenchContext.h"
#include "BenchRatio.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/Model.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

// Times two ways of getting the same sphere data into GL buffers. MakeSphere fills a model's
// positions, attributes and two index lists, then packs the positions. Ours calls it 100 times per
// iteration with the clock stopped and times Finalise, while Plain calls it once and uploads that
// one geometry's arrays 100 times. Both open their own GL context first, end the timed part by
// waiting for GL to finish and clean up untimed, so the two figures cover the same span.
constexpr int kSphereCount = 100;
constexpr int kRings = 8;
constexpr int kSegments = 16;

// A UV sphere with two levels of detail (every vertex, every other one), packed.
void MakeSphere(Model& model)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshGeometry& g = *model.meshParts[0]->geometry;
    // Both loops run one past the last ring and segment, giving 9 * 17 = 153 vertices. Column 16
    // lands on the place of column 0, so the last segment can use s + step without wrapping.
    for (int r = 0; r <= kRings; ++r) {
        for (int s = 0; s <= kSegments; ++s) {
            const float theta = 3.14159265f * float(r) / kRings;
            const float phi = 6.2831853f * float(s) / kSegments;
            g.positions.PushBack(VertexPosition {100.0f * std::sin(theta) * std::cos(phi), 100.0f * std::cos(theta),
                                                 100.0f * std::sin(theta) * std::sin(phi), 0, 0, {}});
            g.attributes.PushBack(VertexAttributes {});
        }
    }
    const int row = kSegments + 1;
    g.indexListCount = 2;
    for (int level = 0; level < 2; ++level) {
        // Level 1 reuses the same vertices with a stride of 2: 8 * 16 * 6 = 768 indices at level
        // 0, 4 * 8 * 6 = 192 at level 1. kRings and kSegments must divide by the step, or the
        // quads run past the grid.
        const int step = level + 1;
        for (int r = 0; r < kRings; r += step) {
            for (int s = 0; s < kSegments; s += step) {
                // With 17 vertices to a row, r = 1 and s = 2 at level 0 give a = 19, b = 36, c =
                // 37, d = 20. The highest index is 152, which fits 16 bits.
                const auto a = uint16_t(r * row + s);
                const auto b = uint16_t((r + step) * row + s);
                const auto c = uint16_t((r + step) * row + s + step);
                const auto d = uint16_t(r * row + s + step);
                for (uint16_t i : {a, b, c, a, c, d})
                    g.indexLists[level].PushBack(i);
            }
        }
    }
    model.ComputeBounds();
    model.QuantisePartPositions();
}

void Ours(benchmark::State& state)
{
    bench::DirectMainContext context;
    if (!context.Ok()) {
        state.SkipWithError(context.Failure());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<Model>> models;
        for (int i = 0; i < kSphereCount; ++i) {
            models.push_back(std::make_unique<Model>());
            MakeSphere(*models.back());
        }
        state.ResumeTiming();
        for (std::unique_ptr<Model>& model : models)
            benchmark::DoNotOptimize(model->Finalise());
        // Without this wait the clock could stop while uploads are still queued.
        RenderDevice::Get()->MainContext()->Gl().Finish();
        state.PauseTiming();
        models.clear();
        state.ResumeTiming();
    }
}

void Plain(benchmark::State& state)
{
    bench::DirectMainContext context;
    if (!context.Ok()) {
        state.SkipWithError(context.Failure());
        return;
    }
    Model sphere;
    MakeSphere(sphere);
    const MeshGeometry& g = *sphere.meshParts[0]->geometry;
    struct Upload {
        uint32_t target;
        size_t size;
        const void* data;
    };
    // The entries point into sphere's arrays, so sphere must stay alive and unchanged through the
    // loop. Index sizes are in bytes, two for each index.
    const Upload uploads[4] = {
        {GL_ELEMENT_ARRAY_BUFFER, g.indexLists[0].Size() * 2, g.indexLists[0].Data()},
        {GL_ELEMENT_ARRAY_BUFFER, g.indexLists[1].Size() * 2, g.indexLists[1].Data()},
        {GL_ARRAY_BUFFER, g.packedPositions.Size() * sizeof(PackedPosition), g.packedPositions.Data()},
        {GL_ARRAY_BUFFER, g.attributes.Size() * sizeof(VertexAttributes), g.attributes.Data()},
    };
    std::vector<GLuint> names(kSphereCount * 4);
    for (auto _ : state) {
        glGenBuffers(GLsizei(names.size()), names.data());
        for (int i = 0; i < kSphereCount; ++i) {
            for (int k = 0; k < 4; ++k) {
                // Buffer k of sphere i takes name 4 * i + k, so the packed positions (k = 2) of
                // sphere 3 use names[14].
                glBindBuffer(uploads[k].target, names[size_t(4 * i + k)]);
                glBufferData(uploads[k].target, GLsizeiptr(uploads[k].size), uploads[k].data, GL_STATIC_DRAW);
                glBindBuffer(uploads[k].target, 0);
            }
        }
        glFinish();
        state.PauseTiming();
        glDeleteBuffers(GLsizei(names.size()), names.data());
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Finalise100Spheres", Ours, Plain);
    return hvn::bench::RunPairs(argc, argv);
}
