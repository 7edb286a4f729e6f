// The passes of the depth pre-pass path that draw no lit colour, on llvmpipe: ambient occlusion
// into its target (with its blur), the query pass's depth targets and bucket order, and the
// highlight targets with their outline image and blur.

#include "renderer/passes/RendererPasses.h"

#include "PassTestSupport.h"
#include "RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "renderer/FrameTargets.h"
#include "renderer/Renderer.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SourceProgramCache.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Every target made by MakeTarget defaults to this square size, and ReadColour, Column and
// ClearDepthColumns index with it, so a target of another size cannot go through them unchanged.
constexpr uint32_t kScreenSpacePassesGlSize = 64;
constexpr float kNear = 1.0f;
constexpr float kFar = 200.0f;
// cot(30 degrees): a 60-degree vertical field of view.
constexpr float kFocal = 1.7320508f;

// A perspective projection in the row-vector form the camera uses: view z grows away from the
// eye and maps to clip depth -1 at the near plane and +1 at the far plane.
Matrix44 ScreenSpacePassesGlPerspective()
{
    // The entries not assigned here keep the identity values a default Matrix44 has, so m[15] has
    // to be set to 0: with m[11] at 1, clip w then equals view z. The x and y scales are equal
    // because the viewport is square.
    Matrix44 m;
    m.m[0] = kFocal;
    m.m[5] = kFocal;
    m.m[10] = (kFar + kNear) / (kFar - kNear);
    m.m[11] = 1.0f;
    m.m[14] = -2.0f * kFar * kNear / (kFar - kNear);
    m.m[15] = 0.0f;
    return m;
}

// The depth-buffer value of a point at view depth z.
float DepthOf(float z)
{
    // Clip z divided by clip w from the projection above, then moved from -1..1 to the viewport's
    // 0..1 depth range. Worked: z = 1 gives 0, z = 10 gives about 0.9045, z = 20 about 0.9548 and
    // z = 200 gives 1. The formula divides by z, so z must not be 0.
    const float ndc = (kFar + kNear) / (kFar - kNear) - 2.0f * kFar * kNear / ((kFar - kNear) * z);
    return ndc * 0.5f + 0.5f;
}

// Shared ground for the pass tests: one view with a 64 by 64 viewport, an effect set, the item
// lists and an item log, set up once per test. Derived fixtures call this SetUp first and this
// TearDown last, so their own GL objects go while the renderer and context still exist.
class ScreenSpacePassesGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be
        // asked for here before the renderer is used.
        if (HasFatalFailure())
            return;
        // The program cache is a single instance for the process. If one already exists it is used
        // and left alone; otherwise this fixture makes it and notes that in m_ownCache, so that
        // TearDown destroys no cache that somebody else created.
        if (!SourceProgramCache::Instance()) {
            (void)SourceProgramCache::Create();
            m_ownCache = true;
        }
        view.camera.projection = ScreenSpacePassesGlPerspective();
        view.AddViewport({0, 0, int32_t(kScreenSpacePassesGlSize), int32_t(kScreenSpacePassesGlSize), 0.0f, 1.0f});
        // The lookup scale reaches the programs only while the registry has it on, as the
        // client's start-up effects do.
        renderer->Effects().Enable(kEffectViewportlookupscale);
        // Active() is read after Enable so that the set carries the lookup scale bit. The MSAA and
        // vertical blur bits are then set as incoming state: a test that later finds one of them
        // clear in a pass's EffectMask shows that the pass chose the bit itself and did not take
        // over the caller's.
        effects = renderer->Effects().Active();
        effects.Set(kEffectMsaa);
        effects.Set(kEffectBlurVertical);
    }
    void TearDown() override
    {
        // The lists go first because their items may refer to the log, the context and the pass of
        // a test. The base TearDown comes last, after the cache that this fixture may have made.
        lists.ReleaseAll();
        if (m_ownCache)
            SourceProgramCache::Destroy();
        RendererGlFixture::TearDown();
    }

    // A frame buffer with an RGBA colour texture and, when `depthFormat` is not 0, a depth texture.
    static SharedPtr<FrameBuffer> MakeTarget(const char* name, uint32_t samples, uint32_t depthFormat,
                                             uint32_t size = kScreenSpacePassesGlSize)
    {
        TextureDesc colour;
        colour.width = size;
        colour.height = size;
        colour.format = TextureFormatId::kRgba8;
        colour.samples = samples;
        // Copying the colour description gives the depth texture the same size and sample count,
        // which GL requires of the attachments of one complete frame buffer. A depth format of 0
        // replaces it with an empty description, which makes a colour-only target.
        TextureDesc depth = colour;
        depth.format = depthFormat;
        if (depthFormat == 0)
            depth = TextureDesc {};
        return FrameBuffer::CreateShared(name, GL_TEXTURE_2D, &colour, 1, depth, 0);
    }

    // Writes a depth that varies along x without drawing geometry: each of the 64 columns gets its
    // own scissored clear to DepthOf(viewDepth(x)). The callback returns a distance from the eye,
    // not a depth-buffer value.
    void ClearDepthColumns(FrameBuffer& target, const std::function<float(int32_t)>& viewDepth)
    {
        // A GL depth clear obeys the depth write mask, so the depth state in force matters to the
        // clears below. This state stays requested when the function returns.
        context->SetDepthStencilState(*StockStates::DepthLess());
        for (int32_t x = 0; x < int32_t(kScreenSpacePassesGlSize); ++x) {
            context->SetScissor(true, x, 0, 1, int32_t(kScreenSpacePassesGlSize));
            context->ClearDepthStencil(&target, 0, kClearDepth, DepthOf(viewDepth(x)));
        }
        // Left on, the scissor box of the last column would confine later clears and draws to x =
        // 63.
        context->SetScissor(false, 0, 0, 0, 0);
    }

    // Returns 64 by 64 RGBA bytes, 16384 in all, with row 0 at the bottom as GL stores it. The
    // target must be single-sampled: glReadPixels refuses a multisampled frame buffer, and the
    // caller would get the zeros the vector starts with. The read binding is 0 afterwards.
    std::vector<uint8_t> ReadColour(FrameBuffer& target)
    {
        glFinish();
        std::vector<uint8_t> pixels(kScreenSpacePassesGlSize * kScreenSpacePassesGlSize * 4, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target.Name());
        glReadPixels(0, 0, kScreenSpacePassesGlSize, kScreenSpacePassesGlSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return pixels;
    }

    // The red channel of a column, averaged over the middle rows.
    static float Column(const std::vector<uint8_t>& pixels, int32_t x)
    {
        // Rows 16 to 47 are 32 rows, away from the top and bottom borders. Dividing by 32 * 255
        // brings the red sum to 0..1, so a white column gives 1. The first byte read for column 31
        // is (16 * 64 + 31) * 4 = 4220.
        float sum = 0.0f;
        for (int32_t y = 16; y < 48; ++y)
            sum += float(pixels[size_t(y * int32_t(kScreenSpacePassesGlSize) + x) * 4]);
        return sum / (32.0f * 255.0f);
    }

    template <typename Pass>
    void Run(Pass& pass)
    {
        // Draw is left out when Begin returns false, which is how a pass that is switched off
        // behaves in a frame. The state is released in both cases, and glFinish lets the caller
        // read a target straight afterwards.
        DrawState state;
        if (pass.Begin(state, *context, effects, view, lists))
            pass.Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        glFinish();
    }

    RenderView view;
    ShaderEffectSet effects;
    RenderItemLists lists;
    // Items from test::MakeItem write their ids here as they draw. It is declared after the lists
    // and therefore destroyed before them, which is one more reason for TearDown to empty the
    // lists.
    test::ItemLog log;

private:
    bool m_ownCache = false;
};

// ---- A recording GL table behind the test's context

// One call the recording table saw. Clears and draws carry the draw framebuffer and program GL
// had bound when they ran, and the tag the test's hook gave them.
struct ScreenSpaceGlCall {
    // The three draw entry points that are hooked all become Draw. Both ways of giving a texture
    // storage share one kind as well, so a test does not depend on which of them the device path
    // takes.
    enum class Kind { MultisampleStorage, Storage, Clear, Draw };
    Kind kind;
    // Samples asked for (multisample storage), internal format (storage) or mask (clear).
    uint32_t value = 0;
    // Stays 0 for storage calls, as do the program and the tag: only clears and draws ask GL what
    // is bound.
    uint32_t frameBuffer = 0;
    uint32_t program = 0;
    int tag = 0;
};

// The replacement GL functions are lambdas without captures, so whatever they read or write has to
// live at namespace scope. For the same reason only one recorder can be in use at a time.
std::vector<ScreenSpaceGlCall> g_screenSpaceGlCalls;
bool g_screenSpaceRefuseLargerSamples = false;
bool g_screenSpaceRefuseColourStorage = false;
std::function<int()> g_screenSpaceTagDraw;
// The table the recording one forwards to.
GlFunctions g_screenSpaceLiveGl;

// The context's own GL table with texture storage, clears and draws written down in order.
// llvmpipe makes at most four samples: a larger request is written down as asked and then made
// with four (standing in for a device that has them) or, while Refuse asks it, left without
// storage as a device without them does; Refuse can also leave single-sampled RGBA textures
// without storage. Either makes a frame buffer over such a texture incomplete.
class ScreenSpaceRecordingGl {
public:
    static constexpr int32_t kLargestSamples = 4;

    // Textures made before this runs are not in the record, so a test that counts storage calls,
    // or needs more than four samples, creates the recorder before its targets.
    explicit ScreenSpaceRecordingGl(RenderContext& context)
        : m_context(context)
        , m_saved(context.Gl())
    {
        // The live table must be filled before the new one is installed, since every hook forwards
        // through it. The list, the refusals and the tag hook are reset too, because they outlive
        // each recorder and would leak from one test case into the next.
        g_screenSpaceLiveGl = m_saved;
        g_screenSpaceGlCalls.clear();
        Refuse(false, false);
        g_screenSpaceTagDraw = nullptr;
        // Starting from a full copy, entry points that are not replaced below go straight to the
        // driver and leave no record.
        GlFunctions table = m_saved;
        table.TexStorage2DMultisample = [](uint32_t target, int32_t samples, uint32_t format, int32_t width,
                                           int32_t height, uint8_t fixed) {
            // Only the request to GL is lowered. The texture's own description keeps the count
            // that was asked for, so a scene at eight samples still reports eight to the pass
            // while the driver holds four.
            if (const std::optional<int32_t> made = Multisample(samples))
                g_screenSpaceLiveGl.TexStorage2DMultisample(target, *made, format, width, height, fixed);
        };
        table.TexImage2DMultisample = [](uint32_t target, int32_t samples, uint32_t format, int32_t width,
                                         int32_t height, uint8_t fixed) {
            if (const std::optional<int32_t> made = Multisample(samples))
                g_screenSpaceLiveGl.TexImage2DMultisample(target, *made, format, width, height, fixed);
        };
        table.TexStorage2D = [](uint32_t target, int32_t levels, uint32_t format, int32_t width, int32_t height) {
            if (Storage(format))
                g_screenSpaceLiveGl.TexStorage2D(target, levels, format, width, height);
        };
        table.TexImage2D = [](uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                              int32_t border, uint32_t format, uint32_t type, const void* pixels) {
            if (Storage(uint32_t(internalFormat)))
                g_screenSpaceLiveGl.TexImage2D(target, level, internalFormat, width, height, border, format, type,
                                               pixels);
        };
        // The call is written down before it is forwarded, with the bindings it is about to act
        // on.
        table.Clear = [](uint32_t mask) {
            Bound(ScreenSpaceGlCall::Kind::Clear, mask);
            g_screenSpaceLiveGl.Clear(mask);
        };
        table.DrawArrays = [](uint32_t mode, int32_t first, int32_t count) {
            Bound(ScreenSpaceGlCall::Kind::Draw, 0);
            g_screenSpaceLiveGl.DrawArrays(mode, first, count);
        };
        table.DrawElements = [](uint32_t mode, int32_t count, uint32_t type, const void* offset) {
            Bound(ScreenSpaceGlCall::Kind::Draw, 0);
            g_screenSpaceLiveGl.DrawElements(mode, count, type, offset);
        };
        table.DrawRangeElements = [](uint32_t mode, uint32_t start, uint32_t end, int32_t count, uint32_t type,
                                     const void* offset) {
            Bound(ScreenSpaceGlCall::Kind::Draw, 0);
            g_screenSpaceLiveGl.DrawRangeElements(mode, start, end, count, type, offset);
        };
        context.ReplaceGlFunctions(table);
    }
    ~ScreenSpaceRecordingGl()
    {
        // Putting the saved table back ends the recording. The tag hook is dropped with it because
        // it can capture the test that installed it. Tests that declare the recorder before their
        // passes and targets destroy it after them.
        m_context.ReplaceGlFunctions(m_saved);
        g_screenSpaceTagDraw = nullptr;
    }
    // A copy would put the GL table back when it was destroyed and so end the recording early.
    ScreenSpaceRecordingGl(const ScreenSpaceRecordingGl&) = delete;
    ScreenSpaceRecordingGl& operator=(const ScreenSpaceRecordingGl&) = delete;

    // Returns copies in call order, so the result stays valid after ForgetCalls, unlike the
    // reference from Calls().
    static std::vector<ScreenSpaceGlCall> Of(ScreenSpaceGlCall::Kind kind)
    {
        std::vector<ScreenSpaceGlCall> found;
        for (const ScreenSpaceGlCall& call : g_screenSpaceGlCalls) {
            if (call.kind == kind)
                found.push_back(call);
        }
        return found;
    }

    static const std::vector<ScreenSpaceGlCall>& Calls() { return g_screenSpaceGlCalls; }
    static void ForgetCalls() { g_screenSpaceGlCalls.clear(); }
    // Applies to storage requested from now on. Textures that already have storage keep it, which
    // lets a test make a complete scene target first and then have the pass's own targets fail.
    static void Refuse(bool largerSamples, bool colourStorage)
    {
        g_screenSpaceRefuseLargerSamples = largerSamples;
        g_screenSpaceRefuseColourStorage = colourStorage;
    }
    // Called at every draw; its answer is the draw's tag.
    static void TagDraws(std::function<int()> tag) { g_screenSpaceTagDraw = std::move(tag); }

private:
    // The requested count is written down before the decision, so a refused request shows up too.
    // Asked for 8: the record says 8, and the answer is 4, or nothing while larger counts are
    // refused. Asked for 2 or 4: the answer is the same number, refusal or not.
    static std::optional<int32_t> Multisample(int32_t samples)
    {
        g_screenSpaceGlCalls.push_back({ScreenSpaceGlCall::Kind::MultisampleStorage, uint32_t(samples)});
        if (samples <= kLargestSamples)
            return samples;
        if (g_screenSpaceRefuseLargerSamples)
            return std::nullopt;
        return kLargestSamples;
    }
    static bool Storage(uint32_t format)
    {
        g_screenSpaceGlCalls.push_back({ScreenSpaceGlCall::Kind::Storage, format});
        // Only the sized format of RGBA8 is held back. Depth textures still get storage, so a
        // refused colour image is the one reason for the incomplete frame buffer.
        const uint32_t rgba = FindTextureFormat(TextureFormatId::kRgba8)->SizedFormat();
        return !(g_screenSpaceRefuseColourStorage && format == rgba);
    }
    // Asks GL itself for the draw frame buffer and program, through the live table, so the record
    // shows what the call really hits and not what the renderer believes is bound. The tag hook
    // runs for clears as well as for draws and must be callable at both.
    static void Bound(ScreenSpaceGlCall::Kind kind, uint32_t value)
    {
        int32_t frameBuffer = 0;
        int32_t program = 0;
        g_screenSpaceLiveGl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &frameBuffer);
        g_screenSpaceLiveGl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
        const int tag = g_screenSpaceTagDraw ? g_screenSpaceTagDraw() : 0;
        g_screenSpaceGlCalls.push_back({kind, value, uint32_t(frameBuffer), uint32_t(program), tag});
    }

    RenderContext& m_context;
    GlFunctions m_saved;
};

// ---- Ambient occlusion

class AmbientOcclusionGlTest : public ScreenSpacePassesGlTest {
protected:
    void SetUp() override
    {
        ScreenSpacePassesGlTest::SetUp();
        if (HasFatalFailure())
            return;
        // The pass is given a pointer to these settings, and a change made between two draws takes
        // effect at the next one, as the blur test relies on. They must therefore outlive the
        // pass.
        settings.ApplyDeviceValues();
        gBuffer = MakeTarget("GBufferNormalDepth", 1, TextureFormatId::kDepth24);
        occlusion = MakeTarget("SSAO", 1, 0);
        ASSERT_TRUE(gBuffer && occlusion);
        pass = std::make_unique<SsaoBlurPass>();
        pass->SetSettings(&settings);
        pass->SetFrameBuffers(gBuffer.Get(), occlusion);
        // Gives the normal image one uniform value for the tests that write only depths into this
        // G-buffer. LoadGBuffer overwrites it.
        context->ClearColour(gBuffer.Get(), 0.5f, 0.5f, 0.0f, 1.0f);
    }
    void TearDown() override
    {
        // The pass goes before the targets it was given, and all of them before the base TearDown
        // takes the context they belong to.
        pass.reset();
        occlusion.Reset();
        gBuffer.Reset();
        ScreenSpacePassesGlTest::TearDown();
    }

    // Loads a G-buffer traced by the fixture builder into the pass's input: its depths into the
    // depth texture, its normals into the colour texture.
    void LoadGBuffer(const char* scene)
    {
        const std::string path = std::string(KILN_GBUFFER_FIXTURES) + "/" + scene + ".bin";
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        // The file holds 4096 floats of depth followed by 4096 RGBA normals, 16384 bytes each. A
        // file that ends within the depths leaves the stream failed, the second read then gets 0
        // bytes, and so the one check on gcount covers both parts.
        constexpr size_t kPixels = size_t(kScreenSpacePassesGlSize) * kScreenSpacePassesGlSize;
        std::vector<float> depths(kPixels);
        std::vector<uint8_t> normals(kPixels * 4);
        file.read(reinterpret_cast<char*>(depths.data()), std::streamsize(kPixels * sizeof(float)));
        file.read(reinterpret_cast<char*>(normals.data()), std::streamsize(normals.size()));
        ASSERT_EQ(file.gcount(), std::streamsize(normals.size())) << path;
        glFinish();
        // The upload uses plain GL calls, past the state the render context keeps track of, so
        // both bindings are saved and put back. The unpack buffer has to be unbound meanwhile:
        // with one bound, GL would take the data pointers as offsets into it.
        GLint previousTexture = 0;
        GLint previousUnpack = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        const GLsizei size = GLsizei(kScreenSpacePassesGlSize);
        glBindTexture(GL_TEXTURE_2D, gBuffer->GetDepthTexture()->Name());
        // The floats are stored as depth-buffer values, like the results of DepthOf, and not as
        // view distances. GL converts them to the texture's 24-bit format.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        glBindTexture(GL_TEXTURE_2D, gBuffer->GetColourTextures()[0]->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, normals.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(previousUnpack));
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    // The target is not cleared first, so a mode that draws nothing returns whatever the caller
    // left there.
    std::vector<uint8_t> Occlusion(int32_t mode)
    {
        pass->SetMode(mode);
        Run(*pass);
        return ReadColour(*occlusion);
    }

    AmbientOcclusionSettings settings;
    SharedPtr<FrameBuffer> gBuffer;
    RenderTargetPtr occlusion;
    std::unique_ptr<SsaoBlurPass> pass;
};

// The clear colour differs per channel so that an untouched target can be told from a black or
// white one. 0.25 * 255 = 63.75 is stored as 64 and 0.5 * 255 = 127.5 as 128. The three checks
// read the first red byte, a green byte in row 33 and the last alpha byte.
TEST_F(AmbientOcclusionGlTest, ModesZeroAndThreeLeaveTheTargetAsItWas)
{
    ClearDepthColumns(*gBuffer, [](int32_t) { return 20.0f; });
    for (int32_t mode : {0, 3}) {
        SCOPED_TRACE(mode);
        context->ClearColour(occlusion.Get(), 0.25f, 0.5f, 0.75f, 1.0f);
        const std::vector<uint8_t> pixels = Occlusion(mode);
        EXPECT_EQ(pixels[0], 64);
        EXPECT_EQ(pixels[(33 * kScreenSpacePassesGlSize + 20) * 4 + 1], 128);
        EXPECT_EQ(pixels.back() & 0xFF, 255);
    }
}

// Without its noise textures or its input the pass cannot compute occlusion, so it has to write
// white, the value for fully open. The target starts at all zeros, which means that the white can
// only come from the Draw.
TEST_F(AmbientOcclusionGlTest, MissingInputsClearTheTargetToWhite)
{
    ClearDepthColumns(*gBuffer, [](int32_t) { return 20.0f; });
    struct Case {
        const char* what;
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"noise textures not made", [this] { pass->ReleaseResources(); }},
        {"no normal-and-depth input", [this] { pass->SetFrameBuffers(nullptr, occlusion); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.remove();
        context->ClearColour(occlusion.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        pass->SetMode(1);
        DrawState state;
        // Draw is called without Begin, so the fallback is tested in Draw itself.
        pass->Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        const std::vector<uint8_t> pixels = ReadColour(*occlusion);
        // A step of 97 is one more than a multiple of 4, so successive reads move through red,
        // green, blue and alpha in turn.
        for (size_t i = 0; i < pixels.size(); i += 97)
            ASSERT_EQ(pixels[i], 255) << i;
        // Both removals are undone after each case, so that the second case has its noise textures
        // again and lacks the input alone.
        pass->CreateResources();
        pass->SetFrameBuffers(gBuffer.Get(), occlusion);
    }
}

// The result is a visibility value: near 1 in the open, lower where occluded. Columns within 8
// texels of the left and right borders are not checked. The scenes are loaded again for each mode
// because both go into the same G-buffer.
TEST_F(AmbientOcclusionGlTest, PlaneStaysOpenAndACornerDarkensInBothModes)
{
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        LoadGBuffer("plane");
        const std::vector<uint8_t> plane = Occlusion(mode);
        for (int32_t x = 8; x < 56; ++x)
            EXPECT_GT(Column(plane, x), 0.95f) << x;

        // A concave crease down the middle column: both walls recede towards it.
        LoadGBuffer("corner");
        const std::vector<uint8_t> corner = Occlusion(mode);
        EXPECT_LT(Column(corner, 31), 0.85f);
        EXPECT_LT(Column(corner, 31), Column(corner, 12));
    }
}

// The same depths go through a four-sample and then a single-sampled input. The MSAA bit is on in
// the incoming effect set both times, so the second case shows that the pass clears it for a plain
// depth texture.
TEST_F(AmbientOcclusionGlTest, AMultisampledDepthSelectsTheMultisampleProgram)
{
    struct Case {
        uint32_t samples;
        bool msaa;
    };
    std::vector<std::vector<uint8_t>> images;
    for (const Case& c : {Case {4, true}, Case {1, false}}) {
        SCOPED_TRACE(c.samples);
        SharedPtr<FrameBuffer> input = MakeTarget("GBufferNormalDepth", c.samples, TextureFormatId::kDepth24);
        ASSERT_TRUE(input);
        pass->SetFrameBuffers(input.Get(), occlusion);
        // A crease between columns 31 and 32: both lie at 30 - 0.4 * 0.5 = 29.8, the farthest
        // depth, and the walls come nearer to 17.4 at columns 0 and 63.
        ClearDepthColumns(*input, [](int32_t x) { return 30.0f - 0.4f * std::fabs(float(x) - 31.5f); });
        context->ClearColour(occlusion.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        const std::vector<uint8_t> pixels = Occlusion(1);
        EXPECT_EQ(pass->EffectMask().Has(kEffectMsaa), c.msaa);
        EXPECT_LT(Column(pixels, 31), 0.85f);
        images.push_back(pixels);
    }
    // Both programs read the same depths: nearly the same occlusion, column by column (the
    // multisampled read fetches whole texels where the plain one samples between them), up to
    // the edges.
    ASSERT_EQ(images.size(), 2u);
    for (int32_t x = 0; x < int32_t(kScreenSpacePassesGlSize); ++x)
        EXPECT_NEAR(Column(images[0], x), Column(images[1], x), 0.08f) << x;
}

// The blur has to respect depth: averaging across the step would carry the shade at column 33 into
// the open near half, which must stay above 0.97 right up to column 31.
TEST_F(AmbientOcclusionGlTest, HbaoBlurRunsThroughAPooledTargetAndStopsAtADepthStep)
{
    // The left half lies at 10, the right at 40: the near half's edge shades the far half next
    // to the step and the near half stays open, blur or not.
    LoadGBuffer("step");
    const std::vector<uint8_t> pixels = Occlusion(2);
    for (int32_t x = 8; x < 32; ++x)
        EXPECT_GT(Column(pixels, x), 0.97f) << x;
    EXPECT_LT(Column(pixels, 33), 0.85f);
    EXPECT_TRUE(pass->EffectMask().Has(kEffectBlurVertical)) << "the vertical step ran last";

    bool pooled = false;
    // The pool keeps an entry after it is given back, so the blur target can still be found by
    // name once the pass is done. IsFree then tells whether it was returned for others to use.
    for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries()) {
        if (std::string(entry.name.CStr()) == "SSAOBlur") {
            pooled = true;
            EXPECT_TRUE(entry.IsFree()) << "given back after the blur";
            EXPECT_EQ(entry.colourDesc.width, kScreenSpacePassesGlSize);
            EXPECT_EQ(entry.colourDesc.format, uint32_t(TextureFormatId::kRgba8));
        }
    }
    EXPECT_TRUE(pooled);

    // Without the blur the vertical bit is not set by the draw.
    settings.geometryAwareBlur = 0;
    (void)Occlusion(1);
    // The incoming set has the vertical bit on and the draw before left it on in the mask, so
    // finding it clear shows that Draw resets it even when no blur step follows.
    EXPECT_FALSE(pass->EffectMask().Has(kEffectBlurVertical));
}

// Checks the two blur steps by what GL had bound at each draw. The tag samples the vertical bit at
// the moment of the draw, since the mask read afterwards shows only the last step.
TEST_F(AmbientOcclusionGlTest, TheBlurRunsHorizontallyIntoThePooledTargetThenVerticallyBack)
{
    LoadGBuffer("step");
    ScreenSpaceRecordingGl gl(*context);
    ScreenSpaceRecordingGl::TagDraws([this] { return pass->EffectMask().Has(kEffectBlurVertical) ? 1 : 0; });
    (void)Occlusion(2);
    const std::vector<ScreenSpaceGlCall> draws = ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::Draw);
    // Looked up after the run because the pass takes the target from the pool while it draws. A
    // name of 0 would mean the default frame buffer, hence the check before it is compared.
    uint32_t pooled = 0;
    for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries()) {
        if (std::string(entry.name.CStr()) == "SSAOBlur")
            pooled = entry.frameBuffer->Name();
    }
    ASSERT_NE(pooled, 0u);
    ASSERT_EQ(draws.size(), 3u) << "HBAO, then the two blur steps";
    EXPECT_EQ(draws[0].frameBuffer, occlusion->Name());
    EXPECT_EQ(draws[0].tag, 0);
    EXPECT_EQ(draws[1].frameBuffer, pooled) << "horizontal: from the occlusion into the pooled target";
    EXPECT_EQ(draws[1].tag, 0);
    EXPECT_EQ(draws[2].frameBuffer, occlusion->Name()) << "vertical: back into the occlusion target";
    EXPECT_EQ(draws[2].tag, 1);
    // The direction bit selects the blur program: the two steps draw with different ones.
    EXPECT_NE(draws[1].program, draws[2].program);
    EXPECT_NE(draws[0].program, draws[1].program);
    EXPECT_TRUE(pass->EffectMask().Has(kEffectBlurVertical)) << "still set after the Draw";

    // The next Draw starts with the bit clear again.
    ScreenSpaceRecordingGl::ForgetCalls();
    (void)Occlusion(2);
    const std::vector<ScreenSpaceGlCall> again = ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::Draw);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].tag, 0);
    EXPECT_EQ(again[1].tag, 0);
    EXPECT_EQ(again[2].tag, 1);
}

// The lookup scale belongs to the registry and is shared with other passes, so each mode must
// leave it as found. 17 by 9 matches no target here: a scale left at the pass's own size would
// show. It is set again for each mode so that one failure does not carry over.
TEST_F(AmbientOcclusionGlTest, TheViewportLookupScaleIsPutBackAfterEveryMode)
{
    LoadGBuffer("corner");
    auto& lookupScale = renderer->Effects().EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    for (int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        lookupScale.SetViewport(17.0f, 9.0f);
        (void)Occlusion(mode);
        EXPECT_EQ(lookupScale.Width(), 17.0f);
        EXPECT_EQ(lookupScale.Height(), 9.0f);
    }
}

// ---- Query occlusion

class QueryOcclusionGlTest : public ScreenSpacePassesGlTest {
protected:
    void Prepare(QueryOcclusionPass& pass, uint32_t mode)
    {
        // The mode is only a request until Prepare runs; Prepare is what makes, drops or attaches
        // the depth targets to match it.
        pass.SetDepthMode(mode);
        pass.Prepare(nullptr, effects, view, lists);
    }
};

// Walks the pass through its depth modes: 1 draws into a depth target of its own, 2 into a frame
// buffer over the scene's depth texture, and 0 into nothing, where Begin returns false. Each
// change takes effect in Prepare.
TEST_F(QueryOcclusionGlTest, OwnDepthTargetIsMadeOnceAndGivesWayToTheSceneDepth)
{
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    QueryOcclusionPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffers(scene.Get(), nullptr);

    Prepare(pass, 1);
    FrameBuffer* own = pass.OwnDepthTarget();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->GetDepthTexture(), nullptr);
    EXPECT_EQ(own->GetDepthTexture()->Desc().width, 320u);
    EXPECT_EQ(own->GetDepthTexture()->Desc().height, 240u);
    EXPECT_EQ(own->GetDepthTexture()->Desc().format, FrameTargets::DepthCandidates(device->Caps()).front());
    EXPECT_TRUE(own->GetColourTextures().IsEmpty());
    EXPECT_STREQ(own->DebugName(), "OcclusionDepth");
    EXPECT_EQ(pass.ActiveTarget(), own);
    DrawState state;
    EXPECT_TRUE(pass.Begin(state, *context, effects, view, lists));
    state.Release();
    Prepare(pass, 1);
    EXPECT_EQ(pass.OwnDepthTarget(), own) << "same size: kept";

    // A new size does not touch the existing target; the next Prepare in mode 1 replaces it.
    pass.SetOwnTargetSize(160, 120);
    Prepare(pass, 1);
    ASSERT_NE(pass.OwnDepthTarget(), nullptr);
    EXPECT_EQ(pass.OwnDepthTarget()->GetDepthTexture()->Desc().width, 160u);

    Prepare(pass, 2);
    // The two targets are dropped differently. The pass's own depth target is gone after a switch
    // to mode 2, while the shared frame buffer object stays in modes 1 and 0 and only loses its
    // depth attachment.
    EXPECT_EQ(pass.OwnDepthTarget(), nullptr);
    ASSERT_NE(pass.SharedFrameBuffer(), nullptr);
    EXPECT_NE(pass.SharedFrameBuffer()->Name(), 0u);
    EXPECT_EQ(pass.SharedFrameBuffer()->GetDepthTexture(), scene->GetDepthTexture());
    EXPECT_EQ(pass.ActiveTarget(), pass.SharedFrameBuffer());
    DrawState shared;
    EXPECT_TRUE(pass.Begin(shared, *context, effects, view, lists));
    shared.Release();

    // Back to the own target: the shared frame buffer lets the scene depth go, then takes it again.
    Prepare(pass, 1);
    EXPECT_NE(pass.OwnDepthTarget(), nullptr);
    EXPECT_EQ(pass.SharedFrameBuffer()->GetDepthTexture(), nullptr);
    Prepare(pass, 2);
    EXPECT_EQ(pass.SharedFrameBuffer()->GetDepthTexture(), scene->GetDepthTexture());

    Prepare(pass, 0);
    EXPECT_EQ(pass.SharedFrameBuffer()->GetDepthTexture(), nullptr);
    DrawState off;
    EXPECT_FALSE(pass.Begin(off, *context, effects, view, lists));
    off.Release();
}

TEST_F(QueryOcclusionGlTest, TheFrameDriverPicksTheSceneDepthWhenThereIsOne)
{
    struct Case {
        bool sceneDepth;
        bool ownDepthPossible;
        uint32_t mode;
    };
    // Scene depth wins whenever it exists, whether or not an own target would be possible. Without
    // it the pass falls back to its own target, and without either to mode 0.
    const Case cases[] = {{true, true, 2}, {true, false, 2}, {false, true, 1}, {false, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(QueryOcclusionPass::ChooseDepthMode(c.sceneDepth, c.ownDepthPossible), c.mode)
            << c.sceneDepth << c.ownDepthPossible;

    // The lighting target holds the scene depth when there is no G-buffer; a colour-only scene
    // target gives none, and llvmpipe has depth formats for the pass's own target.
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> colourOnly = MakeTarget("ColourOnly", 1, 0);
    ASSERT_TRUE(scene && colourOnly);
    QueryOcclusionPass pass(&renderer->SharedTargets());
    // With no scene frame buffers set there is no scene depth, so the choice falls on the own
    // target. The mode is worked out anew at each call: the last step below goes back from 2 to 1
    // once the scene offers colour alone.
    pass.UpdateDepthMode();
    EXPECT_EQ(pass.DepthMode(), 1u);
    pass.SetSceneFrameBuffers(nullptr, scene.Get());
    pass.UpdateDepthMode();
    EXPECT_EQ(pass.DepthMode(), 2u);
    pass.Prepare(nullptr, effects, view, lists);
    EXPECT_EQ(pass.SharedFrameBuffer()->GetDepthTexture(), scene->GetDepthTexture());
    pass.SetSceneFrameBuffers(colourOnly.Get(), nullptr);
    pass.UpdateDepthMode();
    EXPECT_EQ(pass.DepthMode(), 1u);
}

// Covers how Prepare writes the frame up to which a source counts as visible. At frame 100 with
// occlusion active, 99 (seen last frame) becomes 100, 95 (older) becomes 130, and 107 (already
// ahead) stays. With occlusion off, every source gets 130, even one that stood at 107.
TEST_F(QueryOcclusionGlTest, VisibilityFramesOfItsRowFollowWhetherOcclusionIsActive)
{
    constexpr uint32_t kFrame = 100;
    struct Case {
        bool active;
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {
        {true, kFrame - 1, kFrame},       {true, kFrame - 5, kFrame + 30}, {true, kFrame + 7, kFrame + 7},
        {false, kFrame - 1, kFrame + 30}, {false, kFrame + 7, kFrame + 30},
    };
    view.occlusionAllowed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << " " << c.before);
        QueryOcclusionPass pass(&renderer->SharedTargets());
        // With a threshold of 0 and a view that allows occlusion, SetOcclusionEnabled alone
        // decides whether it is active, as the ASSERT below confirms.
        pass.SetParticipationThreshold(0);
        pass.SetOcclusionEnabled(c.active);
        ASSERT_EQ(pass.IsOcclusionActive(), c.active);
        test::NullDrawable source;
        source.visibilityFrames[PassId::kQueryOcclusion] = c.before;
        lists.Add(0, test::MakeItem(log, 1), &source, 3, PassId::kQueryOcclusion);
        // The frame number must be set before Prepare, since the new visibility frames are counted
        // from it.
        pass.SetFrameNumber(kFrame);
        Prepare(pass, 1);
        EXPECT_EQ(source.visibilityFrames[PassId::kQueryOcclusion], c.after);
        // The list holds a pointer to the local source, so it has to be emptied before the source
        // goes out of scope.
        lists.ReleaseAll();
    }
}

// An item that changes the context's depth state while it draws, as real items do.
class StateChangingItem final : public RenderItem {
public:
    StateChangingItem(int itemId, std::vector<int>& drawn, RenderContext& context)
        : m_id(itemId)
        , m_drawn(drawn)
        , m_context(context)
    {
    }
    // The item deletes itself, and its destructor is private, so it must live on the heap and end
    // through Release, which RenderItemPtr calls.
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        m_drawn.push_back(m_id);
        m_context.SetDepthStencilState(*StockStates::DepthOff());
    }

private:
    ~StateChangingItem() override = default;
    int m_id;
    std::vector<int>& m_drawn;
    RenderContext& m_context;
};

// Every item has sort key 0 and they are added out of order, so the order drawn comes from the
// pass's walk over the buckets. Buckets 4 and 5 must be skipped although they hold items.
TEST_F(QueryOcclusionGlTest, DrawsBucketsZeroToThreeThenSixAndPutsTheStatesBack)
{
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    QueryOcclusionPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffers(nullptr, scene.Get());
    std::vector<int> drawn;
    const auto add = [&](int id, uint32_t bucket) {
        lists.Add(0, RenderItemPtr(new StateChangingItem(id, drawn, *context)), nullptr, bucket, PassId::kQueryOcclusion);
    };
    add(60, 6);
    add(30, 3);
    add(40, 4);
    add(0, 0);
    add(20, 2);
    add(10, 1);
    add(50, 5);
    struct Case {
        uint32_t mode;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {2, {0, 10, 20, 30, 60}},
        {0, {}},
        {1, {0, 10, 20, 30, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        drawn.clear();
        Prepare(pass, c.mode);
        // Set after Prepare, so this is the depth state Draw finds. The items switch depth off as
        // they draw, and the state must still be this one when Draw returns. In mode 0 nothing is
        // drawn and it must simply stay.
        context->SetDepthStencilState(*StockStates::DepthTestNoWrite());
        DrawState state;
        pass.Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(context->Requested().depthStencil, *StockStates::DepthTestNoWrite());
    }
}

// Gives the pass a hand-made occlusion image and checks which items survive. In buckets 0 and 3
// the item behind the near half is dropped and the one over the far half is drawn; in bucket 6
// both are drawn.
TEST_F(QueryOcclusionGlTest, BucketSixIsNeverCulledWhileRecentResultsHideTheOthers)
{
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    QueryOcclusionPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffers(scene.Get(), nullptr);
    pass.SetParticipationThreshold(0);
    pass.SetOcclusionEnabled(true);
    // Puts this centre 100000 units away from the items, which all lie within one unit of the
    // origin.
    pass.SetAlwaysVisibleCentre(Vector3f {100000.0f, 0.0f, 0.0f});
    view.occlusionAllowed = 1;
    // Clip space is world space: the left half of the image is at the near plane, the right
    // half at the far plane.
    view.camera.viewProjection = Matrix44 {};
    constexpr uint32_t kFrame = 40;
    // The image installed below is stamped with this number, which the check of LastUpdateFrame
    // confirms. Setting it after the install would leave the result looking as if it came from
    // another frame.
    pass.SetFrameNumber(kFrame);
    const uint32_t w = OcclusionPass::kOcclusionWidth;
    const uint32_t h = OcclusionPass::kOcclusionHeight;
    pass.SizeOcclusionImage(w, h);
    // Two bytes per pixel, so a row takes w * 2 bytes. A group of four bytes serves two pixels,
    // with their depths at bytes 0 and 2: for x = 5 the offset is (5 / 2) * 4 + (5 % 2) * 2 = 10.
    // The left half stays 0, which is the near plane.
    std::vector<uint8_t> image(size_t(w) * 2 * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = w / 2; x < w; ++x)
            image[size_t(y) * (w * 2) + (x / 2) * 4 + (x % 2) * 2] = 254;
    }
    pass.InstallPackedImage(image.data(), w * 2, OcclusionDepth::kIntelFormat);
    ASSERT_EQ(pass.LastUpdateFrame(), kFrame);

    // Item ids: tens digit the bucket; 1 behind the near half, 2 over the far half.
    for (uint32_t bucket : {0u, 3u, 6u}) {
        for (int which : {1, 2}) {
            RenderItemPtr item = test::MakeItem(log, int(bucket) * 10 + which);
            // Bounds in clip space, since the view-projection is the identity. Item 1 spans x from
            // -0.6 to -0.4, wholly in the near half, and item 2 from 0.4 to 0.6, wholly in the far
            // half. Their depth of about 0.4 lies behind the near plane and in front of the far
            // one.
            item->occlusionBounds.centre = Vector4f {which == 1 ? -0.5f : 0.5f, 0.0f, 0.4f, 1.0f};
            item->occlusionBounds.halfExtents = Vector4f {0.1f, 0.1f, 0.01f, 0.0f};
            lists.Add(RenderSortKey(which), std::move(item), nullptr, bucket, PassId::kQueryOcclusion);
        }
    }
    pass.SetDepthMode(2);
    pass.Prepare(nullptr, effects, view, lists);
    pass.SetFrameNumber(kFrame);
    ASSERT_TRUE(OcclusionFlag(pass, view));
    DrawState state;
    pass.Draw(renderer.get(), state, effects, view, lists);
    state.Release();
    // Item 1 of bucket 0 and item 31 are hidden. The sort key puts 61 before 62 within bucket 6.
    EXPECT_EQ(log.drawn, (std::vector<int> {2, 32, 61, 62}));
}

// ---- Object highlight

class ObjectHighlightGlTest : public ScreenSpacePassesGlTest {
protected:
    void Frame(ObjectHighlightPass& pass)
    {
        // Prepare makes or refreshes the targets and can switch the pass off, so it has to come
        // before Begin in each frame. Run then skips the drawing if Begin says no.
        pass.Prepare(nullptr, effects, view, lists);
        Run(pass);
    }
};

// With one sample the outline attaches the scene depth directly, and the unresolved target is the
// outline itself. With four it cannot, because GL does not allow attachments with different sample
// counts in one complete frame buffer: the outline gets its own single-sampled depth, and a frame
// buffer without colour wraps the scene depth.
TEST_F(ObjectHighlightGlTest, TargetsFollowTheSceneSampleCount)
{
    struct Case {
        uint32_t samples;
        bool ownOutlineDepth;
        bool multisampledSilhouette;
    };
    const Case cases[] = {{1, false, false}, {4, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        SharedPtr<FrameBuffer> scene = MakeTarget("Scene", c.samples, TextureFormatId::kDepth24);
        ASSERT_TRUE(scene);
        GpuTexture* depth = scene->GetDepthTexture();
        ObjectHighlightPass pass(&renderer->SharedTargets());
        ASSERT_TRUE(pass.EnsureTargets(depth));
        ASSERT_TRUE(pass.TargetsReady());
        GpuTexture* outlineDepth = pass.Outline()->GetDepthTexture();
        ASSERT_NE(outlineDepth, nullptr);
        EXPECT_EQ(outlineDepth != depth, c.ownOutlineDepth);
        EXPECT_EQ(outlineDepth->Desc().samples <= 1, true);
        EXPECT_EQ(pass.Unresolved() != pass.Outline(), c.samples >= 2);
        EXPECT_EQ(pass.Unresolved()->GetDepthTexture(), depth);
        EXPECT_EQ(pass.Silhouette()->GetDepthTexture(), outlineDepth);
        EXPECT_EQ(pass.MultisampledSilhouette() != nullptr, c.multisampledSilhouette);
        if (pass.MultisampledSilhouette()) {
            EXPECT_EQ(pass.MultisampledSilhouette()->GetDepthTexture(), depth);
            EXPECT_EQ(pass.MultisampledSilhouette()->GetColourTextures()[0]->Desc().samples, c.samples);
        }
        for (FrameBuffer* target : {pass.Outline(), pass.Silhouette()}) {
            const TextureDesc& colour = target->GetColourTextures()[0]->Desc();
            EXPECT_EQ(colour.width, kScreenSpacePassesGlSize);
            EXPECT_EQ(colour.format, ObjectHighlightPass::kColourFormat);
            EXPECT_LE(colour.samples, 1u);
        }
        EXPECT_NE(pass.OutlineWrapper(), nullptr);
        EXPECT_NE(pass.SilhouetteWrapper(), nullptr);
        EXPECT_STREQ(pass.Outline()->DebugName(), "ObjectHighlight_OutlineRT");
        EXPECT_STREQ(pass.Silhouette()->DebugName(), "ObjectHighlight_SilhouetteRT");
        if (c.samples >= 2) {
            EXPECT_STREQ(pass.Unresolved()->DebugName(), "ObjectHighlight_UnresolvedRT");
            EXPECT_TRUE(pass.Unresolved()->GetColourTextures().IsEmpty());
            EXPECT_STREQ(pass.MultisampledSilhouette()->DebugName(), "ObjectHighlight_MSAASilhouetteRT");
        }

        // Begin hands the outline the scene depth: shared, or copied into its own texture.
        context->SetDepthStencilState(*StockStates::DepthLess());
        context->ClearDepthStencil(scene.Get(), 0, kClearDepth, 0.25f);
        DrawState state;
        ASSERT_TRUE(pass.Begin(state, *context, effects, view, lists));
        state.Release();
        glFinish();
        // Filled with -1, which no depth buffer can hold, so a failed read cannot pass for a
        // depth. The second texel checked, 64 * 64 / 2 + 7, is row 32, column 7. Reading from the
        // outline works at both sample counts because its depth is single-sampled.
        std::vector<float> copied(kScreenSpacePassesGlSize * kScreenSpacePassesGlSize, -1.0f);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, pass.Outline()->Name());
        glReadPixels(0, 0, kScreenSpacePassesGlSize, kScreenSpacePassesGlSize, GL_DEPTH_COMPONENT, GL_FLOAT, copied.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_NEAR(copied[0], 0.25f, 1e-4f);
        EXPECT_NEAR(copied[kScreenSpacePassesGlSize * kScreenSpacePassesGlSize / 2 + 7], 0.25f, 1e-4f);
    }
}

// The outline, the silhouette and the unresolved wrapper depend on the size alone, so they survive
// the change from four samples to two. The two frame buffers that use the scene depth must still
// move to the new texture, or they would go on testing against the old scene.
TEST_F(ObjectHighlightGlTest, ASampleCountChangeRecreatesOnlyTheMultisampledSilhouette)
{
    SharedPtr<FrameBuffer> four = MakeTarget("Scene4", 4, TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> two = MakeTarget("Scene2", 2, TextureFormatId::kDepth24);
    ASSERT_TRUE(four && two);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    ASSERT_TRUE(pass.EnsureTargets(four->GetDepthTexture()));
    FrameBuffer* outline = pass.Outline();
    FrameBuffer* silhouette = pass.Silhouette();
    FrameBuffer* unresolved = pass.Unresolved();
    FrameBuffer* multisampled = pass.MultisampledSilhouette();
    ASSERT_TRUE(pass.EnsureTargets(two->GetDepthTexture()));
    EXPECT_EQ(pass.Outline(), outline);
    EXPECT_EQ(pass.Silhouette(), silhouette);
    EXPECT_EQ(pass.Unresolved(), unresolved);
    ASSERT_NE(pass.MultisampledSilhouette(), nullptr);
    EXPECT_NE(pass.MultisampledSilhouette(), multisampled);
    EXPECT_EQ(pass.MultisampledSilhouette()->GetColourTextures()[0]->Desc().samples, 2u);
    EXPECT_EQ(pass.Unresolved()->GetDepthTexture(), two->GetDepthTexture());
    EXPECT_EQ(pass.MultisampledSilhouette()->GetDepthTexture(), two->GetDepthTexture());

    // A size change makes every target again.
    SharedPtr<FrameBuffer> larger = MakeTarget("Scene2Large", 2, TextureFormatId::kDepth24, 2 * kScreenSpacePassesGlSize);
    ASSERT_TRUE(pass.EnsureTargets(larger->GetDepthTexture()));
    // The larger scene is 128 texels wide, and the single-sampled images follow it.
    EXPECT_EQ(pass.Outline()->GetColourTextures()[0]->Desc().width, 2 * kScreenSpacePassesGlSize);
}

TEST_F(ObjectHighlightGlTest, FourToEightSamplesAtTheSameSizeRemakesOnlyTheMultisampledSilhouette)
{
    // Comes before the scenes because llvmpipe cannot make eight samples itself: the recorder lets
    // the request through with four while the description keeps eight. Declared first, it is also
    // destroyed after the pass and the targets.
    ScreenSpaceRecordingGl gl(*context);
    SharedPtr<FrameBuffer> four = MakeTarget("Scene4", 4, TextureFormatId::kDepth24);
    SharedPtr<FrameBuffer> eight = MakeTarget("Scene8", 8, TextureFormatId::kDepth24);
    ASSERT_TRUE(four && eight);
    ASSERT_EQ(eight->GetDepthTexture()->Desc().samples, 8u);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffer(four.Get());
    Frame(pass);
    ASSERT_EQ(pass.State(), 1);
    ASSERT_NE(pass.MultisampledSilhouette(), nullptr);
    FrameBuffer* outline = pass.Outline();
    GpuTexture* outlineColour = outline->GetColourTextures()[0];
    GpuTexture* outlineDepth = outline->GetDepthTexture();
    FrameBuffer* silhouette = pass.Silhouette();
    GpuTexture* silhouetteColour = silhouette->GetColourTextures()[0];
    FrameBuffer* unresolved = pass.Unresolved();
    FrameBuffer* outlineWrapper = pass.OutlineWrapper();
    FrameBuffer* silhouetteWrapper = pass.SilhouetteWrapper();

    ScreenSpaceRecordingGl::ForgetCalls();
    pass.SetSceneFrameBuffer(eight.Get());
    // Prepare alone, without drawing, so that the storage calls counted below come from remaking
    // the targets.
    pass.Prepare(nullptr, effects, view, lists);
    ASSERT_EQ(pass.State(), 1);
    // One texture made, the multisampled silhouette's colour at eight samples; no single-sampled
    // image is made again.
    const std::vector<ScreenSpaceGlCall> made = ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::MultisampleStorage);
    ASSERT_EQ(made.size(), 1u);
    // The eight samples asked for, not the four the driver was given. The scene's depth texture
    // already exists and is only attached, so it adds no call.
    EXPECT_EQ(made[0].value, 8u);
    EXPECT_TRUE(ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::Storage).empty());
    ASSERT_NE(pass.MultisampledSilhouette(), nullptr);
    EXPECT_EQ(pass.MultisampledSilhouette()->GetColourTextures()[0]->Desc().samples, 8u);
    EXPECT_STREQ(pass.MultisampledSilhouette()->DebugName(), "ObjectHighlight_MSAASilhouetteRT");
    EXPECT_EQ(pass.Outline(), outline);
    EXPECT_EQ(pass.Outline()->GetColourTextures()[0], outlineColour);
    EXPECT_EQ(pass.Outline()->GetDepthTexture(), outlineDepth);
    EXPECT_EQ(pass.Silhouette(), silhouette);
    EXPECT_EQ(pass.Silhouette()->GetColourTextures()[0], silhouetteColour);
    EXPECT_EQ(pass.Unresolved(), unresolved);
    EXPECT_EQ(pass.OutlineWrapper(), outlineWrapper);
    EXPECT_EQ(pass.SilhouetteWrapper(), silhouetteWrapper);
    // The depth attachments follow the new scene depth.
    EXPECT_EQ(pass.Unresolved()->GetDepthTexture(), eight->GetDepthTexture());
    EXPECT_EQ(pass.MultisampledSilhouette()->GetDepthTexture(), eight->GetDepthTexture());
    EXPECT_EQ(pass.Silhouette()->GetDepthTexture(), outlineDepth);

    // The same count again makes nothing, and the frame draws its silhouette into the new target.
    ScreenSpaceRecordingGl::ForgetCalls();
    lists.Add(0, test::MakeItem(log, 8), nullptr, 8, PassId::kObjectHighlight);
    Frame(pass);
    EXPECT_TRUE(ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::MultisampleStorage).empty());
    EXPECT_TRUE(ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::Storage).empty());
    EXPECT_EQ(log.drawn, (std::vector<int> {8}));
    const std::vector<ScreenSpaceGlCall> clears = ScreenSpaceRecordingGl::Of(ScreenSpaceGlCall::Kind::Clear);
    // Only the silhouette is cleared: the outline kept its image, so it is not marked for a clear.
    ASSERT_EQ(clears.size(), 1u);
    // With a multisampled scene, bucket 8 draws into the multisampled silhouette, so that is the
    // frame buffer cleared for it.
    EXPECT_EQ(clears[0].frameBuffer, pass.MultisampledSilhouette()->Name());
}

TEST_F(ObjectHighlightGlTest, ATargetThatCannotBeMadeSwitchesThePassOffAndNothingIsDrawnOrBound)
{
    struct Case {
        const char* what;
        uint32_t goodSamples;   // samples of a frame that makes the targets first (0: none)
        uint32_t failingSamples;
        bool refuseColour;
    };
    // In the first case the colour image of a plain target fails; in the other two only the
    // eight-sample silhouette does. The last one starts from a working set at four samples and so
    // checks that the targets already made are given up too.
    const Case cases[] = {
        {"single-sampled images refused on the first frame", 0, 1, true},
        {"eight samples refused on the first frame", 0, 8, false},
        {"eight samples refused after a frame at four", 4, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenSpaceRecordingGl gl(*context);
        // Made while nothing is refused yet, so the scene itself is complete and only the pass's
        // own targets can fail later.
        SharedPtr<FrameBuffer> failing = MakeTarget("SceneFailing", c.failingSamples, TextureFormatId::kDepth24);
        ASSERT_TRUE(failing);
        ObjectHighlightPass pass(&renderer->SharedTargets());
        SharedPtr<FrameBuffer> good;
        if (c.goodSamples != 0) {
            good = MakeTarget("SceneGood", c.goodSamples, TextureFormatId::kDepth24);
            ASSERT_TRUE(good);
            pass.SetSceneFrameBuffer(good.Get());
            // This frame runs before items are added to the lists, so the log is still empty when
            // the failing frame is checked.
            Frame(pass);
            ASSERT_EQ(pass.State(), 1);
            ASSERT_TRUE(pass.TargetsReady());
        }
        for (uint32_t bucket : {7u, 8u, 9u})
            lists.Add(0, test::MakeItem(log, int(bucket)), nullptr, bucket, PassId::kObjectHighlight);

        ScreenSpaceRecordingGl::Refuse(true, c.refuseColour);
        pass.SetSceneFrameBuffer(failing.Get());
        pass.Prepare(nullptr, effects, view, lists);
        // One target that fails takes the whole set with it: the state drops to 0 and all six
        // accessors return null, so no half-made set is left to draw into.
        EXPECT_EQ(pass.State(), 0);
        EXPECT_FALSE(pass.TargetsReady());
        for (FrameBuffer* released : {pass.Outline(), pass.Silhouette(), pass.Unresolved(),
                                      pass.MultisampledSilhouette(), pass.OutlineWrapper(), pass.SilhouetteWrapper()})
            EXPECT_EQ(released, nullptr);

        // Neither through Begin nor called directly does the pass clear, draw or bind anything:
        // a missing target never stands for the default frame buffer.
        ScreenSpaceRecordingGl::ForgetCalls();
        DrawState state;
        EXPECT_FALSE(pass.Begin(state, *context, effects, view, lists));
        // Draw has to check for its targets itself, as a caller could reach it although Begin
        // returned false. The released frame buffers are null, and a clear or draw made anyway
        // would land in whatever GL has bound.
        pass.Draw(renderer.get(), state, effects, view, lists);
        state.Release();
        glFinish();
        EXPECT_TRUE(log.drawn.empty());
        EXPECT_TRUE(ScreenSpaceRecordingGl::Calls().empty()) << ScreenSpaceRecordingGl::Calls().size();

        // The device makes them again: only the option turns the pass back on, with an empty
        // outline image.
        ScreenSpaceRecordingGl::Refuse(false, false);
        pass.Prepare(nullptr, effects, view, lists);
        // The pass does not try again by itself, even though the storage would now succeed. It
        // stays off until SetState(1).
        EXPECT_EQ(pass.State(), 0);
        pass.SetState(1);
        // With bucket 7 empty nothing is drawn into the outline, so the image read back must be
        // the cleared one. The step of 61 below moves through all four channels.
        lists.ReleaseAll();
        Frame(pass);
        ASSERT_EQ(pass.State(), 1);
        ASSERT_TRUE(pass.TargetsReady());
        const std::vector<uint8_t> outline = ReadColour(*pass.Outline());
        for (size_t i = 0; i < outline.size(); i += 61)
            ASSERT_EQ(outline[i], 0) << i;
        log.drawn.clear();
    }
}

// Follows the dirty mark over four frames. The first clears the new outline; the second has
// nothing to clear and leaves the red painted by the test; the third draws bucket 7, blurs and
// marks the image; the fourth finds bucket 7 empty again, clears once and takes the mark off.
TEST_F(ObjectHighlightGlTest, OutlineIsClearedOnceWhileBucketSevenStaysEmptyAndBlursWhenDrawn)
{
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffer(scene.Get());
    context->ClearColour(scene.Get(), 1.0f, 1.0f, 1.0f, 1.0f);

    Frame(pass);
    ASSERT_EQ(pass.State(), 1);
    EXPECT_FALSE(pass.OutlineDirty());
    EXPECT_EQ(ReadColour(*pass.Outline())[0], 0) << "cleared on the first frame";
    context->ClearColour(pass.Outline(), 1.0f, 0.0f, 0.0f, 1.0f);
    Frame(pass);
    EXPECT_EQ(ReadColour(*pass.Outline())[0], 255) << "left untouched while bucket 7 is empty";
    EXPECT_TRUE(pass.BlurDraws().empty());

    lists.Add(0, test::MakeItem(log, 7), nullptr, 7, PassId::kObjectHighlight);
    lists.Add(0, test::MakeItem(log, 8), nullptr, 8, PassId::kObjectHighlight);
    lists.Add(0, test::MakeItem(log, 9), nullptr, 9, PassId::kObjectHighlight);
    Frame(pass);
    EXPECT_EQ(log.drawn, (std::vector<int> {7, 8, 9}));
    EXPECT_TRUE(pass.OutlineDirty()) << "bucket 7 drew";
    // Two blur draws, the first stepping one texel (1/64 of the image) along x and the second one
    // texel along y. Doing both in turn spreads the outline in both directions.
    const std::vector<std::array<float, 4>> expected {{1.0f / 64.0f, 0.0f, 40.0f, 0.0f}, {0.0f, 1.0f / 64.0f, 40.0f, 0.0f}};
    EXPECT_EQ(pass.BlurDraws(), expected);

    lists.ReleaseAll();
    Frame(pass);
    EXPECT_FALSE(pass.OutlineDirty());
    EXPECT_EQ(ReadColour(*pass.Outline())[0], 0) << "cleared again after the frame that drew";
}

// A bucket-7 item that paints the highlight colour into a rectangle of the outline image, as a
// highlighted object does where it is visible.
class ScreenSpaceOutlinePaintingItem final : public RenderItem {
public:
    // The item keeps references to the context and the pass, so it has to be released before the
    // pass is destroyed. The rectangle is x, y, width and height, as a scissor box takes them.
    ScreenSpaceOutlinePaintingItem(RenderContext& context, ObjectHighlightPass& pass, std::array<int32_t, 4> rect)
        : m_context(context)
        , m_pass(pass)
        , m_rect(rect)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState&, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        m_context.SetScissor(true, m_rect[0], m_rect[1], m_rect[2], m_rect[3]);
        // A scissored clear stands in for drawing an object: it writes colour only, so the scene
        // depth the blur compares with is untouched. Outline() is asked for here and not in the
        // constructor, since the target does not exist until Prepare has run.
        m_context.ClearColour(m_pass.Outline(), 1.0f, 1.0f, 1.0f, 1.0f);
        // The blur that follows must reach beyond the painted rectangle, so the scissor is
        // switched off again.
        m_context.SetScissor(false, 0, 0, 0, 0);
    }

private:
    ~ScreenSpaceOutlinePaintingItem() override = default;
    RenderContext& m_context;
    ObjectHighlightPass& m_pass;
    std::array<int32_t, 4> m_rect;
};

TEST_F(ObjectHighlightGlTest, TheBlurSpreadsTheOutlineOverWhatIsBehindButNotOntoWhatHidesIt)
{
    // Columns 0-19 are a wall in front of the highlighted object (columns 20-39), the rest is
    // empty sky; the object shows in rows 20-43.
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    ClearDepthColumns(*scene, [](int32_t x) { return x < 20 ? 10.0f : (x < 40 ? 20.0f : kFar); });
    const auto at = [](const std::vector<uint8_t>& pixels, int32_t x, int32_t y) {
        // The fourth byte, alpha, is what is compared: the painted rectangle has it at 255 and the
        // cleared image at 0.
        return pixels[size_t(y * int32_t(kScreenSpacePassesGlSize) + x) * 4 + 3];
    };
    struct Case {
        bool blur;
        uint8_t beside;
        uint8_t below;
    };
    // Blurred, one texel beside the object: the four nearest of nine Gaussian taps (weights
    // exp(-i * i / 8)) hold the colour, 0.398 of 255; two texels away, three of them (0.218).
    const Case cases[] = {{true, 101, 56}, {false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blur);
        ObjectHighlightPass pass(&renderer->SharedTargets());
        pass.SetSceneFrameBuffer(scene.Get());
        pass.SetBlurEnabled(c.blur);
        // The rectangle covers columns 20 to 39 and rows 20 to 43. Row 44 in column 30 is thus
        // outside the painted part but at the same depth, 20.
        lists.Add(0, RenderItemPtr(new ScreenSpaceOutlinePaintingItem(*context, pass, {20, 20, 20, 24})), nullptr, 7,
                  PassId::kObjectHighlight);
        Frame(pass);
        ASSERT_EQ(pass.State(), 1);
        ASSERT_NE(pass.BlurProgram(), nullptr);
        const std::vector<uint8_t> pixels = ReadColour(*pass.Outline());
        EXPECT_EQ(at(pixels, 30, 32), 255) << "the object itself stays covered";
        EXPECT_EQ(at(pixels, 39, 32), 255) << "nor by the sky behind";
        EXPECT_NEAR(at(pixels, 40, 32), c.beside, 2) << "horizontally out over the sky";
        EXPECT_NEAR(at(pixels, 41, 32), c.below, 2);
        EXPECT_NEAR(at(pixels, 30, 44), c.beside, 2) << "vertically out over the object's own surface";
        EXPECT_NEAR(at(pixels, 30, 45), c.below, 2);
        // Column 19 is just as close to the object as column 40, but its depth of 10 is in front
        // of the object's 20, so it must take no colour.
        EXPECT_EQ(at(pixels, 19, 32), 0) << "never onto the wall that hides the object";
        EXPECT_EQ(at(pixels, 16, 32), 0);
        // Four texels out from the object end at row 47 and column 43; row 53 and column 45 lie
        // beyond that.
        EXPECT_EQ(at(pixels, 30, 53), 0) << "nine taps reach four texels";
        EXPECT_EQ(at(pixels, 45, 32), 0);
        // The painting item refers to this iteration's pass, so it must be gone before the pass
        // is.
        lists.ReleaseAll();
    }
}

// A highlight item that writes down the frame buffer and the states it is handed.
struct ScreenSpaceHighlightDraw {
    // Holds the pointers as they were handed over, not copies of the states, so they are to be
    // read while the pass that owns some of them still exists.
    FrameBuffer* target = nullptr;
    const DepthStencilState* depth = nullptr;
    const RasterState* raster = nullptr;
    const BlendState* blend = nullptr;
};
class ScreenSpaceStateRecordingItem final : public RenderItem {
public:
    explicit ScreenSpaceStateRecordingItem(std::vector<ScreenSpaceHighlightDraw>& draws)
        : m_draws(draws)
    {
    }
    void Release() override { delete this; }
    void Draw(Renderer*, const DrawState& state, const RenderView&, uint32_t, const ShaderEffectSet&) override
    {
        ScreenSpaceHighlightDraw draw;
        draw.target = state.target ? state.target->frameBuffer : nullptr;
        // Without a pipeline the three state pointers stay null, and the test reports that through
        // its checks instead of failing inside the item.
        if (state.pipeline) {
            draw.depth = state.pipeline->depthStencil;
            draw.raster = state.pipeline->raster;
            draw.blend = state.pipeline->blend;
        }
        m_draws.push_back(draw);
    }

private:
    ~ScreenSpaceStateRecordingItem() override = default;
    std::vector<ScreenSpaceHighlightDraw>& m_draws;
};

// The items are added as 9, 8, 7 and must be recorded as 7, 8, 9. Bucket 8 draws with depth off
// and so also where the object is hidden; bucket 9 then draws over it with the depth test on but
// without writing depth. Both share one silhouette target, the multisampled one when the scene has
// more than one sample.
TEST_F(ObjectHighlightGlTest, BucketSevenDrawsIntoTheOutlineAndEightAndNineIntoTheSilhouette)
{
    for (uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        SharedPtr<FrameBuffer> scene = MakeTarget("Scene", samples, TextureFormatId::kDepth24);
        ASSERT_TRUE(scene);
        ObjectHighlightPass pass(&renderer->SharedTargets());
        pass.SetSceneFrameBuffer(scene.Get());
        std::vector<ScreenSpaceHighlightDraw> draws;
        for (uint32_t bucket : {9u, 8u, 7u})
            lists.Add(0, RenderItemPtr(new ScreenSpaceStateRecordingItem(draws)), nullptr, bucket,
                      PassId::kObjectHighlight);
        Frame(pass);
        ASSERT_EQ(draws.size(), 3u);
        FrameBuffer* silhouette = samples > 1 ? pass.MultisampledSilhouette() : pass.Silhouette();
        ASSERT_NE(silhouette, nullptr);
        EXPECT_EQ(draws[0].target, pass.Outline());
        // Compared by address: the pass must hand over its own state object. The other states are
        // compared by value.
        EXPECT_EQ(draws[0].depth, &pass.DepthLequalNoWrite());
        EXPECT_EQ(draws[1].target, silhouette);
        EXPECT_EQ(*draws[1].depth, *StockStates::DepthOff());
        EXPECT_EQ(draws[2].target, silhouette);
        EXPECT_EQ(*draws[2].depth, *StockStates::DepthTestNoWrite());
        for (const ScreenSpaceHighlightDraw& draw : draws) {
            ASSERT_NE(draw.raster, nullptr);
            EXPECT_EQ(*draw.raster, pass.DepthBiasCullBack());
            ASSERT_NE(draw.blend, nullptr);
            EXPECT_EQ(*draw.blend, *StockStates::OpaqueBlend());
        }
        lists.ReleaseAll();
    }
}

// The same rule as in the query pass, here for the highlight row with occlusion active: at frame
// 100, 99 becomes 100, 95 becomes 130, and 107 is left alone.
TEST_F(ObjectHighlightGlTest, VisibilityFramesOfItsRow)
{
    SharedPtr<FrameBuffer> scene = MakeTarget("Scene", 1, TextureFormatId::kDepth24);
    ASSERT_TRUE(scene);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffer(scene.Get());
    view.occlusionAllowed = 1;
    pass.SetOcclusionEnabled(true);
    ASSERT_TRUE(pass.IsOcclusionActive());
    constexpr uint32_t kFrame = 100;
    struct Case {
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {{kFrame - 1, kFrame}, {kFrame - 5, kFrame + 30}, {kFrame + 7, kFrame + 7}};
    // Sized once and not grown, because the lists keep pointers to its elements. They are emptied
    // at the end of the test, before the vector goes.
    std::vector<test::NullDrawable> sources(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        sources[i].visibilityFrames[PassId::kObjectHighlight] = cases[i].before;
        lists.Add(0, test::MakeItem(log, int(i)), &sources[i], 8, PassId::kObjectHighlight);
    }
    pass.SetFrameNumber(kFrame);
    pass.Prepare(nullptr, effects, view, lists);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sources[i].visibilityFrames[PassId::kObjectHighlight], cases[i].after) << i;
    lists.ReleaseAll();
}

// The outline needs the scene's depth, so a colour-only scene makes Prepare set the state to 0 and
// create no targets. Draw is then called although Begin returned false, and bucket 8 must still
// stay undrawn.
TEST_F(ObjectHighlightGlTest, ASceneWithoutDepthSwitchesThePassOffAndItDrawsNothing)
{
    SharedPtr<FrameBuffer> colourOnly = MakeTarget("NoDepth", 1, 0);
    ASSERT_TRUE(colourOnly);
    ObjectHighlightPass pass(&renderer->SharedTargets());
    pass.SetSceneFrameBuffer(colourOnly.Get());
    lists.Add(0, test::MakeItem(log, 8), nullptr, 8, PassId::kObjectHighlight);
    pass.Prepare(nullptr, effects, view, lists);
    EXPECT_EQ(pass.State(), 0);
    EXPECT_FALSE(pass.TargetsReady());
    EXPECT_EQ(pass.Outline(), nullptr);
    DrawState state;
    EXPECT_FALSE(pass.Begin(state, *context, effects, view, lists));
    pass.Draw(renderer.get(), state, effects, view, lists);
    state.Release();
    EXPECT_TRUE(log.drawn.empty());
    // Only the option turns it on again; without targets it stays off.
    pass.SetState(1);
    pass.Prepare(nullptr, effects, view, lists);
    // SetState(1) asks for the pass again, but the next Prepare meets the same scene without depth
    // and switches it back off.
    EXPECT_EQ(pass.State(), 0);
}

}
}
