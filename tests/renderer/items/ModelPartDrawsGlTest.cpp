/*
 * Draws a three-quad mesh through DrawLod and checks the result by the pixels read back, the
 * context's draw call counter and the sample counts of GPU queries. The fixture uploads the mesh
 * and sets up the program; Prepare points a new DrawState at them, and Image clears, runs a draw
 * callback and returns the pixels, so a case can compare two ways of drawing the same thing. The
 * point light case draws nothing and inspects the texture binding added to the pipeline instead.
 * GL objects are made after the base SetUp and released before the base TearDown, while the
 * context exists.
 */
#include "renderer/items/ModelPartDraws.h"

#include "gl/GpuTexture.h"
#include "renderer/items/PartDrawInputs.h"
#include "scene/PointLightGrid.h"

#include "gl/DrawState.h"
#include "gl/GpuQuery.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// The quads cover the whole image, so a complete draw touches 16 * 16 = 256 pixels, the number the
// coverage and sample checks expect.
constexpr int32_t kSize = 16;
constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Three quads side by side, one colour each: groups 10, 20 and 30, six indices apiece.
std::vector<float> QuadVertices()
{
    std::vector<float> vertices;
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int quad = 0; quad < 3; ++quad) {
        // The quads span -1 to -1/3, -1/3 to 1/3 and 1/3 to 1, so they fill the width without
        // overlapping.
        const float x0 = -1.0f + 2.0f * float(quad) / 3.0f;
        const float x1 = x0 + 2.0f / 3.0f;
        // Corners run lower left, lower right, upper left, upper right; the index pattern in SetUp
        // depends on this order.
        for (const auto& corner : {std::array {x0, -1.0f}, {x1, -1.0f}, {x0, 1.0f}, {x1, 1.0f}}) {
            vertices.insert(vertices.end(), {corner[0], corner[1], 0.0f});
            // Three position floats and four colour floats make 28 bytes a vertex, 336 for the
            // twelve.
            vertices.insert(vertices.end(), {colours[quad][0], colours[quad][1], colours[quad][2], 1.0f});
        }
    }
    return vertices;
}

// The end is exclusive: {6, 12} means the six indices 6 to 11. Only level 0 gets a range.
DrawRange Group(int32_t id, uint32_t first, uint32_t end)
{
    DrawRange range;
    range.materialId = id;
    range.indexRanges[0] = {first, end};
    return range;
}

class ModelPartDrawsGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        MainContextFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so without this check
        // the GL calls below would run with no context.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        // Static storage keeps the descriptors alive after SetUp returns, for as long as `format`
        // may refer to them.
        static VertexAttributeDesc descriptors[2];
        descriptors[0].Init("aPos", 2, 0, 0, 0);
        descriptors[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(descriptors, 2);
        const std::vector<float> vertices = QuadVertices();
        std::vector<uint16_t> indices;
        for (uint16_t quad = 0; quad < 3; ++quad) {
            // Four vertices a quad: quad 1 starts at vertex 4 and gives 4, 5, 6, 6, 5, 7, stored
            // at index positions 6 to 11, the range of group 20.
            const uint16_t base = uint16_t(quad * 4);
            indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                           uint16_t(base + 1), uint16_t(base + 3)});
        }
        ASSERT_TRUE(vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * 4), vertices.data()));
        // One level only, which is what makes the request for level 4 in the query test fall back
        // to level 0.
        geometry.indexListCount = 1;
        ASSERT_TRUE(geometry.indexBuffers[0].Create(uint32_t(indices.size() * 2), indices.data(), GL_UNSIGNED_SHORT));
        geometry.layouts[0].Init();
        geometry.layouts[0].Assign(&format, &vertexBuffer);
        geometry.layouts[0].indexBuffer = &geometry.indexBuffers[0];
        // With both matrices set to identity, the vertex positions are already clip coordinates
        // and the quads land on known pixels.
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kIdentity.data(), true);
    }

    void TearDown() override
    {
        // The buffers and programs own GL names, so they go while the context is still there; the
        // base class takes it down last.
        geometry.ReleaseUploads();
        vertexBuffer.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        // Pairs with the disable in SetUp; leak tracking stays off until the two calls balance.
        __lsan_enable();
#endif
    }

    void Prepare(DrawState& state)
    {
        // The state ends up with pointers into the fixture and the two shared instances, so it
        // must be released before TearDown destroys them.
        PredefinedStates& library = *PredefinedStates::Instance();
        state.SetVertexLayout(&geometry.layouts[0]);
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.program = &PrimitiveProgramSet::Instance()->Program(0);
        pipeline.blend = &library.blendStates[0].state;
        pipeline.depthStencil = &library.depthStencilStates[6].state;
        pipeline.raster = &library.rasterStates[3].state;
    }

    // Clears to black, runs `draw` and reads the 16 x 16 image.
    std::vector<uint8_t> Image(const std::function<void(DrawState&)>& draw)
    {
        // A new state for each image keeps one draw's bindings from leaking into the next, so two
        // images differ only by what their callbacks do.
        DrawState state;
        Prepare(state);
        context->Clear(0.0f, 0.0f, 0.0f, 1.0f);
        draw(state);
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4, 0);
        // Reading back waits for the draw to finish. A row is 64 bytes, so GL's default four-byte
        // row alignment adds no padding to the 1024 byte buffer.
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        state.Release();
        return pixels;
    }

    // Counts the pixels bright in one channel, 0 to 2 for red, green and blue. The quads use pure
    // colours, so a lit pixel counts in one channel alone.
    static size_t CountColour(const std::vector<uint8_t>& pixels, size_t channel)
    {
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            count += pixels[i + channel] > 200 ? 1 : 0;
        return count;
    }

    // The layout inside `geometry` points to `format` and `vertexBuffer`; declared first, they are
    // destroyed after it.
    VertexAttributeSet format;
    GpuBuffer vertexBuffer;
    MeshGeometry geometry;
};

TEST_F(ModelPartDrawsGlTest, AHiddenMiddleGroupDrawsTheTwoOuterRangesInOneCall)
{
    const std::vector<DrawRange> records {Group(10, 0, 6), Group(20, 6, 12), Group(30, 12, 18)};
    const std::vector<HiddenGroup> hideMiddle {{20, 1, 0}};
    const std::vector<uint8_t> whole = Image([&](DrawState& state) {
        DrawLod(*context, state, geometry, 0, records, std::nullopt, 0, {});
    });
    // Read after the full image is drawn, so only the filtered draw below adds to the difference.
    const uint64_t before = context->Statistics().drawCalls;
    const std::vector<uint8_t> hidden = Image([&](DrawState& state) {
        DrawLod(*context, state, geometry, 0, records, std::span<const HiddenGroup>(hideMiddle), 0, {});
    });
    // The remaining ranges, 0 to 6 and 12 to 18, do not touch, yet the counter may rise by one
    // only: they must go out as a single call.
    EXPECT_EQ(context->Statistics().drawCalls, before + 1);
    const std::vector<uint8_t> twoRanges = Image([&](DrawState& state) {
        context->ApplyDrawState(state);
        // The reference image is drawn by hand with one call per range. The third argument is a
        // first index and not a byte offset: 12 is where group 30 starts.
        context->DrawIndexed(GL_TRIANGLES, 6, 0, GL_UNSIGNED_SHORT);
        context->DrawIndexed(GL_TRIANGLES, 6, 12, GL_UNSIGNED_SHORT);
    });
    EXPECT_GT(CountColour(whole, 1), 0u);
    EXPECT_EQ(CountColour(hidden, 1), 0u);
    EXPECT_GT(CountColour(hidden, 0), 0u);
    EXPECT_GT(CountColour(hidden, 2), 0u);
    EXPECT_TRUE(hidden == twoRanges);

    // Every group hidden: no draw at all.
    const std::vector<HiddenGroup> hideAll {{10, 1, 0}, {20, 1, 0}, {30, 1, 0}};
    const uint64_t beforeNone = context->Statistics().drawCalls;
    const std::vector<uint8_t> none = Image([&](DrawState& state) {
        DrawLod(*context, state, geometry, 0, records, std::span<const HiddenGroup>(hideAll), 0, {});
    });
    EXPECT_EQ(context->Statistics().drawCalls, beforeNone);
    // No channel is lit, so the image is still the black of the clear.
    EXPECT_EQ(CountColour(none, 0) + CountColour(none, 1) + CountColour(none, 2), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ModelPartDrawsGlTest, QueryChunksDrawTheWholeLevelBetweenTheirQueries)
{
    std::array<SharedPtr<GpuQuery>, 3> queries;
    std::array<GpuQuery*, 3> list {};
    for (size_t i = 0; i < queries.size(); ++i) {
        queries[i] = GpuQuery::CreateShared();
        queries[i]->Create(0, GL_SAMPLES_PASSED);
        // The list passes plain pointers; `queries` owns the objects and must outlive the draws.
        list[i] = queries[i].Get();
    }
    const std::vector<uint8_t> whole = Image([&](DrawState& state) {
        DrawLod(*context, state, geometry, 0, {}, std::nullopt, 0, {});
    });
    const uint64_t before = context->Statistics().drawCalls;
    // Level 4 of a one-level geometry draws level 0.
    const std::vector<uint8_t> chunked = Image([&](DrawState& state) {
        DrawLod(*context, state, geometry, 4, {}, std::nullopt, 0, list);
    });
    // One draw for each query, even though the level could go out in a single call.
    EXPECT_EQ(context->Statistics().drawCalls, before + 3);
    EXPECT_TRUE(chunked == whole);
    // The three channel counts add up to 256, so the comparison above was made on a fully covered
    // image and not on two blank ones.
    EXPECT_EQ(CountColour(whole, 0) + CountColour(whole, 1) + CountColour(whole, 2), size_t(kSize) * kSize);
    // Query names belong to the context, so they are released here, before the fixture takes it
    // down.
    for (auto& query : queries)
        query->ReleaseNames();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ModelPartDrawsGlTest, SamplesPassedByTheQueryChunksAddUpToThoseOfOneDraw)
{
    std::array<SharedPtr<GpuQuery>, 3> chunks;
    std::array<GpuQuery*, 3> chunkList {};
    for (size_t i = 0; i < chunks.size(); ++i) {
        chunks[i] = GpuQuery::CreateShared();
        chunks[i]->Create(0, GL_SAMPLES_PASSED);
        chunkList[i] = chunks[i].Get();
    }
    SharedPtr<GpuQuery> whole = GpuQuery::CreateShared();
    whole->Create(0, GL_SAMPLES_PASSED);
    // A list of one query measures the whole level in a single draw, the figure the chunks have to
    // add up to.
    std::array<GpuQuery*, 1> wholeList {whole.Get()};
    // A query's ring holds four; once every slot was used a read answers the pair ended two
    // before the latest, so four frames of the same draws give a settled count.
    for (int frame = 0; frame < 4; ++frame) {
        (void)Image([&](DrawState& state) { DrawLod(*context, state, geometry, 0, {}, std::nullopt, 0, chunkList); });
        (void)Image([&](DrawState& state) { DrawLod(*context, state, geometry, 0, {}, std::nullopt, 0, wholeList); });
    }
    uint32_t sum = 0;
    for (auto& chunk : chunks) {
        // Before the ring has filled, a read does not yet give the settled count, so the sums
        // below would mean nothing.
        ASSERT_TRUE(chunk->RingFilled());
        const uint32_t samples = chunk->ReadResult();
        // An empty chunk would not disturb the sum, so each is checked on its own.
        EXPECT_GT(samples, 0u);
        sum += samples;
    }
    const uint32_t one = whole->ReadResult();
    EXPECT_EQ(one, uint32_t(kSize) * kSize);
    // Holds only if the chunks cover each pixel once: an index range drawn twice would raise the
    // sum above 256 and a gap would lower it.
    EXPECT_EQ(sum, one);
    for (auto& chunk : chunks)
        chunk->ReleaseNames();
    whole->ReleaseNames();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ModelPartDrawsGlTest, ASquaresPointLightsBindTheirGridAtTheReservedUnit)
{
    PointLightGridRecord list;
    list.texture = GpuTexture::MakeShared2D("light grid");
    list.lightData = {0.0f, 0.5f, 0.25f};
    list.drawLevel = 2;
    PointLightDataEffect scratch;
    DrawState state;
    Prepare(state);
    PipelineState& pipeline = state.MutablePipelineState();
    // The new binding is expected at the end, so the old size is also its index.
    const size_t before = pipeline.textures.Size();
    ShaderEffectSet effects;
    effects.Set(25);
    ApplyPointLightList(scratch, list, 31, pipeline, *pipeline.program, effects);
    ASSERT_EQ(pipeline.textures.Size(), before + 1);
    const TextureBinding& binding = pipeline.textures[before];
    EXPECT_EQ(binding.texture, list.texture.Get());
    EXPECT_EQ(binding.slot, 31);
    // The program has no grid sampler: the binding names no location.
    EXPECT_EQ(binding.location, -1);
    // The scratch effect copied the values but holds no texture between draws.
    EXPECT_EQ(scratch.indexLevel, 2.0f);
    // The integer draw level 2 arrives as the float 2.0 checked above, and the light values arrive
    // unchanged.
    EXPECT_EQ(scratch.lightData, list.lightData);
    EXPECT_EQ(scratch.indexTexture.Get(), nullptr);
    state.Release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace hvn
