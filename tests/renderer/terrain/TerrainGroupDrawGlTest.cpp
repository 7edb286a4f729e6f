// A terrain mesh with hidden tile groups is drawn with one multi-draw over its visible groups, on
// llvmpipe, and the picture equals separate draws of those groups.

#include "renderer/terrain/TerrainRenderItem.h"

#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "models/terrain/TerrainMesh.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// The fixture's pbuffer size.
constexpr int32_t kTerrainGroupDrawGlSize = 16;
// Serves as world and view-projection matrix alike, so GroupVertices can give its positions
// directly in clip space, from -1 to 1.
constexpr std::array<float, 16> kTerrainGroupDrawGlIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Four columns of the target, one colour each: groups 1 to 4, two triangles (six vertices) apiece.
constexpr float kColours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

// Builds 4 groups of 6 vertices with 7 floats each, three for the position and four for the
// colour: 168 floats in group order, so group n begins at vertex 6 * (n - 1).
std::vector<float> GroupVertices()
{
    std::vector<float> vertices;
    for (int group = 0; group < 4; ++group) {
        // A column is 0.5 wide in clip space, a quarter of the range. Group index 2 covers 0.0 to
        // 0.5.
        const float x0 = -1.0f + 0.5f * float(group);
        const float x1 = x0 + 0.5f;
        // Two triangles share the diagonal from (x1, -1) to (x0, 1), and both run
        // counter-clockwise, so face culling would treat them alike.
        for (const auto& corner : {std::array {x0, -1.0f}, {x1, -1.0f}, {x0, 1.0f}, {x0, 1.0f}, {x1, -1.0f}, {x1, 1.0f}}) {
            vertices.insert(vertices.end(), {corner[0], corner[1], 0.0f});
            vertices.insert(vertices.end(), {kColours[group][0], kColours[group][1], kColours[group][2], 1.0f});
        }
    }
    return vertices;
}

class TerrainGroupDrawGlTest : public test::MainContextFixture {
protected:
    // Order matters here: the environment first, then the context from the base class, then
    // whatever needs that context.
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // The driver choice must be in the environment before the base SetUp creates the context.
        // The last argument overwrites a value set by the caller's shell.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone, so without
        // this check the GL calls below would run without a context.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        // Static, so the descriptors outlive SetUp whether or not Assign copies them; the format
        // is used later, while a test draws.
        static VertexAttributeDesc descriptors[2];
        descriptors[0].Init("aPos", 2, 0, 0, 0);
        descriptors[1].Init("aColour", 3, 0, 10, 0);
        format.Assign(descriptors, 2);
        const std::vector<float> vertices = GroupVertices();
        // The size is in bytes: 168 floats * 4 = 672.
        ASSERT_TRUE(vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * 4), vertices.data()));
        layout.Init();
        layout.Assign(&format, &vertexBuffer);
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kTerrainGroupDrawGlIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kTerrainGroupDrawGlIdentity.data(), true);
        mesh = std::make_unique<TerrainMesh>();
        // Four groups of two triangles. This total is what a draw without a group list covers, so
        // it must match the vertex buffer.
        mesh->triangleCount = 8;
        // Groups 1 to 4 in order; group 5 is in the table without triangles.
        for (int32_t id = 1; id <= 5; ++id) {
            TerrainGroupRange& range = mesh->groups.Range(id);
            // Group 3 starts at vertex 12. Group 5 gets 24, one past the last vertex, which is
            // harmless because its triangle count is 0.
            range.firstVertex = 6 * (id - 1);
            range.triangleCount = id == 5 ? 0 : 2;
        }
    }

    // Undoes SetUp backwards: the layout lets go of the buffer before the buffer is released, and
    // the context goes last because the releases before it need it.
    void TearDown() override
    {
        mesh.reset();
        layout.Init();
        vertexBuffer.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        // Pairs with the disable in SetUp; the two calls must stay balanced, since the sanitizer
        // counts them.
        __lsan_enable();
#endif
    }

    // Clears to black, runs `draw` on a state over the group vertices and reads the image.
    std::vector<uint8_t> Image(const std::function<void(DrawState&)>& draw)
    {
        PredefinedStates& library = *PredefinedStates::Instance();
        DrawState state;
        state.SetVertexLayout(&layout);
        PipelineState& pipeline = state.MutablePipelineState();
        pipeline.program = &PrimitiveProgramSet::Instance()->Program(0);
        pipeline.blend = &library.blendStates[0].state;
        pipeline.depthStencil = &library.depthStencilStates[6].state;
        pipeline.raster = &library.rasterStates[3].state;
        // Black is none of the four group colours, so a column that is still black was not drawn.
        context->Clear(0.0f, 0.0f, 0.0f, 1.0f);
        draw(state);
        // 16 * 16 pixels of 4 bytes, 1024 in all. A row is 64 bytes, a multiple of GL's default
        // pack alignment of 4, so glReadPixels adds no padding.
        std::vector<uint8_t> pixels(size_t(kTerrainGroupDrawGlSize) * kTerrainGroupDrawGlSize * 4, 0);
        glReadPixels(0, 0, kTerrainGroupDrawGlSize, kTerrainGroupDrawGlSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        state.Release();
        return pixels;
    }

    // The colour of the middle pixel of column `group` (0 to 3).
    static std::array<uint8_t, 3> Column(const std::vector<uint8_t>& pixels, int group)
    {
        // Columns are 4 pixels wide and the sample sits 2 in, away from the edges. Column 2 gives
        // x = 2 * 16 / 4 + 16 / 8 = 10.
        const size_t x = size_t(group * kTerrainGroupDrawGlSize / 4 + kTerrainGroupDrawGlSize / 8);
        // Row 8 of 16: for x = 10 the offset is (8 * 16 + 10) * 4 = 552.
        const size_t at = (size_t(kTerrainGroupDrawGlSize / 2) * kTerrainGroupDrawGlSize + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }

    VertexAttributeSet format;
    GpuBuffer vertexBuffer;
    VertexLayout layout;
    std::unique_ptr<TerrainMesh> mesh;
};

TEST_F(TerrainGroupDrawGlTest, AHiddenGroupLeavesOneMultiDrawOfTheOthers)
{
    // Group 2 is left out, which splits the visible ranges: vertices 0 to 5 and 12 to 23.
    const uint8_t visible[] = {1, 3, 4};
    const uint32_t before = context->Statistics().drawCalls;
    const std::vector<uint8_t> multi = Image([&](DrawState& state) { DrawTerrainGroups(*context, state, *mesh, visible); });
    // The three ranges must count as one draw call, which tells a multi-draw from a loop of single
    // draws.
    EXPECT_EQ(context->Statistics().drawCalls, before + 1);
    const std::vector<uint8_t> separate = Image([&](DrawState& state) {
        // The plain DrawArrays calls take no state, so it has to be applied before them.
        context->ApplyDrawState(state);
        context->DrawArrays(GL_TRIANGLES, 0, 6);
        context->DrawArrays(GL_TRIANGLES, 12, 6);
        context->DrawArrays(GL_TRIANGLES, 18, 6);
    });
    // Compares every byte of the image, while the column checks below look at one pixel each and
    // would miss damage elsewhere.
    EXPECT_TRUE(multi == separate);
    EXPECT_EQ(Column(multi, 0), (std::array<uint8_t, 3> {255, 0, 0}));
    EXPECT_EQ(Column(multi, 1), (std::array<uint8_t, 3> {0, 0, 0}));
    EXPECT_EQ(Column(multi, 2), (std::array<uint8_t, 3> {0, 0, 255}));
    EXPECT_EQ(Column(multi, 3), (std::array<uint8_t, 3> {255, 255, 255}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TerrainGroupDrawGlTest, NoGroupsDrawsEveryTriangleAndEmptyGroupsDrawNothing)
{
    const uint32_t before = context->Statistics().drawCalls;
    // An empty group list means the whole mesh, not nothing: all 8 triangles in one draw.
    const std::vector<uint8_t> whole = Image([&](DrawState& state) { DrawTerrainGroups(*context, state, *mesh, {}); });
    EXPECT_EQ(context->Statistics().drawCalls, before + 1);
    for (int group = 0; group < 4; ++group) {
        // The colour parts are exactly 0 or 1, so the product is exactly 0 or 255 with no rounding
        // to allow for.
        const std::array<uint8_t, 3> expected {uint8_t(kColours[group][0] * 255), uint8_t(kColours[group][1] * 255),
                                               uint8_t(kColours[group][2] * 255)};
        EXPECT_EQ(Column(whole, group), expected) << group;
    }
    // Only groups without triangles, and an id the table does not hold: no draw at all.
    const uint8_t empty[] = {5, 200};
    // Needs a fresh baseline, because the whole-mesh image above has already raised the counter.
    const uint32_t beforeEmpty = context->Statistics().drawCalls;
    const std::vector<uint8_t> none = Image([&](DrawState& state) { DrawTerrainGroups(*context, state, *mesh, empty); });
    EXPECT_EQ(context->Statistics().drawCalls, beforeEmpty);
    // Image clears before it draws, so black columns mean that nothing of the earlier picture is
    // left and nothing new was added.
    for (int group = 0; group < 4; ++group)
        EXPECT_EQ(Column(none, group), (std::array<uint8_t, 3> {0, 0, 0})) << group;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
} // namespace hvn
