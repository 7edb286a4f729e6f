// A cascade pass on llvmpipe: triangles filed in its buckets are drawn into cascade 3's tile of
// a 512-texel sun atlas; the depth GL holds afterwards must equal an independent rasteriser's,
// with the tile's border texels keeping what the atlas held before.

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Side of the square atlas in texels. It is also the row stride of the depth arrays, so texel (x,
// y) sits at y * 512 + x.
constexpr int32_t kAtlas = 512;
// The identity reads the same by rows and by columns, so it suits both matrix storage orders.
constexpr std::array<float, 16> kShadowCascadeGlIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// While an instance lives, LeakSanitizer does not report allocations made on this thread. Without
// AddressSanitizer the struct is empty and has no effect.
struct ShadowCascadeGlLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    ShadowCascadeGlLeakCheckPause() { __lsan_disable(); }
    ~ShadowCascadeGlLeakCheckPause() { __lsan_enable(); }
#endif
};

// One line of the reference list: the bucket the triangle is filed in, then three x, y, z corners
// already in clip space.
struct Triangle {
    uint32_t bucket = 0;
    std::array<float, 9> clip {};
};

// Reads a bucket number and nine floats from each line. A missing file gives an empty vector and a
// blank line still adds a zeroed triangle, so the caller checks the count.
std::vector<Triangle> ReadTriangles()
{
    std::vector<Triangle> triangles;
    std::ifstream in(std::string(KILN_SHADOW_CASCADE_REFERENCE) + "/triangles.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Triangle t;
        fields >> t.bucket;
        for (float& value : t.clip)
            fields >> value;
        triangles.push_back(t);
    }
    return triangles;
}

// Reads 512 x 512 raw floats in the machine's own byte order. A missing or short file puts the
// stream in a failed state, and the emptied vector then stops the test at its size check instead
// of letting zeros be compared.
std::vector<float> ReadDepth()
{
    std::vector<float> depth(size_t(kAtlas * kAtlas), 0.0f);
    std::ifstream in(std::string(KILN_SHADOW_CASCADE_REFERENCE) + "/depth.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(depth.data()), std::streamsize(depth.size() * sizeof(float)));
    if (!in)
        depth.clear();
    return depth;
}

// The descriptors are static, so the returned pointer stays valid after the call; a second call
// writes the same values again.
const VertexAttributeDesc* TriangleAttributes()
{
    static VertexAttributeDesc descriptors[2];
    descriptors[0].Init("aPos", 2, 0, 0, 0);
    descriptors[1].Init("aColour", 3, 0, 10, 0);
    return descriptors;
}

// Draws one triangle of the shared buffer with the pass's states and the cascade's camera.
class TriangleItem final : public RenderItem {
public:
    // The layout and the pass are held by reference, so both must outlive the item.
    TriangleItem(VertexLayout& layout, uint32_t index, const ShadowCascadePass& pass)
        : m_layout(layout), m_index(index), m_pass(pass)
    {
        flags = 1;
    }
    // The destructor is private, so an item has to come from new and ends its life here.
    void Release() override { delete this; }
    // The view's own camera is ignored. The matrix is read from the pass at draw time, so it is
    // the one the pass holds by then and not a copy from when the item was filed.
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        RenderContext& context = *RenderDevice::Get()->MainContext();
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kShadowCascadeGlIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), m_pass.ViewBlock().viewProjection.m, true);
        // The incoming state is const, so the layout and program go into a copy that keeps the
        // pass's other states.
        DrawState own;
        own.CopyFrom(drawState);
        own.SetVertexLayout(&m_layout);
        own.MutablePipelineState().program = &program;
        context.ApplyDrawState(own);
        // Triangles lie back to back in the buffer with three vertices apiece, so index 2 draws
        // vertices 6 to 8.
        context.DrawArrays(GL_TRIANGLES, int32_t(m_index * 3), 3);
        own.Release();
    }

private:
    ~TriangleItem() override = default;

    VertexLayout& m_layout;
    uint32_t m_index;
    const ShadowCascadePass& m_pass;
};

class TriangleDrawable final : public Drawable {
public:
    TriangleDrawable(VertexLayout& layout, const std::vector<Triangle>& triangles, const ShadowCascadePass& pass)
        : m_layout(layout), m_triangles(triangles), m_pass(pass)
    {
    }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        // The index doubles as the sort key, and the pass id is the one named by the test's pass
        // descriptor.
        for (size_t i = 0; i < m_triangles.size(); ++i)
            lists.Add(i, RenderItemPtr(new TriangleItem(m_layout, uint32_t(i), m_pass)), this, m_triangles[i].bucket,
                      ShadowCascadePass::kPassId);
    }

private:
    VertexLayout& m_layout;
    const std::vector<Triangle>& m_triangles;
    const ShadowCascadePass& m_pass;
};

class ShadowCascadeGlTest : public test::RecordedContextFixture {
protected:
    void SetUp() override
    {
        // Mesa reads these variables when it loads its driver, so they have to be set before the
        // base fixture brings up the context. The last argument 1 overrides values already in the
        // environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        RecordedContextFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the steps below would still run.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void TearDown() override
    {
        // Undone in the reverse order of SetUp, ahead of the base fixture's own teardown.
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RecordedContextFixture::TearDown();
    }
};

TEST_F(ShadowCascadeGlTest, TileThreeHoldsTheRasterisedDepthAndItsBorderKeepsTheOldValue)
{
    const std::vector<Triangle> triangles = ReadTriangles();
    const std::vector<float> expected = ReadDepth();
    ASSERT_EQ(triangles.size(), 3u);
    ASSERT_EQ(expected.size(), size_t(kAtlas * kAtlas));

    std::vector<float> vertices;
    for (const Triangle& t : triangles) {
        // Vertices are interleaved as three position floats and four colour floats, 28 bytes in
        // all; three triangles make 63 floats.
        for (int v = 0; v < 3; ++v) {
            vertices.insert(vertices.end(), {t.clip[size_t(3 * v)], t.clip[size_t(3 * v + 1)], t.clip[size_t(3 * v + 2)]});
            vertices.insert(vertices.end(), {1.0f, 1.0f, 1.0f, 1.0f});
        }
    }
    VertexAttributeSet format;
    format.Assign(TriangleAttributes(), 2);
    GpuBuffer vertexBuffer;
    ASSERT_TRUE(vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * sizeof(float)), vertices.data()));
    VertexLayout layout;
    layout.Init();
    layout.Assign(&format, &vertexBuffer);

    RenderTargetSet targets("ShadowTest");
    DeviceCapabilities caps = device->Caps();
    ShadowMapAtlas atlas(&targets, caps, nullptr);
    SunlightShadowSettings settings;
    // A 512-texel atlas takes two 256-texel tiles a side; cascade 3 has the one from (256, 256) to
    // (511, 511).
    settings.cascadeSize = 256;
    ASSERT_TRUE(atlas.ApplySettings(settings));
    ASSERT_TRUE(atlas.Target() && atlas.Target()->GetDepthTexture());
    ShadowCascadePass& pass = atlas.CascadePass(3);
    // The fitted box is the clip cube seen through the identity: the cascade camera is the identity.
    pass.Fitted().lightView = Matrix44 {};
    // The box is 2 wide and high, which gives a scale of 2 / 2 = 1 and no offset; its depth range
    // 0 to 1 gives 1 / 1 = 1.
    pass.Fitted().lightBoxMin = {-1.0f, -1.0f, 0.0f, 1.0f};
    pass.Fitted().lightBoxMax = {1.0f, 1.0f, 1.0f, 1.0f};
    pass.needsRender = true;

    const PassDescriptor descriptors[] = {{ShadowCascadePass::kPassId, 8, 0}};
    SceneRenderer renderer(nullptr, nullptr, descriptors, 4, 0);
    TriangleDrawable drawable(layout, triangles, pass);
    renderer.AddSubmitter(&drawable);
    RenderView view;
    view.target = atlas.Target();
    // The view must clear nothing, or the 0.25 laid down below would be gone before the border is
    // checked.
    view.clearFlags = 0;
    view.AddPass(&pass);

    // No stored depth is -1, so a read-back that wrote nothing shows up as mismatches.
    std::vector<float> depth(size_t(kAtlas * kAtlas), -1.0f);
    {
        [[maybe_unused]] ShadowCascadeGlLeakCheckPause pause;
        ASSERT_TRUE(main->BeginFrame());
        // 0.25 differs from both ends of the depth range, so texels the pass left alone can be
        // told from cleared ones.
        main->ClearDepthStencil(atlas.Target().Get(), 0, RenderView::kClearDepth, 0.25f);
        renderer.RenderView(nullptr, view, nullptr, view.effects, 0);
        main->EndFrame({});
        main->FlushFrames();
        FrameBuffer* frameBuffer = atlas.Target().Get();
        ASSERT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->Name());
                // A row is 512 * 4 = 2048 bytes, a multiple of the alignment, so GL adds no
                // padding between rows.
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                glReadPixels(0, 0, kAtlas, kAtlas, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
            },
            false));
    }
    // The projection stayed the identity (a zero translation needs no snapping).
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(pass.ViewBlock().viewProjection.m[i], kShadowCascadeGlIdentity[size_t(i)]) << i;

    // Sixteen-bit depth: one step is 1 / 65535.
    const float tolerance = 2.0f / 65535.0f;
    int mismatches = 0;
    for (int y = 0; y < kAtlas; ++y) {
        for (int x = 0; x < kAtlas; ++x) {
            const size_t i = size_t(y * kAtlas + x);
            // The counter goes up for each texel out of tolerance, but just the first ten are
            // printed.
            if (std::fabs(depth[i] - expected[i]) > tolerance && mismatches++ < 10)
                ADD_FAILURE() << "texel " << x << "," << y << ": " << depth[i] << " expected " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The one-texel border of the tile and the other tiles were not touched.
    EXPECT_NEAR(depth[size_t(256 * kAtlas + 300)], 0.25f, tolerance);
    // Column 511 is the tile's right edge, as row 256 in the check above is its bottom edge.
    EXPECT_NEAR(depth[size_t(300 * kAtlas + 511)], 0.25f, tolerance);
    // This texel lies in the tile at the atlas origin, which belongs to another cascade.
    EXPECT_NEAR(depth[size_t(100 * kAtlas + 100)], 0.25f, tolerance);
}

}
}
