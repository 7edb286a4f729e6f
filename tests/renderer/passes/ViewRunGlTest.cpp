// The view run on llvmpipe: a drawable files quads of the built-in programs into two buckets,
// the scene renderer records the view on the test thread and "Deferred Render" replays it; the
// picture must equal the same quads drawn in key order by plain GL. Then the "ViewTransforms"
// block as GL holds it, against an independent model of it, and its size as the GLSL front end
// lays it out.

#include "support/ReferenceImage.h"

#include "PassTestSupport.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/items/ViewTransforms.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderSnippets.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using test::RgbaImage;

// Both the renderer's target and the plain GL texture are squares of this size, so the two
// pictures can be compared pixel for pixel.
constexpr int32_t kViewRunGlSize = test::kReferenceImageSize;

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer ignores what the current thread allocates between the disable and the enable,
    // so an object of this type covers the scope it lives in. Without AddressSanitizer the struct
    // is empty, which is why its instances are marked maybe_unused.
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// Both paths clear to this colour. Translucent quads mix with it, so a different start would show
// in the compared pictures.
constexpr std::array<float, 4> kBackground {0.1f, 0.1f, 0.15f, 1.0f};
constexpr std::array<float, 16> kViewRunGlIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr uint32_t kVerticesPerQuad = 6;
// Three position floats and four colour floats, so one vertex takes 28 bytes.
constexpr uint32_t kFloatsPerVertex = 7;

// One quad in world units (the camera below sees x and y from -2 to 2 around (0.5, 0)), with its
// colour; translucent, so the order of overlapping quads shows in the picture.
struct Quad {
    float x0, y0, x1, y1;
    std::array<float, 4> colour;
};

// What the test drawable files: pass row, bucket, key, built-in program (0: vertex colour, 1:
// vertex colour times "uColour"), the quad and the tint.
struct Filing {
    // Also the bit that admits the filing in a pass mask: pass 2 is bit value 4, pass 9 is 512.
    uint32_t pass;
    uint32_t bucket;
    RenderSortKey key;
    // Index handed to PrimitiveProgramSet::Program when the item draws.
    int32_t program;
    Quad quad;
    // Read by the item for program 1 alone. The reference shader multiplies by it for every
    // filing, so filings of program 0 must carry white to leave their colour unchanged.
    std::array<float, 4> tint;
};

constexpr std::array<float, 4> kWhite {1.0f, 1.0f, 1.0f, 1.0f};

// Filed out of key order on purpose. Pass 2 draws its buckets 0 (mode 0) then 3 (mode 1);
// pass 9 draws its bucket 0.
const Filing kFilings[] = {
    {2, 0, 30, 0, {-1.2f, -1.5f, 0.9f, 0.6f, {0.9f, 0.1f, 0.1f, 0.6f}}, kWhite},
    {2, 3, 7, 1, {0.0f, 0.0f, 2.2f, 1.8f, {1.0f, 1.0f, 1.0f, 0.7f}}, {0.2f, 0.5f, 1.0f, 1.0f}},
    {2, 0, 10, 0, {-0.5f, -1.0f, 1.5f, 1.0f, {0.1f, 0.9f, 0.2f, 0.6f}}, kWhite},
    {9, 0, 1, 0, {-1.4f, 0.2f, 0.4f, 1.9f, {0.9f, 0.8f, 0.1f, 0.5f}}, kWhite},
    {2, 3, 2, 1, {1.0f, -1.8f, 2.4f, 0.4f, {1.0f, 1.0f, 1.0f, 0.8f}}, {1.0f, 0.4f, 0.8f, 1.0f}},
    {2, 0, 20, 0, {0.2f, -0.4f, 2.0f, 1.2f, {0.1f, 0.2f, 0.9f, 0.6f}}, kWhite},
};
constexpr size_t kQuadCount = std::size(kFilings);

// Writes the quads in the order of kFilings, not in drawing order, so filing i owns vertices 6i to
// 6i + 5. Both paths rely on that to find a quad by its index. Six filings give 6 * 6 * 7 = 252
// floats.
std::vector<float> ViewRunGlQuadVertices()
{
    std::vector<float> vertices;
    for (const Filing& filing : kFilings) {
        const Quad& q = filing.quad;
        // Two triangles that share the diagonal from (x1, y0) to (x0, y1), both wound the same
        // way.
        const float corners[6][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x0, q.y1}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        for (const auto& corner : corners) {
            vertices.insert(vertices.end(), {corner[0], corner[1], 0.0f});
            vertices.insert(vertices.end(), q.colour.begin(), q.colour.end());
        }
    }
    return vertices;
}

// An orthographic camera 4 units square, shifted by half a unit and turned by a small angle about
// z, so that the matrices are not trivial.
CameraDescription TestCamera()
{
    // The quaternion holds the sine and cosine of 5 degrees, which makes a turn of 10 degrees. The
    // quads lie at z = 0, ten units from the camera and so between the near plane at 1 and the far
    // plane at 100.
    CameraDescription camera;
    camera.orthographic = 1;
    camera.left = -2.0f;
    camera.right = 2.0f;
    camera.bottom = -2.0f;
    camera.top = 2.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 100.0f;
    camera.orientation = {0.0f, 0.0f, 0.0871557f, 0.9961947f};
    camera.position = {0.5f, 0.0f, -10.0f};
    return camera;
}

// ---------------------------------------------------------------------------------------------
// The reference: plain GL, no class of the device layer or the renderer.

GLuint CompileRaw(GLenum kind, const char* text)
{
    // The length argument is null, so GL reads the text up to its terminating zero. The caller
    // owns the returned shader name.
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The tint is applied in the vertex stage. It is constant over a quad, so one program can stand
// for both built-in programs: white gives the plain vertex colour, another tint gives the product.
constexpr const char* kRawVertex = "#version 150\nin vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                                   "uniform mat4 uWorld;\nuniform mat4 uViewProj;\nuniform vec4 uTint;\n"
                                   "void main() { gl_Position = uViewProj * (uWorld * vec4(aPos, 1.0));"
                                   " vColour = aColour * uTint; }\n";
constexpr const char* kRawFragment =
    "#version 150\nin vec4 vColour;\nout vec4 fragColour;\nvoid main() { fragColour = vColour; }\n";

// Draws the filings of the admitted passes, pass 2 before pass 9 as the view lists them, each
// pass's buckets in its drawing order and each bucket by ascending key.
RgbaImage DrawRaw(uint32_t mask, const float* viewProjection)
{
    // Declared first, so it is destroyed last and covers every GL call of this function.
    [[maybe_unused]] LeakCheckPause pause;
    GLuint program = glCreateProgram();
    GLuint stages[2] = {CompileRaw(GL_VERTEX_SHADER, kRawVertex), CompileRaw(GL_FRAGMENT_SHADER, kRawFragment)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
    // They must agree with the indices 0 and 1 given to glVertexAttribPointer below.
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aColour");
    glLinkProgram(program);
    // GL only marks an attached shader for deletion; it goes when the program is deleted at the
    // end.
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLuint colour = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kViewRunGlSize, kViewRunGlSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The texture has a single level. Limiting the range to it keeps the texture complete although
    // the default minifying filter expects mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    std::vector<float> vertices = ViewRunGlQuadVertices();
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    // The vertex array must be bound before the attributes are set up, because it is what stores
    // them, together with the buffer bound at each glVertexAttribPointer call.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kFloatsPerVertex * 4, nullptr);
    glEnableVertexAttribArray(1);
    // The colour starts at byte 12, after the three position floats.
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, kFloatsPerVertex * 4, reinterpret_cast<const void*>(12));

    glViewport(0, 0, kViewRunGlSize, kViewRunGlSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // glClear obeys the scissor test, so it must be off before the clear or part of the texture
    // could keep undefined contents.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    // Colour is source times alpha plus destination times one minus alpha; alpha itself adds up
    // with a source factor of one. The red quad (0.9, alpha 0.6) over the background's 0.1 gives
    // 0.9 * 0.6 + 0.1 * 0.4 = 0.58 in red, and alpha stays 0.6 + 1.0 * 0.4 = 1.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uWorld"), 1, GL_FALSE, kViewRunGlIdentity.data());
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProj"), 1, GL_FALSE, viewProjection);

    struct Draw {
        uint32_t pass;
        // Holds the plain bucket number. That equals the drawing order only because the test's
        // passes list their buckets in ascending order, 0 then 3; a pass with another order would
        // need a real rank here.
        uint32_t bucketOrder;
        RenderSortKey key;
        size_t index;
    };
    std::vector<Draw> draws;
    for (size_t i = 0; i < kQuadCount; ++i) {
        const Filing& filing = kFilings[i];
        // A mask of 0 admits every pass. With 512, pass 2 gives (512 >> 2) & 1 = 0 and is skipped,
        // while pass 9 gives 1.
        if (mask != 0 && ((mask >> filing.pass) & 1) == 0)
            continue;
        draws.push_back({filing.pass, filing.bucket, filing.key, i});
    }
    // With all passes admitted this yields filings 2, 5, 0 (keys 10, 20, 30), then 4, 1 (keys 2,
    // 7), then 3 of pass 9. No two filings share pass, bucket and key, so it does not matter that
    // std::sort is not stable.
    std::sort(draws.begin(), draws.end(), [](const Draw& a, const Draw& b) {
        if (a.pass != b.pass)
            return a.pass < b.pass;
        if (a.bucketOrder != b.bucketOrder)
            return a.bucketOrder < b.bucketOrder;
        return a.key < b.key;
    });
    for (const Draw& draw : draws) {
        const std::array<float, 4>& tint = kFilings[draw.index].tint;
        glUniform4f(glGetUniformLocation(program, "uTint"), tint[0], tint[1], tint[2], tint[3]);
        // The index is the place in kFilings, kept through the sort: filing 5 starts at vertex 30
        // wherever it is drawn.
        glDrawArrays(GL_TRIANGLES, GLint(draw.index * kVerticesPerQuad), kVerticesPerQuad);
    }
    // Reads the framebuffer that is bound, so it must come before the unbinding and deletion
    // below.
    RgbaImage image = test::ReadFramebufferImage();

    glDisable(GL_BLEND);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteTextures(1, &colour);
    glDeleteProgram(program);
    // Errors stay recorded in GL until they are queried, so this one check at the end also catches
    // a failure in an earlier call.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return image;
}

// ---------------------------------------------------------------------------------------------
// The same quads through the scene renderer.

const VertexAttributeDesc* QuadAttributes()
{
    // Static, because the caller gets a pointer to the array. Each call fills in the same values
    // again. The order, position then colour, must follow the floats written by
    // ViewRunGlQuadVertices.
    static VertexAttributeDesc descriptors[2];
    descriptors[0].Init("aPos", 2, 0, 0, 0);
    descriptors[1].Init("aColour", 3, 0, 10, 0);
    return descriptors;
}

// Draws one quad out of the shared vertex buffer. It keeps a reference to the layout, which must
// outlive it, and a copy of the tint. The private destructor means that outside code can end an
// item through Release alone, so it has to be created with new.
class QuadItem final : public RenderItem {
public:
    QuadItem(VertexLayout& layout, int32_t program, uint32_t index, const std::array<float, 4>& tint)
        : m_layout(layout)
        , m_program(program)
        , m_index(index)
        , m_tint(tint)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& drawState, const RenderView& view, uint32_t,
              const ShaderEffectSet&) override
    {
        RenderContext& context = *RenderDevice::Get()->MainContext();
        ShaderProgram& program = PrimitiveProgramSet::Instance()->Program(m_program);
        // World and view-projection matrices are the same ones DrawRaw receives, so any difference
        // in the pictures comes from the drawing and not from the camera.
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kViewRunGlIdentity.data(), true);
        program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), view.camera.viewProjection.m, true);
        // Only program 1 multiplies by "uColour"; for program 0 the tint is left unused.
        if (m_program == 1)
            program.SetUniformVec4(MakeUniformKey("uColour"), m_tint.data());
        // The pass's draw state is the pass's: the item draws with a copy.
        DrawState own;
        own.CopyFrom(drawState);
        own.SetVertexLayout(&m_layout);
        PredefinedStates& library = *PredefinedStates::Instance();
        PipelineState& pipeline = own.MutablePipelineState();
        pipeline.program = &program;
        // These pointers lead into the tables of PredefinedStates, so that instance must exist
        // while items draw. The picture can match the reference only if the three states blend,
        // test depth and cull as DrawRaw sets them by hand; change one side and the other must
        // follow.
        pipeline.blend = &library.blendStates[2].state;
        pipeline.depthStencil = &library.depthStencilStates[6].state;
        pipeline.raster = &library.rasterStates[3].state;
        // The layout, program and states must all be in the copy by now, since the draw call that
        // follows uses what is applied here.
        context.ApplyDrawState(own);
        context.DrawArrays(GL_TRIANGLES, int32_t(m_index * kVerticesPerQuad), kVerticesPerQuad);
        own.Release();
    }

private:
    ~QuadItem() override = default;

    VertexLayout& m_layout;
    int32_t m_program;
    uint32_t m_index;
    std::array<float, 4> m_tint;
};

// Files one item per entry of kFilings each time it is asked. It holds no items itself; the vertex
// layout is borrowed and must outlive both the drawable and its items.
class QuadDrawable final : public Drawable {
public:
    explicit QuadDrawable(VertexLayout& layout)
        : m_layout(layout)
    {
    }
    void SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView& view, const ShaderEffectSet&) override
    {
        for (size_t i = 0; i < kQuadCount; ++i) {
            const Filing& filing = kFilings[i];
            // Only for the passes the view holds.
            if (((view.ViewMask() >> filing.pass) & 1) == 0)
                continue;
            // Each submission makes a new item and passes it on in a RenderItemPtr. The item gets
            // the index i, not the key, because i locates its vertices.
            lists.Add(filing.key, RenderItemPtr(new QuadItem(m_layout, filing.program, uint32_t(i), filing.tint)), this,
                      filing.bucket, filing.pass);
        }
    }

private:
    VertexLayout& m_layout;
};

// Points the draw state at the view's target in Begin and then works through its buckets in Draw.
class BucketPass final : public RenderPass {
public:
    BucketPass(uint32_t passId, std::vector<uint32_t> buckets)
        : RenderPass(passId)
        , m_buckets(std::move(buckets))
    {
    }
    bool Begin(DrawState& drawState, RenderContext& context, const ShaderEffectSet&, const RenderView& view,
               RenderItemLists&) override
    {
        drawState.MutableTargetState().SetFrameBuffer(context, view.target.Get());
        return true;
    }
    void Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects, const RenderView& view,
              RenderItemLists& lists) override
    {
        // Buckets go in the order given to the constructor; SortBucket handles the order inside
        // each one.
        for (uint32_t bucket : m_buckets)
            SortBucket(renderer, drawState, effects, view, lists, bucket);
    }

private:
    std::vector<uint32_t> m_buckets;
};

// Binds the target to read it and puts the previous binding back, so that code which runs later in
// the same context finds the framebuffer it left bound.
RgbaImage ViewRunGlReadTarget(const FrameBuffer& frameBuffer)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer.Name());
    RgbaImage image = test::ReadFramebufferImage();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return image;
}

// Sets up a deferred main context owned by the device, a second offscreen context for the test
// thread, and the layout, buffer and target that the test draws with.
class ViewRunGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = kViewRunGlSize;
        desc.height = kViewRunGlSize;
        desc.deferred = true;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        // The plain pointer is taken before the move; afterwards the device owns the context and
        // the pointer stays valid until the device is destroyed.
        main = made.get();
        device->SetMainContext(std::move(made));
        // The same description is used again for the helper: size unchanged, but not deferred and
        // offscreen.
        desc.deferred = false;
        desc.offscreen = true;
        helper = RenderContext::Create(desc, failure);
        ASSERT_TRUE(helper) << failure;
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        format.Assign(QuadAttributes(), 2);
        std::vector<float> vertices = ViewRunGlQuadVertices();
        ASSERT_TRUE(vertexBuffer.CreateVertexBuffer(uint32_t(vertices.size() * sizeof(float)), vertices.data()));
        layout.Init();
        // The layout is given the addresses of the format and the buffer, so both must be filled
        // first and stay in place.
        layout.Assign(&format, &vertexBuffer);
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        target = FrameBuffer::CreateShared();
        ASSERT_TRUE(target && target->Create2D(kViewRunGlSize, kViewRunGlSize, TextureFormatId::kRgba8, 0, 0, options));
        // The buffer and the target are used later by the thread that replays the frame. Waiting
        // here has the GL commands that made them completed before another context touches them.
        helper->Gl().Finish();
    }

    void TearDown() override
    {
        // The target goes first, while the device and its contexts still exist. The program set,
        // the states, the helper and the device then follow in the reverse of their creation.
        target = nullptr;
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        helper.reset();
        RenderDevice::DestroySingleton();
    }

    RenderDevice* device = nullptr;
    RenderContext* main = nullptr;
    std::unique_ptr<RenderContext> helper;
    VertexAttributeSet format;
    GpuBuffer vertexBuffer;
    // Declared after the format and the buffer it refers to, so it is destroyed before them.
    VertexLayout layout;
    SharedPtr<FrameBuffer> target;
};

// Runs the same view twice, once with every pass and once with pass 9 alone, and compares each
// result with DrawRaw for the same mask.
TEST_F(ViewRunGlTest, TheRecordedViewEqualsTheQuadsDrawnInKeyOrderByPlainGl)
{
    const PassDescriptor descriptors[] = {{2, 16, 0}, {9, 16, 0}};
    SceneRenderer renderer(nullptr, nullptr, descriptors, 4, 0);
    QuadDrawable drawable(layout);
    renderer.AddSubmitter(&drawable);
    BucketPass first(2, {0, 3});
    BucketPass second(9, {0});

    RenderView view;
    ViewTransforms::FromCamera(view.camera, TestCamera());
    view.target = target;
    // The passes are added in ascending order, which is the order DrawRaw sorts them in.
    view.AddPass(&first);
    view.AddPass(&second);

    struct Case {
        uint32_t mask;
        const char* name;
    };
    // 512 is 1 << 9, the bit of pass 9; 0 means no restriction.
    const Case cases[] = {{0, "renderer/view-run-all-passes"}, {512, "renderer/view-run-pass-9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage drawn;
        {
            [[maybe_unused]] LeakCheckPause pause;
            ASSERT_TRUE(main->BeginFrame());
            // Both cases share one target, so without this clear the second picture would still
            // show the quads of the first.
            main->ClearColour(target.Get(), kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
            renderer.RenderView(nullptr, view, nullptr, view.effects, c.mask);
            main->EndFrame({});
            // The frame has only been recorded so far. It must be replayed before the target is
            // read.
            main->FlushFrames();
            // The target is read through the main context. The lambda captures locals by
            // reference, which works because the call waits for it to finish.
            ASSERT_TRUE(main->RunAndWait([&](RenderContext&) { drawn = ViewRunGlReadTarget(*target); }, false));
        }
        EXPECT_EQ(drawable.flags & Drawable::kDrawn, Drawable::kDrawn);
        RgbaImage reference = DrawRaw(c.mask, view.camera.viewProjection.m);
        // Zero is the strictest setting: both paths run on the same GL implementation with the
        // same vertices and matrices.
        EXPECT_TRUE(test::ImagesMatch(reference, drawn, 0));
        // The picture kept in the tree shows what the view looks like; the plain-GL comparison
        // above is the one that decides.
        std::filesystem::path stored = test::ReferenceImagePath(c.name);
        // In update mode the stored picture is written anew instead of compared; the comparison
        // with plain GL above still applies.
        if (test::UpdatingReferenceImages()) {
            EXPECT_TRUE(test::WritePng(stored, drawn));
        } else {
            RgbaImage expected;
            ASSERT_TRUE(test::ReadPng(stored, expected)) << stored;
            // The stored picture may come from another run or driver, so a small difference is
            // allowed here.
            EXPECT_TRUE(test::ImagesMatch(expected, drawn, 2));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The "ViewTransforms" block.

class ViewTransformsBlockTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the code below would go on with a device that may not exist.
        if (HasFatalFailure())
            return;
        // The host needs the real capabilities before the registry is built on it, since the block
        // is expected to have a uniform buffer.
        host.caps = device->Caps();
        ASSERT_TRUE(host.caps.uniformBuffers);
        registry = std::make_unique<ShaderEffectRegistry>(host);
        registry->Enable(kEffectViewTransforms);
        ASSERT_TRUE(Block().HasBuffer());
    }

    void TearDown() override
    {
        // The registry owns the effect with its GL buffer, so it goes while the context is still
        // there.
        registry.reset();
        MainContextFixture::TearDown();
    }

    UniformBlock& Block() { return registry->EffectAs<ViewTransformsEffect>(kEffectViewTransforms).Block(); }

    // Fetches the block from GL itself rather than from the effect's own copy: 224 bytes, which
    // are 56 floats.
    std::vector<float> ReadBlock()
    {
        std::vector<uint8_t> bytes = ReadBack(Block().Buffer().Name(), 224);
        std::vector<float> floats(56);
        std::memcpy(floats.data(), bytes.data(), 224);
        return floats;
    }

    // Overwrites the buffer by direct GL calls that the block does not notice. ReadBlock then
    // returns 56 times -7 until something uploads again, which makes an upload, or its absence,
    // visible.
    void Scribble()
    {
        std::vector<float> junk(56, -7.0f);
        const GlFunctions& gl = context->Gl();
        gl.BindBuffer(GL_UNIFORM_BUFFER, Block().Buffer().Name());
        gl.BufferSubData(GL_UNIFORM_BUFFER, 0, 224, junk.data());
        gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
    }

    // The registry is built on this host, so the host is declared first and destroyed last.
    test::RecordingEffectHost host;
    std::unique_ptr<ShaderEffectRegistry> registry;
};

// Gives a view a pass without drawing, which is enough for the block to be written.
class NothingPass final : public RenderPass {
public:
    using RenderPass::RenderPass;
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

struct ReferenceCamera {
    CameraDescription camera;
    std::vector<double> block;
};

// A "camera" line starts an entry and the "block" lines after it append their numbers to that
// entry, so a block may span several lines. Other lines are ignored, as is a block before the
// first camera. A file that cannot be opened gives an empty list, which the caller's check for at
// least four cameras turns into a failure.
std::vector<ReferenceCamera> LoadReferenceCameras()
{
    std::vector<ReferenceCamera> cameras;
    std::ifstream in(std::filesystem::path(KILN_VIEW_TRANSFORMS_REFERENCE) / "view-transforms.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "camera") {
            ReferenceCamera entry;
            CameraDescription& c = entry.camera;
            float ortho = 0.0f;
            // Sixteen numbers in a fixed order; the first is a flag that counts as orthographic
            // when it is not zero.
            fields >> ortho >> c.orientation.x >> c.orientation.y >> c.orientation.z >> c.orientation.w >> c.position.x
                >> c.position.y >> c.position.z >> c.fieldOfView >> c.aspect >> c.left >> c.right >> c.bottom >> c.top
                >> c.nearPlane >> c.farPlane;
            c.orthographic = ortho != 0.0f ? 1 : 0;
            cameras.push_back(entry);
        } else if (kind == "block" && !cameras.empty()) {
            double value = 0.0;
            while (fields >> value)
                cameras.back().block.push_back(value);
        }
    }
    return cameras;
}

TEST_F(ViewTransformsBlockTest, TheUploadedBlockEqualsTheIndependentModel)
{
    std::vector<ReferenceCamera> cameras = LoadReferenceCameras();
    ASSERT_GE(cameras.size(), 4u);
    SceneRenderer renderer(nullptr, registry.get(), {}, 0, 0);
    NothingPass pass(3);
    for (const ReferenceCamera& reference : cameras) {
        // Checked first because the loop below indexes all 56 values.
        ASSERT_EQ(reference.block.size(), 56u);
        RenderView view;
        ViewTransforms::FromCamera(view.camera, reference.camera);
        view.AddPass(&pass);
        renderer.PreparePasses(view, view.effects, 0);
        std::vector<float> block = ReadBlock();
        for (size_t i = 0; i < 56; ++i) {
            const double expected = reference.block[i];
            // The depths come back through a single-precision inverse of the projection, which
            // loses about a thousandth of the far plane's depth at these ranges.
            const double tolerance = i >= 52 ? 1e-3 : 2e-4;
            // The tolerance is relative above a magnitude of 1 and absolute below it: in the first
            // 52 floats an expected 100 allows 0.02, an expected 0.5 allows 0.0002.
            EXPECT_NEAR(block[i], expected, tolerance * std::max(1.0, std::abs(expected)))
                << "camera at " << reference.camera.position.x << ", float " << i;
        }
    }
}

TEST_F(ViewTransformsBlockTest, AnUnchangedViewUploadsNothingAndAViewWithoutPassesWritesNothing)
{
    SceneRenderer renderer(nullptr, registry.get(), {}, 0, 0);
    NothingPass pass(3);
    RenderView view;
    ViewTransforms::FromCamera(view.camera, TestCamera());
    view.AddPass(&pass);
    renderer.PreparePasses(view, view.effects, 0);
    const std::vector<float> first = ReadBlock();
    // The camera position takes the first four floats, so element 14 of the view matrix lands at 4
    // + 14 = 18.
    EXPECT_EQ(first[18], view.camera.view.m[14]);

    // GL's copy is overwritten behind the block's back: an upload would put it right again.
    Scribble();
    renderer.PreparePasses(view, view.effects, 0);
    EXPECT_EQ(ReadBlock(), std::vector<float>(56, -7.0f)) << "the unchanged block was uploaded again";

    // A mask that admits no pass still writes the block of a view with passes.
    view.camera.eye.w = 3.0f;
    CameraDescription moved = TestCamera();
    moved.position.x = 4.0f;
    ViewTransforms::FromCamera(view.camera, moved);
    // Bit 20 does not match pass 3, so the mask admits nothing. The camera has moved, so the
    // block's contents differ and must be uploaded.
    renderer.PreparePasses(view, view.effects, uint32_t(1) << 20);
    const std::vector<float> second = ReadBlock();
    EXPECT_NEAR(second[0], 4.0f, 1e-5f);

    // Fills the buffer with junk again, so that a write by the view without passes would show.
    Scribble();
    RenderView empty;
    ViewTransforms::FromCamera(empty.camera, TestCamera());
    renderer.PreparePasses(empty, empty.effects, 0);
    EXPECT_EQ(ReadBlock(), std::vector<float>(56, -7.0f)) << "a view without passes wrote the block";
}

#if defined(KILN_GLSLANG_VALIDATOR)
TEST(ViewTransformsBlockLayout, TheBlockImageHasTheSizeTheGlslFrontEndGivesTheDeclaration)
{
    // The two macros are defined ahead of the block's text so that it can open and close a std140
    // block with them.
    std::string source = "#version 330\n"
                         "#define UNIFORM_BUFFER_BEGIN(name) layout (std140) uniform name { \n"
                         "#define UNIFORM_BUFFER_END }; \n";
    source += ViewTransformsBlock();
    // The shader reads members of the block so that it counts as used and appears in the
    // validator's listing.
    source += "out vec4 colour;\nvoid main() { colour = vec4(uCameraPosition, 1.0) + uViewMatrix[0]"
              " + uProjectionMatrix[1] + uViewProjMatrix[2] + uZBufferParams; }\n";
    std::filesystem::path path = std::filesystem::path(hvn::test::BinaryDir()) / "view-transforms-layout.frag";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the validator reads it.
    std::ofstream(path) << source;
    std::string command = std::string(KILN_GLSLANG_VALIDATOR) + " -l -q " + path.string() + " 2>&1";
    std::string output;
    // Error output is joined to the listing by the command. If the pipe cannot be opened, the
    // output stays empty and the search for the marker fails the test.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (size_t read = fread(chunk, 1, sizeof chunk, pipe))
            output.append(chunk, read);
        pclose(pipe);
    }
    const std::string marker = "ViewTransforms: offset -1";
    size_t at = output.find(marker);
    ASSERT_NE(at, std::string::npos) << output;
    // The search starts at the marker, so the size found is not one listed for an earlier entry.
    size_t sizeAt = output.find("size ", at);
    ASSERT_NE(sizeAt, std::string::npos) << output;
    // Skips the five characters of "size "; std::stoul then stops at the first character that is
    // not a digit.
    EXPECT_EQ(std::stoul(output.substr(sizeAt + 5)), sizeof(ViewTransformsBlockData));
    // Ties the structure to the 224 bytes that ReadBlock and Scribble use as a plain number.
    EXPECT_EQ(sizeof(ViewTransformsBlockData), 224u);
}
#endif

}
}
