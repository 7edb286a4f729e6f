// Per-view routines of the render passes: a depth-sorted batch's Submit of 8 groups of 128
// records (measure, sort, keep the bound materials, file two items) beside std::sort of the same
// records by depth; 300 AddRange calls of a multi-draw list beside std::vector appends; and on a
// direct llvmpipe context one multi-draw of 300 ranges beside 300 glDrawElements.
#include "core/Allocator.h"
#include "renderer/items/DepthSortedBatch.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "textures/MaterialRecord.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/pools/MultiDrawRanges.h"

#include "BenchContext.h"
#include "BenchRatio.h"
#include "NullAtlasDevice.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace hvn;

constexpr size_t kGroups = 8;
constexpr size_t kRecords = 128;
constexpr size_t kViews = 16;
constexpr size_t kRanges = 300;

using bench::NoTextureGroups;
using bench::NullAtlasDevice;

class IdPass final : public RenderPass {
public:
    using RenderPass::RenderPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

// Records at random positions and 16 view directions, so that every view re-sorts what the
// previous one left in another order.
struct BatchInput {
    std::vector<std::array<float, 3>> positions;
    std::array<Matrix44, kViews> views {};

    // The fixed seed gives both benchmarks of the pair the same positions and views.
    BatchInput()
    {
        std::mt19937 random(131);
        std::uniform_real_distribution<float> coordinate(-5000.0f, 5000.0f);
        for (size_t i = 0; i < kGroups * kRecords; ++i)
            positions.push_back({coordinate(random), coordinate(random), coordinate(random)});
        for (size_t v = 0; v < kViews; ++v) {
            // 0.3927 is a sixteenth of a full turn, so the 16 eyes stand evenly on a circle of
            // radius 20,000. Records lie at most about 8,660 from the origin, so none is behind an
            // eye.
            const float angle = float(v) * 0.3927f;
            Vector3f eye {std::cos(angle) * 20000.0f, 3000.0f, std::sin(angle) * 20000.0f};
            Matrix44::LookAt(views[v], eye, Vector3f {0.0f, 0.0f, 0.0f}, Vector3f {0.0f, 1.0f, 0.0f}, 1.0f);
        }
    }
};

void BatchSubmit(benchmark::State& state)
{
    BatchInput input;
    NoTextureGroups groups;
    MaterialTable table;
    for (int32_t id = 0; id < int32_t(kGroups); ++id) {
        MaterialRecord record;
        record.valid = 1;
        record.id = id;
        table.Records().PushBack(record);
    }
    TextureManager manager(groups);
    manager.SetAtlasDevice(std::make_unique<NullAtlasDevice>());
    manager.SetMaterialTable(&table);

    // The groups keep pointers into this array, which is why it is declared before the batch and
    // has a fixed size.
    std::array<SortedGroupDefinition, kGroups> definitions {};
    DepthSortedBatch batch;
    batch.passMask = ~0u;
    for (size_t g = 0; g < kGroups; ++g) {
        definitions[g].materialId = int32_t(g);
        SortedGroup group;
        group.definition = &definitions[g];
        for (size_t r = 0; r < kRecords; ++r) {
            const auto& p = input.positions[g * kRecords + r];
            group.records.PushBack(SortedRecord {p[0], p[1], p[2], 0.0f, r});
        }
        batch.groups.push_back(group);
    }
    IdPass pass2(2);
    IdPass pass4(4);
    RenderView view;
    view.AddPass(&pass2);
    view.AddPass(&pass4);
    RenderItemLists lists;
    BatchDrawSettings settings;
    settings.textures = &manager;
    // The first view binds the materials and sizes the lists.
    batch.Submit(lists, table, view, settings);
    lists.ReleaseAll();
    if (!batch.binding) {
        state.SkipWithError("no binding");
        return;
    }
    size_t v = 0;
    // Counting starts after the first view, whose allocations for the binding and the lists are
    // allowed; from here on a single one fails the benchmark.
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        view.camera.view = input.views[v++ % kViews];
        batch.Submit(lists, table, view, settings);
        // Releases the items before the next view; otherwise those of every iteration would pile
        // up in the lists.
        lists.ReleaseAll();
        benchmark::ClobberMemory();
    }
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["allocations"] = double(allocations);
    if (allocations != 0)
        state.SkipWithError("a view with a bound binding allocated");
    // The one rebuild is the first Submit above; any more would mean that a changed view had
    // thrown the bound materials away.
    if (batch.MaterialRebuilds() != 1)
        state.SkipWithError("the materials were rebuilt");
}

struct PlainRecord {
    float x, y, z, depth;
    uint64_t data;
};

void StdSortByDepth(benchmark::State& state)
{
    BatchInput input;
    std::vector<std::vector<PlainRecord>> groups(kGroups);
    for (size_t g = 0; g < kGroups; ++g) {
        for (size_t r = 0; r < kRecords; ++r) {
            const auto& p = input.positions[g * kRecords + r];
            groups[g].push_back(PlainRecord {p[0], p[1], p[2], 0.0f, r});
        }
    }
    size_t v = 0;
    for (auto _ : state) {
        // Elements 2, 6, 10 and 14 are the row of the column-major matrix that yields view-space
        // z, so the sum is the record's position along the view axis; fabs turns it into a
        // distance. A record at the origin gets fabs(m[14]).
        const float* m = input.views[v++ % kViews].m;
        for (std::vector<PlainRecord>& records : groups) {
            for (PlainRecord& record : records)
                record.depth = std::fabs(record.x * m[2] + record.y * m[6] + record.z * m[10] + m[14]);
            // Farthest first. The vectors keep the order of the previous view, so each sort starts
            // from records arranged for another direction.
            std::sort(records.begin(), records.end(),
                      [](const PlainRecord& a, const PlainRecord& b) { return a.depth > b.depth; });
        }
        benchmark::ClobberMemory();
    }
}

void AddRanges(benchmark::State& state)
{
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        // A new list each iteration, so the check below covers its whole life: 300 ranges must fit
        // without a call to the allocator.
        MultiDrawRanges ranges;
        // Counts run through 6 to 10 and a range starts every 12 indices. VectorAppends stores the
        // same pairs with the offset in bytes: range 3 has 9 indices from index 36, byte 72.
        for (uint32_t i = 0; i < kRanges; ++i)
            ranges.AddRange(int32_t(6 + i % 5), i * 12, MultiDrawRanges::kUnsignedShort);
        benchmark::DoNotOptimize(ranges.Offsets());
        benchmark::ClobberMemory();
    }
    const uint64_t allocations = SystemAllocator::AllocationCount() - before;
    state.counters["allocations"] = double(allocations);
    if (allocations != 0)
        state.SkipWithError("300 ranges allocated");
}

void VectorAppends(benchmark::State& state)
{
    for (auto _ : state) {
        // Both vectors start empty, so their repeated growth is part of this figure.
        std::vector<int32_t> counts;
        std::vector<uint64_t> offsets;
        for (uint32_t i = 0; i < kRanges; ++i) {
            counts.push_back(int32_t(6 + i % 5));
            offsets.push_back(uint64_t(i * 12) * 2);
        }
        benchmark::DoNotOptimize(offsets.data());
        benchmark::ClobberMemory();
    }
}

// A mesh of 600 two-triangle pieces in a 30 x 20 grid; the ranges are every other piece.
class RangeScene {
public:
    bool Build()
    {
        const char* vertexText = "#version 130\nin vec2 aPos;\nvoid main() { gl_Position = vec4(aPos, 0.0, 1.0); }\n";
        const char* fragmentText = "#version 130\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n";
        m_program = glCreateProgram();
        for (auto [kind, text] : {std::pair {GLenum(GL_VERTEX_SHADER), vertexText}, {GLenum(GL_FRAGMENT_SHADER), fragmentText}}) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            // An attached shader is only marked here and goes away with the program, so the
            // destructor has no shaders to delete.
            glDeleteShader(shader);
        }
        // Has to precede glLinkProgram, since a binding takes effect at the next link; the vertex
        // array below relies on location 0.
        glBindAttribLocation(m_program, 0, "aPos");
        glLinkProgram(m_program);
        std::vector<float> vertices;
        std::vector<uint16_t> indices;
        for (int piece = 0; piece < 2 * int(kRanges); ++piece) {
            // Column and row of the grid: piece 31 is column 1, row 1. A cell is about 0.067 by
            // 0.1 and a piece 0.06 by 0.09, so neighbours do not overlap.
            const float x0 = -1.0f + 2.0f * float(piece % 30) / 30.0f;
            const float y0 = -1.0f + 2.0f * float(piece / 30) / 20.0f;
            vertices.insert(vertices.end(), {x0, y0, x0 + 0.06f, y0, x0, y0 + 0.09f, x0 + 0.06f, y0 + 0.09f});
            // 600 pieces of four vertices are 2,400, well inside the 16-bit index range.
            const auto base = uint16_t(piece * 4);
            indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                           uint16_t(base + 1), uint16_t(base + 3)});
        }
        glGenTextures(1, &m_colour);
        glBindTexture(GL_TEXTURE_2D, m_colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The texture has level 0 alone. The default minifying filter expects mipmaps, and without
        // this limit the texture would count as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glGenFramebuffers(1, &m_frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colour, 0);
        glGenVertexArrays(1, &m_vertexArray);
        glBindVertexArray(m_vertexArray);
        glGenBuffers(2, m_buffers);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        // The index buffer binding is stored in the vertex array, so the vertex array has to be
        // bound first.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        glViewport(0, 0, 64, 64);
        glUseProgram(m_program);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        // GL keeps an error until it is asked for, so one query at the end covers the calls above.
        return linked == GL_TRUE && glGetError() == GL_NO_ERROR;
    }
    // Everything is unbound first, because a program still in use would only be marked for
    // deletion. The context has to be current, so the scene must go before it.
    ~RangeScene()
    {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteBuffers(2, m_buffers);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteFramebuffers(1, &m_frameBuffer);
        glDeleteTextures(1, &m_colour);
        glDeleteProgram(m_program);
    }

private:
    GLuint m_program = 0;
    GLuint m_colour = 0;
    GLuint m_frameBuffer = 0;
    GLuint m_vertexArray = 0;
    GLuint m_buffers[2] = {};
};

// Runs `body` on a direct llvmpipe context with the range scene bound.
template <typename Body>
void WithRangeScene(benchmark::State& state, Body&& body)
{
    // Declared before the scene, so the context is destroyed after it and the scene's destructor
    // still has one to delete from.
    bench::DirectMainContext direct;
    if (!direct.Ok()) {
        state.SkipWithError(direct.Failure());
        return;
    }
    RangeScene scene;
    if (!scene.Build()) {
        state.SkipWithError("the scene could not be built");
        return;
    }
    body(*RenderDevice::Get()->MainContext());
}

void OneMultiDraw(benchmark::State& state)
{
    WithRangeScene(state, [&](RenderContext& context) {
        for (auto _ : state) {
            MultiDrawRanges ranges;
            // A piece has 6 indices, so steps of 12 take every other one; the last range ends at
            // 299 * 12 + 6 = 3594 of 3600.
            for (uint32_t i = 0; i < kRanges; ++i)
                ranges.AddRange(6, i * 12, MultiDrawRanges::kUnsignedShort);
            ranges.Draw(context, MultiDrawRanges::kUnsignedShort);
            // Waits until the drawing is done; without it the loop could time little more than
            // queueing the commands.
            glFinish();
        }
    });
}

void SingleDraws(benchmark::State& state)
{
    WithRangeScene(state, [&](RenderContext&) {
        for (auto _ : state) {
            // The offset is in bytes: 12 indices of two bytes are 24, which gives the same ranges
            // as in OneMultiDraw.
            for (uint32_t i = 0; i < kRanges; ++i)
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(size_t(i) * 24));
            glFinish();
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("BatchSubmit8x128", BatchSubmit, StdSortByDepth);
    hvn::bench::RegisterPair("AddRange300", AddRanges, VectorAppends);
    hvn::bench::RegisterPair("MultiDraw300Ranges", OneMultiDraw, SingleDraws);
    return hvn::bench::RunPairs(argc, argv);
}
