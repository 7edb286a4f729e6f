// A point light's cube-face pass on llvmpipe: a caster square filed in the pass's bucket is drawn
// into the face's square of the point-light atlas, the rest of the square cleared to the far
// depth; while nothing moves the pass declines and the atlas keeps whatever it holds (here a
// marker depth written over it), and once the caster moves the face is drawn again where the
// caster now stands.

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
#include "renderer/passes/RendererPasses.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/PointLightShadowAtlas.h"
#include "renderer/shadows/PointLightShadowFacePass.h"
#include "renderer/shadows/PointLightShadows.h"
#include "shaders/AtlasGrid.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

constexpr uint32_t kPointFaceIndex = 4;
constexpr float kPointFaceRange = 1000.0f;
// The caster: a square 200 units wide, 300 units out along the face's axis (+z).
constexpr float kPointFaceCasterHalf = 100.0f;
constexpr float kPointFaceCasterDistance = 300.0f;
constexpr float kPointFaceMarker = 0.25f;

struct PointFaceLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    PointFaceLeakCheckPause() { __lsan_disable(); }
    ~PointFaceLeakCheckPause() { __lsan_enable(); }
#endif
};

const VertexAttributeDesc* PointFaceAttributes()
{
    static VertexAttributeDesc descriptors[2];
    descriptors[0].Init("aPos", 2, 0, 0, 0);
    descriptors[1].Init("aColour", 3, 0, 10, 0);
    return descriptors;
}

// The caster square, drawn with the face's fitted camera and moved by its world matrix; a
// shadow caster (flag bit 0) whose box the pass looks at.
class PointFaceCasterItem final : public RenderItem {
public:
    PointFaceCasterItem(VertexLayout& layout, const PointLightShadowFacePass& pass, const std::array<float, 16>& world)
        : m_layout(layout), m_pass(pass), m_world(world)
    {
        flags = 1;
        occlusionBounds.centre = {world[12], world[13], kPointFaceCasterDistance, 1.0f};
        occlusionBounds.halfExtents = {kPointFaceCasterHalf, kPointFaceCasterHalf, 1.0f, 0.0f};
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        RenderContext& context = *RenderDevice::Get()->MainContext();
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(0);
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), m_world.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), m_pass.Camera().viewProjection.m, true);
        DrawState own;
        own.CopyFrom(drawState);
        own.SetVertexLayout(&m_layout);
        own.MutablePipelineState().program = &program;
        context.ApplyDrawState(own);
        context.DrawArrays(GL_TRIANGLES, 0, 6);
        own.Release();
    }

private:
    ~PointFaceCasterItem() override = default;

    VertexLayout& m_layout;
    const PointLightShadowFacePass& m_pass;
    std::array<float, 16> m_world;
};

class PointFaceCaster final : public Drawable {
public:
    PointFaceCaster(VertexLayout& layout, const PointLightShadowFacePass& pass) : m_layout(layout), m_pass(pass) {}
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView&, const ShaderEffectSet&) override
    {
        std::array<float, 16> world {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        world[12] = offsetX;
        lists.Add(0, RenderItemPtr(new PointFaceCasterItem(m_layout, m_pass, world)), this, 0,
                  PointLightShadowFacePass::kPassId);
    }

    float offsetX = 0.0f;

private:
    VertexLayout& m_layout;
    const PointLightShadowFacePass& m_pass;
};

class PointLightFaceGlTest : public test::RecordedContextFixture {
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        RecordedContextFixture::SetUp();
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
    }

    void TearDown() override
    {
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        RecordedContextFixture::TearDown();
    }
};

// Where a world point lands in the face's square, in texels of the atlas, through the camera
// the pass drew with.
std::array<float, 2> PointFaceTexel(const CameraMatrices& camera, const ViewportRect& tile, float x, float y, float z)
{
    const float* m = camera.viewProjection.m;
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    return {float(tile.x) + (cx / cw * 0.5f + 0.5f) * float(tile.width),
            float(tile.y) + (cy / cw * 0.5f + 0.5f) * float(tile.height)};
}

TEST_F(PointLightFaceGlTest, DrawsOnceSkipsWhileNothingMovesAndRedrawsWhereTheCasterMoved)
{
    // Two vertices short of a square's six: two triangles of the square at the caster's distance.
    const float h = kPointFaceCasterHalf;
    const float d = kPointFaceCasterDistance;
    const std::array<std::array<float, 3>, 6> corners {{
        {-h, -h, d}, {h, -h, d}, {h, h, d}, {-h, -h, d}, {h, h, d}, {-h, h, d},
    }};
    std::vector<float> vertices;
    for (const std::array<float, 3>& corner : corners) {
        vertices.insert(vertices.end(), corner.begin(), corner.end());
        vertices.insert(vertices.end(), {1.0f, 1.0f, 1.0f, 1.0f});
    }
    VertexAttributeSet format;
    format.Assign(PointFaceAttributes(), 2);
    GpuBuffer vertexBuffer;
    ASSERT_TRUE(vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * sizeof(float)), vertices.data()));
    VertexLayout layout;
    layout.Init();
    layout.Assign(&format, &vertexBuffer);

    RenderTargetSet targets("PointFaceTest");
    PointLightShadowAtlas atlas(&targets, device->Caps());
    ASSERT_TRUE(atlas.ApplyLevel(0));
    ASSERT_TRUE(atlas.Target() && atlas.Target()->GetDepthTexture());
    const uint32_t side = uint32_t(atlas.Grid()->TextureSize());
    const uint32_t cellSize = atlas.Grid()->Descriptor().cellSize;
    PointLightShadow* light = AllocatePointLightShadow(atlas);
    ASSERT_NE(light, nullptr);
    light->currentLevel = 0;
    const ViewportRect tile = PointLightShadows::FaceRectangles(*light, 0, cellSize)[kPointFaceIndex];
    ASSERT_GT(tile.width, 64);

    const CameraMatrices faceCamera = PointLightShadows::FaceCamera(kPointFaceIndex, {0, 0, 0}, kPointFaceRange);
    PointLightFaceView face;
    face.view = faceCamera.view;
    face.nearDepth = 0.1f;
    face.farDepth = kPointFaceRange;
    std::copy(std::begin(faceCamera.viewProjection.m), std::end(faceCamera.viewProjection.m), face.transform.begin());
    face.tile = tile;
    face.target = atlas.Target();
    PointLightShadowFacePass& pass = *light->facePasses[kPointFaceIndex];
    pass.SetFaceView(&face);

    const PassDescriptor descriptors[] = {{PointLightShadowFacePass::kPassId, 8, 0}};
    SceneRenderer renderer(nullptr, nullptr, descriptors, 4, 0);
    PointFaceCaster caster(layout, pass);
    renderer.AddSubmitter(&caster);
    RenderView view;
    view.target = atlas.Target();
    view.clearFlags = 0;
    view.AddPass(&pass);

    // Runs the face view over an atlas holding the marker depth everywhere (when `mark`), and
    // reads the atlas back (rows bottom-up).
    auto run = [&](bool mark) {
        // The marker: every texel of the atlas, the face's square included.
        std::vector<float> depth(size_t(side) * side, -1.0f);
        [[maybe_unused]] PointFaceLeakCheckPause pause;
        EXPECT_TRUE(main->BeginFrame());
        if (mark) {
            // Through the views' own clear, which turns depth writes on whatever the last draw
            // left.
            ViewClearRequest clear;
            clear.frameBuffer = atlas.Target().Get();
            clear.flags = RenderView::kClearDepth;
            clear.depth = kPointFaceMarker;
            const ViewportRect whole {0, 0, int32_t(side), int32_t(side), 0.0f, 1.0f};
            ClearViewTarget(*main, clear, std::span<const ViewportRect>(&whole, 1));
        }
        renderer.RenderView(nullptr, view, nullptr, view.effects, 0);
        main->EndFrame({});
        main->FlushFrames();
        FrameBuffer* frameBuffer = atlas.Target().Get();
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                // Through the read binding alone, put back after: the context keeps its own idea
                // of what is bound, and the next frame's clears would go elsewhere.
                GLint previous = 0;
                glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer->Name());
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                glReadPixels(0, 0, GLsizei(side), GLsizei(side), GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
                glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
            },
            false));
        return depth;
    };
    auto at = [&](const std::vector<float>& depth, float x, float y) {
        return depth[size_t(int32_t(y)) * side + size_t(int32_t(x))];
    };
    // Counts texels of the face's square by what they hold: the caster's square (well inside
    // its projected edges) must be nearer than the far depth, the square outside it (well
    // outside the edges) exactly the far depth; the atlas beyond the square keeps the marker.
    struct Judged {
        int covered = 0;
        int coveredNear = 0;
        int open = 0;
        int openFar = 0;
        int outsideMarked = 0;
    };
    auto judge = [&](const std::vector<float>& depth, float offsetX) {
        const std::array<float, 2> lo = PointFaceTexel(pass.Camera(), tile, offsetX - h, -h, d);
        const std::array<float, 2> hi = PointFaceTexel(pass.Camera(), tile, offsetX + h, h, d);
        const float minX = std::min(lo[0], hi[0]);
        const float maxX = std::max(lo[0], hi[0]);
        const float minY = std::min(lo[1], hi[1]);
        const float maxY = std::max(lo[1], hi[1]);
        Judged j;
        for (int32_t y = tile.y; y < tile.y + tile.height; ++y) {
            for (int32_t x = tile.x; x < tile.x + tile.width; ++x) {
                const float cx = float(x) + 0.5f;
                const float cy = float(y) + 0.5f;
                const float value = at(depth, float(x), float(y));
                if (cx > minX + 2 && cx < maxX - 2 && cy > minY + 2 && cy < maxY - 2) {
                    ++j.covered;
                    j.coveredNear += value < 0.99f ? 1 : 0;
                } else if (cx < minX - 2 || cx > maxX + 2 || cy < minY - 2 || cy > maxY + 2) {
                    ++j.open;
                    j.openFar += value == 1.0f ? 1 : 0;
                }
            }
        }
        // Texels of other squares: one beside the face's square on each side where there is room.
        const std::array<std::array<int32_t, 2>, 2> probes {{
            {tile.x + tile.width + 2, tile.y + 3}, {tile.x > 2 ? tile.x - 2 : tile.x + tile.width + 5, tile.y + 5},
        }};
        for (const std::array<int32_t, 2>& p : probes) {
            if (p[0] < int32_t(side) && p[1] < int32_t(side))
                j.outsideMarked += std::fabs(at(depth, float(p[0]), float(p[1])) - kPointFaceMarker) < 1e-3f ? 1 : 0;
        }
        return j;
    };

    // 1. The first view draws the face.
    std::vector<float> depth = run(true);
    EXPECT_NEAR(pass.LastFit().nearDepth, d - 1.0f, 1e-3f) << "the near plane moves out to the caster";
    Judged first = judge(depth, 0.0f);
    ASSERT_GT(first.covered, 1000);
    ASSERT_GT(first.open, 1000);
    EXPECT_EQ(first.coveredNear, first.covered);
    EXPECT_EQ(first.openFar, first.open);
    EXPECT_EQ(first.outsideMarked, 2) << "the face's draw reached beyond its square";

    // 2. Nothing moved: the pass declines and the marker written over the atlas stays, the face's
    // square included.
    depth = run(true);
    int unchanged = 0;
    for (int32_t y = tile.y; y < tile.y + tile.height; ++y)
        for (int32_t x = tile.x; x < tile.x + tile.width; ++x)
            unchanged += std::fabs(at(depth, float(x), float(y)) - kPointFaceMarker) < 1e-3f ? 1 : 0;
    EXPECT_EQ(unchanged, tile.width * tile.height) << "a face whose casters did not move was drawn again";

    // 3. The caster moves 150 units along x: the face is drawn again, with the caster where it
    // now stands.
    caster.offsetX = 150.0f;
    depth = run(true);
    Judged moved = judge(depth, 150.0f);
    ASSERT_GT(moved.covered, 1000);
    EXPECT_EQ(moved.coveredNear, moved.covered);
    EXPECT_EQ(moved.openFar, moved.open);
    // Where the square's centre was, and is no more, the far depth again.
    const std::array<float, 2> oldCentre = PointFaceTexel(pass.Camera(), tile, -h * 0.5f, 0.0f, d);
    EXPECT_EQ(at(depth, oldCentre[0], oldCentre[1]), 1.0f);
}

} // namespace
} // namespace hvn
