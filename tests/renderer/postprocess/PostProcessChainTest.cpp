// The post-processing chain on llvmpipe: effects that invert colours, run through the chain into
// a 16 x 16 target and read back.
#include "renderer/postprocess/PostProcessChain.h"

#include "core/HeapShared.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/AverageLuminance.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/ProgramCacheSupport.h"
#include "shaders/SourceProgramCache.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Sixteen halves evenly twice, so the colour and depth levels made from the source are 8 and then
// 4 texels wide. It also keeps the test patterns inside a byte: 16 * 15 is 240 and 10 * 15 is 150.
constexpr uint32_t kPostProcessChainSize = 16;

// Mesa's draw path keeps small records that LeakSanitizer reports as lost at exit.
struct PostProcessChainLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    // Allocations made between the two calls are not reported as leaks, so the object has to be a
    // named local that lives until the draws are done. The pairs may nest, which matters because
    // some tests hold a pause and then call RunChain, which makes its own. Without
    // AddressSanitizer the struct is empty, hence the maybe_unused at its uses.
    PostProcessChainLeakCheckPause() { __lsan_disable(); }
    ~PostProcessChainLeakCheckPause() { __lsan_enable(); }
#endif
};

// The result depends only on the texel read, so an even number of passes gives the source colour
// back and an odd number gives one inversion. Alpha is always written as 1. The sampler has to
// keep the name that DrawFromSource looks up.
constexpr const char* kInvertFragment = "#version 140\nin vec2 vTexCoord;\nout vec4 colour;\nuniform sampler2D sSourceTex;\n"
                                        "void main() { colour = vec4(1.0 - texture(sSourceTex, vTexCoord).rgb, 1.0); }\n";

// A test effect that draws its program over the target, reading the source as "sSourceTex".
class SourceDrawingEffect : public PostProcessEffect {
protected:
    using PostProcessEffect::PostProcessEffect;
    // Builds a fresh state for each draw: the full-screen preset first, then the vertex layout and
    // the source texture on top of it, then the draw. The state is given the layout by address, so
    // the layout belongs to the calling effect and must stay alive until the draw is issued.
    static void DrawFromSource(const PostProcessRunArgs& args, ShaderProgram& program, VertexLayout& layout)
    {
        DrawState state;
        PrepareFullscreenState(state, program, args);
        layout.Assign(&program.Attributes(), args.quadVertices);
        state.SetVertexLayout(&layout);
        // The sampler is found by name in whichever program is passed, so both the inverting and
        // the shifting effect can share this helper as long as their fragment shaders declare it.
        state.MutablePipelineState().AddTexture(0, args.source, program.GetUniformLocation(MakeUniformKey("sSourceTex")), nullptr, 0);
        args.context->ApplyDrawState(state);
        // Four vertices are the whole quad that SetUp puts into the vertex buffer.
        args.context->DrawArrays(0x0005, 0, 4);
        state.Release();
    }
};

// Inverts its input; records what the chain handed it.
class InvertEffect final : public SourceDrawingEffect {
public:
    // The requirements are given per instance, so that one class can stand for effects with
    // different needs: the chain learns them through Requirements().
    InvertEffect(uint32_t priority, uint32_t requirements)
        : SourceDrawingEffect(100, priority)
        , m_requirements(requirements)
    {
        m_enabled = true;
    }
    // The effects are locals of the test bodies, so this runs before TearDown destroys the cache
    // the program came from.
    ~InvertEffect() override { GiveBackAndDrop(m_program); }

    // Logs the arguments first, then does the read-backs that were asked for, and draws last. Each
    // run adds exactly one entry to every list, so index n means the same run in all of them. The
    // levels have to be read here because the chain hands its targets back to the set once the run
    // is over.
    void Run(const PostProcessRunArgs& args) override
    {
        targets.push_back(args.target);
        sources.push_back(args.source);
        viewports.push_back(args.viewport);
        depths.push_back(args.depth);
        // The frame is copied by value so that a test can look at it after the run. A null frame
        // is logged as a default one, which keeps this list in step with the others.
        frames.push_back(args.frame != nullptr ? *args.frame : PostProcessFrame {});
        if (readLevel && args.frame != nullptr && args.frame->colourLevels[1] != nullptr
            && !args.frame->colourLevels[1]->GetColourTextures().IsEmpty()) {
            const TextureDesc& desc = args.frame->colourLevels[1]->GetColourTextures()[0]->Desc();
            // Four bytes for each texel: a 16 x 16 source has a 4 x 4 level 1, which gives 64
            // bytes.
            levelBytes.assign(size_t(desc.width) * desc.height * 4, 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, args.frame->colourLevels[1]->Name());
            glReadPixels(0, 0, GLsizei(desc.width), GLsizei(desc.height), GL_RGBA, GL_UNSIGNED_BYTE, levelBytes.data());
            // Only the read binding is changed and reset here. The draw binding is a separate one
            // in GL, so the target the chain set up for the draw below is left alone.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        // The flag and the null check sit in the loop condition, so nothing is read unless both
        // hold. The level also indexes levelFloats, which has two entries, so the frame must not
        // carry more colour levels than that.
        for (size_t level = 0; readLevelFloats && args.frame != nullptr && level < args.frame->colourLevels.size(); ++level) {
            FrameBuffer* target = args.frame->colourLevels[level];
            if (target == nullptr || target->GetColourTextures().IsEmpty())
                continue;
            const TextureDesc& desc = target->GetColourTextures()[0]->Desc();
            levelFloats[level].assign(size_t(desc.width) * desc.height * 4, -1.0f);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, target->Name());
            glReadPixels(0, 0, GLsizei(desc.width), GLsizei(desc.height), GL_RGBA, GL_FLOAT, levelFloats[level].data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        // The frame offers the luminance as a bare texture without a frame buffer. A temporary one
        // is made around it just for the read, and the value is taken from the red channel of its
        // first texel.
        if (readLevel && args.frame != nullptr && args.frame->luminanceTexture != nullptr) {
            GLuint reader = 0;
            glGenFramebuffers(1, &reader);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, args.frame->luminanceTexture->Name(), 0);
            float rgba[4] = {};
            glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, rgba);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &reader);
            luminanceValue = rgba[0];
        }
        // A single texel is enough because the test clears the whole depth to one value. Texel (1,
        // 1) lies inside the 4 x 4 level that a 16 x 16 source gives.
        if (args.frame != nullptr && args.frame->depthMinLevels[1] != nullptr && readLevel) {
            float depth = -1.0f;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, args.frame->depthMinLevels[1]->Name());
            glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            levelDepth = depth;
        }
        // An effect whose program is missing still logs its run but leaves the target as it was.
        if (m_program)
            DrawFromSource(args, *m_program, m_layout);
    }
    // There are two switches: m_enabled is the base class's, set through SetEnabled, and active is
    // this class's own. Clearing either one makes the effect answer that it is off, which lets the
    // tests cover both cases.
    [[nodiscard]] bool IsEnabled() const override { return m_enabled && active; }
    // Needs the program cache that SetUp creates. The sources are the same for every instance, and
    // an empty result is reported as false.
    bool CreatePrograms() override
    {
        m_program = SourceProgramCache::Instance()->GetOrCreate(test::kQuadVertex.c_str(), kInvertFragment);
        return bool(m_program);
    }
    // The layout was assigned the address of the program's attributes, so it is reset together
    // with the program and does not keep pointing at them.
    void ReleaseResources() override
    {
        GiveBack(m_program);
        m_layout.Reset();
    }
    [[nodiscard]] uint32_t Requirements() const override { return m_requirements; }

    // Changes only the answer of IsEnabled(), while the base class's switch stays on.
    bool active = true;
    // Reads colour level 1, the luminance and depth-minimum level 1 back while the run holds
    // them (direct context: they are drawn by then).
    bool readLevel = false;
    // Overwritten by each run that reads level 1 and empty until then, so a test that checks its
    // size also proves that the read took place.
    std::vector<uint8_t> levelBytes;
    // Reads both colour levels back as floats.
    bool readLevelFloats = false;
    // Indexed by colour level: entry 0 is the half-size level and entry 1 the quarter-size one.
    std::array<std::vector<float>, 2> levelFloats;
    // Depths lie between 0 and 1, so -1 shows that no level was read.
    float levelDepth = -1.0f;
    // Stays at -1 while no luminance texture is handed over, which cannot be mistaken for the
    // positive values the tests expect.
    float luminanceValue = -1.0f;
    // The pointers in these lists do not own anything. They are mainly compared for identity, and
    // they can be followed after a run only because the fixture's target set still holds the
    // targets.
    std::vector<GpuTexture*> depths;
    std::vector<PostProcessFrame> frames;
    std::vector<FrameBuffer*> targets;
    std::vector<GpuTexture*> sources;
    std::vector<ViewportRect> viewports;

private:
    uint32_t m_requirements;
    SharedPtr<ShaderProgram> m_program;
    VertexLayout m_layout;
};

class PostProcessChainTest : public test::ProgramCacheFixture {
protected:
    // The order matters: the base fixture comes first, then the shared instances, then the GL
    // objects the tests use. A fatal assertion in the base's SetUp only leaves that function, so
    // the failure has to be checked here before anything else is built.
    void SetUp() override
    {
        ProgramCacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        // The copier draws the colour levels with the built-in programs.
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        // The strip in the winding the full-screen presets keep (they cull the other one).
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        // Each vertex is five floats, a position (x, y, z) and a texture coordinate (u, v), 80
        // bytes in all. The coordinates follow the positions, with (-1, -1) at (0, 0) and (1, 1)
        // at (1, 1), so a full-viewport draw keeps the picture upright and texel for texel.
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        source = FrameBuffer::CreateShared();
        destination = FrameBuffer::CreateShared();
        // The source has a depth attachment, which the depth tests clear and hand to the chain.
        // The destination has none, so any depth an effect gets comes from the source or from a
        // copy of it.
        ASSERT_TRUE(source && source->Create2D(kPostProcessChainSize, kPostProcessChainSize, TextureFormatId::kRgba8, 24, 0, options));
        ASSERT_TRUE(destination && destination->Create2D(kPostProcessChainSize, kPostProcessChainSize, TextureFormatId::kRgba8, 0, 0, options));
    }

    // Undoes SetUp from the end: frame buffers, pooled targets and the vertex buffer go first,
    // then the shared instances in reverse order of creation. The base fixture comes last.
    void TearDown() override
    {
        source = nullptr;
        destination = nullptr;
        targets.Clear();
        quadVertices.Release();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
    }

    // Source (0.2, 0.4, 0.6), destination black, then one run.
    void RunChain(PostProcessChain& chain, const ViewportRect& viewport = {0, 0, int32_t(kPostProcessChainSize), int32_t(kPostProcessChainSize), 0.0f, 1.0f})
    {
        [[maybe_unused]] PostProcessChainLeakCheckPause pause;
        // Both frame buffers are cleared on each call, so a second run in the same test cannot
        // pass on the picture of the first. The source's depth is left alone: a test that needs a
        // certain depth clears it before calling this.
        context->ClearColour(source.Get(), 0.2f, 0.4f, 0.6f, 1.0f);
        context->ClearColour(destination.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
        chain.Run(*context, destination.Get(), source->GetColourTextures()[0], source->GetDepthTexture(), viewport);
        context->Gl().Finish();
    }

    // GL counts rows from the bottom, so (0, 0) is the lower left corner. It reads the fixture's
    // destination only, and what it returns is the last picture the chain wrote there.
    std::array<int, 4> Pixel(int x, int y)
    {
        uint8_t rgba[4] = {};
        glBindFramebuffer(GL_FRAMEBUFFER, destination->Name());
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }

    // An empty set also counts as all free. Tests that need to know whether targets were made look
    // at the entries as well.
    bool AllTargetsFree()
    {
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            if (!entry.IsFree())
                return false;
        }
        return true;
    }

    // The programs are made here because the chain is handed ready effects. The check is an EXPECT
    // since the ASSERT macros can only be used in functions that return void.
    SharedPtr<InvertEffect> MakeEffect(uint32_t priority, uint32_t requirements = 0)
    {
        SharedPtr<InvertEffect> effect = MakeHeapShared<InvertEffect>(priority, requirements);
        EXPECT_TRUE(effect->CreatePrograms());
        return effect;
    }

    // Declared in the fixture so that the pool outlives every chain built on it inside a test
    // body. That is also what lets a test compare the number of entries between runs.
    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    SharedPtr<FrameBuffer> source;
    SharedPtr<FrameBuffer> destination;
};

// The colour RunChain clears the source to, as bytes: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 *
// 255 = 153.
constexpr std::array<int, 4> kSourceBytes {51, 102, 153, 255};
// The source bytes taken from 255: 255 - 51 = 204, 255 - 102 = 153 and 255 - 153 = 102. Alpha
// stays at 255 because the shader writes 1.
constexpr std::array<int, 4> kInvertedBytes {204, 153, 102, 255};

// Allows each channel to be one step off, for the rounding of shader results to 8 bits: 203 passes
// for 204 and 202 does not.
bool Near(const std::array<int, 4>& a, const std::array<int, 4>& b)
{
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    }
    return true;
}

// Compares exactly, without Near, as a plain copy has no arithmetic to round. The empty target set
// shows that the copy goes straight from source to destination with no target in between.
TEST_F(PostProcessChainTest, WithoutEffectsTheSourceIsCopied)
{
    PostProcessChain chain(targets, quadVertices);
    RunChain(chain);
    EXPECT_EQ(Pixel(0, 0), kSourceBytes);
    EXPECT_EQ(Pixel(15, 15), kSourceBytes);
    EXPECT_TRUE(targets.Entries().empty());
}

TEST_F(PostProcessChainTest, WithEveryEffectOffTheOutputIsABlitOfTheSourceByteForByte)
{
    // A source whose every texel differs.
    std::vector<uint8_t> texels;
    // Red and green hold the column and the row, so a shifted or flipped copy would show. Texel
    // (3, 5) is (48, 80, 78, 252), as 3 ^ 5 is 6 and 6 * 13 is 78. Alpha varies too, so a copy
    // that forced it to 255 would fail.
    for (uint32_t y = 0; y < kPostProcessChainSize; ++y) {
        for (uint32_t x = 0; x < kPostProcessChainSize; ++x)
            texels.insert(texels.end(), {uint8_t(16 * x), uint8_t(16 * y), uint8_t((x ^ y) * 13), uint8_t(255 - x)});
    }
    glBindTexture(GL_TEXTURE_2D, source->GetColourTextures()[0]->Name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPostProcessChainSize, kPostProcessChainSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    FrameBuffer::Options options;
    options.flags = FrameBuffer::kPersistent;
    SharedPtr<FrameBuffer> blitted = FrameBuffer::CreateShared();
    ASSERT_TRUE(blitted && blitted->Create2D(kPostProcessChainSize, kPostProcessChainSize, TextureFormatId::kRgba8, 0, 0, options));
    // The expected bytes come from a plain GL blit between equal rectangles, which maps each texel
    // onto itself.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source->Name());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blitted->Name());
    glBlitFramebuffer(0, 0, kPostProcessChainSize, kPostProcessChainSize, 0, 0, kPostProcessChainSize, kPostProcessChainSize,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    auto read = [](FrameBuffer& frameBuffer) {
        std::vector<uint8_t> bytes(kPostProcessChainSize * kPostProcessChainSize * 4, 0xCD);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer.Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kPostProcessChainSize, kPostProcessChainSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return bytes;
    };
    const std::vector<uint8_t> expected = read(*blitted);
    // Checks the yardstick itself: the blit has to give back the uploaded pattern before the
    // chain's output is measured against it.
    ASSERT_EQ(expected, texels);

    // No effect at all, and an effect switched off.
    SharedPtr<InvertEffect> off = MakeEffect(1);
    off->SetEnabled(false);
    // Each pass gets its own chain, while the switched-off effect is shared by both.
    for (bool withEffect : {false, true}) {
        SCOPED_TRACE(withEffect ? "one effect switched off" : "no effect");
        PostProcessChain chain(targets, quadVertices);
        if (withEffect)
            chain.AddEffect(off);
        [[maybe_unused]] PostProcessChainLeakCheckPause pause;
        // Clears alpha to 0 as well, so that the result of the first pass cannot be taken for that
        // of the second.
        context->ClearColour(destination.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        chain.Run(*context, destination.Get(), source->GetColourTextures()[0], source->GetDepthTexture(),
                  {0, 0, int32_t(kPostProcessChainSize), int32_t(kPostProcessChainSize), 0.0f, 1.0f});
        context->Gl().Finish();
        EXPECT_EQ(read(*destination), expected);
        // An empty log means the chain never called Run on the effect. Matching pixels alone would
        // not prove that.
        EXPECT_TRUE(off->sources.empty());
        EXPECT_TRUE(AllTargetsFree());
    }
}

TEST_F(PostProcessChainTest, EffectsSwitchedOnButNoneActiveStillCopyTheSource)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> effect = MakeEffect(1);
    // The base class's switch stays on here, so the chain can tell that there is nothing to run
    // only by asking IsEnabled().
    effect->active = false;
    chain.AddEffect(effect);
    RunChain(chain);
    EXPECT_EQ(Pixel(7, 7), kSourceBytes);
    EXPECT_TRUE(effect->targets.empty());
}

TEST_F(PostProcessChainTest, OneEffectDrawsFromTheSourceIntoTheCallersViewport)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> effect = MakeEffect(1);
    chain.AddEffect(effect);
    // The counter belongs to the context and keeps running, so only the difference counts. A
    // difference of one means that the effect's own draw was the only one.
    const uint32_t drawsBefore = context->Statistics().drawCalls;
    RunChain(chain, {0, 0, 8, 16, 0.0f, 1.0f});
    EXPECT_EQ(context->Statistics().drawCalls, drawsBefore + 1);
    ASSERT_EQ(effect->targets.size(), 1u);
    // Both pointers are the caller's own objects: a single effect reads the source and writes the
    // destination with no target in between.
    EXPECT_EQ(effect->targets[0], destination.Get());
    EXPECT_EQ(effect->sources[0], source->GetColourTextures()[0]);
    EXPECT_EQ(effect->viewports[0].width, 8);
    const std::array<int, 4> inside = Pixel(3, 3);
    EXPECT_TRUE(Near(inside, kInvertedBytes)) << inside[0] << " " << inside[1] << " " << inside[2] << " " << inside[3];
    // Outside the viewport the destination keeps its black.
    EXPECT_EQ(Pixel(12, 3), (std::array<int, 4> {0, 0, 0, 255}));
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(PostProcessChainTest, ThreeEffectsPingPongIntoTheDestinationAndHandEveryTargetBack)
{
    PostProcessChain chain(targets, quadVertices);
    std::vector<SharedPtr<InvertEffect>> effects = {MakeEffect(1), MakeEffect(3), MakeEffect(2)};
    for (const SharedPtr<InvertEffect>& effect : effects)
        chain.AddEffect(effect);
    // Sorted by descending priority.
    ASSERT_EQ(chain.Effects().size(), 3u);
    // The effects were added with priorities 1, 3 and 2, so the chain runs them as effects[1],
    // effects[2], effects[0]. The indices below refer to the order of adding, not of running.
    EXPECT_EQ(chain.Effects()[0].Get(), effects[1].Get());
    EXPECT_EQ(chain.Effects()[2].Get(), effects[0].Get());

    RunChain(chain);
    const std::string first = effects[1]->targets.at(0)->DebugName();
    const std::string second = effects[2]->targets.at(0)->DebugName();
    EXPECT_EQ(first, "PostProcessEffectDstRT");
    EXPECT_EQ(second, "PostProcessEffectSrcRT");
    // The last effect to run has to write the caller's frame buffer, or the picture would end up
    // in a pooled target.
    EXPECT_EQ(effects[0]->targets.at(0), destination.Get());
    // The second reads what the first wrote.
    EXPECT_EQ(effects[2]->sources.at(0), effects[1]->targets.at(0)->GetColourTextures()[0]);
    // Three inversions come to the same as one.
    EXPECT_TRUE(Near(Pixel(5, 5), kInvertedBytes));
    EXPECT_TRUE(AllTargetsFree());
    // A second run has to reuse the targets of the first: if one had not been handed back, the set
    // would have to grow.
    const size_t made = targets.Entries().size();
    RunChain(chain);
    EXPECT_EQ(targets.Entries().size(), made);
    EXPECT_TRUE(Near(Pixel(5, 5), kInvertedBytes));
}

TEST_F(PostProcessChainTest, ADepthLevelRequirementCopiesTheDepthWithTheColour)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsDepthMinLevels);
    chain.AddEffect(effect);
    // The minimum levels are made from the depth, so the chain adds the depth requirement by
    // itself even though the effect asked only for the levels.
    EXPECT_EQ(chain.PreparedInputs(), kPostProcessNeedsDepthMinLevels | kPostProcessNeedsDepth);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    context->ClearDepthStencil(source.Get(), 0, 2, 0.25f);
    RunChain(chain);
    // The effect reads the copy, whose target carries a depth attachment with the scene's depth.
    ASSERT_EQ(effect->sources.size(), 1u);
    // With one effect and no need for depth the source would be read directly. Here the effect
    // gets the colour of the copy, because colour and depth are copied together.
    EXPECT_NE(effect->sources[0], source->GetColourTextures()[0]);
    FrameBuffer* sourceTarget = nullptr;
    // The chain does not hand out its targets, so the copy is found in the set by its debug name.
    for (const RenderTargetSet::Entry& entry : targets.Entries()) {
        if (std::string(entry.frameBuffer->DebugName()) == "PostProcessEffectSrcRT")
            sourceTarget = entry.frameBuffer.Get();
    }
    ASSERT_NE(sourceTarget, nullptr);
    ASSERT_NE(sourceTarget->GetDepthTexture(), nullptr);
    float depth = 0.0f;
    glBindFramebuffer(GL_FRAMEBUFFER, sourceTarget->Name());
    glReadPixels(4, 4, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-4f);
    EXPECT_TRUE(Near(Pixel(5, 5), kInvertedBytes));
}

// Recorded invalidations of one run: texture names and framebuffer attachments.
std::vector<uint32_t> g_invalidatedTextures;
// Globals, because the hooks below are stored as plain function pointers and lambdas that become
// such pointers cannot capture. The test empties both lists before its run.
std::vector<uint32_t> g_invalidatedAttachments;

TEST_F(PostProcessChainTest, TheTargetCarryingTheEffectsDepthDropsItsColourButKeepsTheDepth)
{
    // Switches the capability on whatever the device reported, since the test expects to see
    // invalidation calls.
    DeviceCapabilities caps = device->Caps();
    caps.invalidateSubdata = true;
    device->SetCaps(caps);
    // One copy of the function table is kept to be put back at the end, the other gets the
    // recording hooks.
    const GlFunctions original = context->Gl();
    GlFunctions counting = original;
    // Records the name and then passes the call on, so the contents really are given up and the
    // depth read at the end is a true test. It forwards through the unchecked table because the
    // context's own table holds this hook once it is replaced, and calling that would never
    // return.
    counting.InvalidateTexImage = [](uint32_t name, int32_t level) {
        g_invalidatedTextures.push_back(name);
        UncheckedGlFunctions().InvalidateTexImage(name, level);
    };
    counting.InvalidateFramebuffer = [](uint32_t target, int32_t count, const uint32_t* attachments) {
        g_invalidatedAttachments.insert(g_invalidatedAttachments.end(), attachments, attachments + count);
        UncheckedGlFunctions().InvalidateFramebuffer(target, count, attachments);
    };
    context->ReplaceGlFunctions(counting);
    g_invalidatedTextures.clear();
    g_invalidatedAttachments.clear();

    // The first effect reads the depth and draws into the destination target; the source target
    // it consumed holds the depth the second still reads.
    PostProcessChain chain(targets, quadVertices);
    // Priority 2 runs before priority 1. Both ask for depth, so the depth has to outlive the first
    // effect's run.
    SharedPtr<InvertEffect> first = MakeEffect(2, kPostProcessNeedsDepth);
    SharedPtr<InvertEffect> second = MakeEffect(1, kPostProcessNeedsDepth);
    chain.AddEffect(first);
    chain.AddEffect(second);
    context->ClearDepthStencil(source.Get(), 0, 2, 0.25f);
    RunChain(chain);
    ASSERT_EQ(second->depths.size(), 1u);
    ASSERT_NE(second->depths[0], nullptr);
    EXPECT_EQ(second->depths[0], first->depths[0]);

    FrameBuffer* sourceTarget = nullptr;
    for (const RenderTargetSet::Entry& entry : targets.Entries()) {
        if (std::string(entry.frameBuffer->DebugName()) == "PostProcessEffectSrcRT")
            sourceTarget = entry.frameBuffer.Get();
    }
    ASSERT_NE(sourceTarget, nullptr);
    // Ties the two together: the depth the second effect was given is the attachment of the very
    // target whose colour the first effect had used up.
    ASSERT_EQ(sourceTarget->GetDepthTexture(), second->depths[0]);
    auto invalidated = [](uint32_t name) {
        return std::find(g_invalidatedTextures.begin(), g_invalidatedTextures.end(), name) != g_invalidatedTextures.end();
    };
    // After the first effect nobody reads this colour again, so it may be dropped. The depth
    // beside it is still to be read, so its texture must not appear in the list.
    EXPECT_TRUE(invalidated(sourceTarget->GetColourTextures()[0]->Name()));
    EXPECT_FALSE(invalidated(sourceTarget->GetDepthTexture()->Name()));
    // Contents can also be dropped by attachment instead of by texture, so that route is checked
    // for depth and stencil as well.
    for (uint32_t attachment : g_invalidatedAttachments) {
        EXPECT_NE(attachment, uint32_t(GL_DEPTH_ATTACHMENT));
        EXPECT_NE(attachment, uint32_t(GL_STENCIL_ATTACHMENT));
    }
    float depth = 0.0f;
    glBindFramebuffer(GL_FRAMEBUFFER, sourceTarget->Name());
    glReadPixels(4, 4, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_NEAR(depth, 0.25f, 1e-4f);
    // Inverted twice.
    EXPECT_TRUE(Near(Pixel(5, 5), std::array<int, 4> {51, 102, 153, 255}));
    // Puts the plain table back so that later calls through the context no longer go to the hooks.
    context->ReplaceGlFunctions(original);
}

TEST_F(PostProcessChainTest, ASourceThatIsTheDestinationsOwnAttachmentIsCopiedFirst)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> effect = MakeEffect(1);
    chain.AddEffect(effect);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    // RunChain is of no use here, as it clears the destination to black: in this test the
    // destination holds the source picture.
    context->ClearColour(destination.Get(), 0.2f, 0.4f, 0.6f, 1.0f);
    GpuTexture* own = destination->GetColourTextures()[0];
    chain.Run(*context, destination.Get(), own, nullptr, {0, 0, int32_t(kPostProcessChainSize), int32_t(kPostProcessChainSize), 0.0f, 1.0f});
    context->Gl().Finish();
    ASSERT_EQ(effect->sources.size(), 1u);
    // Reading a texture while drawing into it has undefined results in GL, so the effect has to be
    // given another texture than the destination's own.
    EXPECT_NE(effect->sources[0], own);
    EXPECT_TRUE(Near(Pixel(9, 9), kInvertedBytes));
}

TEST_F(PostProcessChainTest, AMultisampledSourceIsResolvedBeforeTheFirstEffect)
{
    TextureDesc desc;
    desc.width = kPostProcessChainSize;
    desc.height = kPostProcessChainSize;
    desc.format = TextureFormatId::kRgba8;
    desc.samples = 4;
    desc.mipLevels = 1;
    SharedPtr<FrameBuffer> multisampled =
        FrameBuffer::CreateShared("MultisampledScene", 0x9100, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
    ASSERT_TRUE(multisampled);
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> effect = MakeEffect(1);
    chain.AddEffect(effect);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    context->ClearColour(multisampled.Get(), 0.2f, 0.4f, 0.6f, 1.0f);
    context->ClearColour(destination.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
    GpuTexture* colour = multisampled->GetColourTextures()[0];
    chain.Run(*context, destination.Get(), colour, nullptr, {0, 0, int32_t(kPostProcessChainSize), int32_t(kPostProcessChainSize), 0.0f, 1.0f});
    context->Gl().Finish();
    ASSERT_EQ(effect->sources.size(), 1u);
    EXPECT_NE(effect->sources[0], colour);
    // The effect's shader reads through a sampler2D, which cannot sample a multisampled texture,
    // so what it gets must have one sample per texel.
    EXPECT_EQ(effect->sources[0]->Desc().samples, 1u);
    EXPECT_TRUE(Near(Pixel(2, 13), kInvertedBytes));
}

TEST_F(PostProcessChainTest, AnEffectIsAddedOnceAndEqualPrioritiesKeepTheirOrder)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<InvertEffect> a = MakeEffect(0);
    SharedPtr<InvertEffect> b = MakeEffect(0);
    SharedPtr<InvertEffect> c = MakeEffect(10);
    chain.AddEffect(a);
    chain.AddEffect(b);
    chain.AddEffect(a);
    chain.AddEffect(c);
    // Four calls leave three effects: the second adding of a is ignored and does not move it
    // behind b. c comes first through its priority of 10, while a and b, both 0, stay in the order
    // they were added.
    ASSERT_EQ(chain.Effects().size(), 3u);
    EXPECT_EQ(chain.Effects()[0].Get(), c.Get());
    EXPECT_EQ(chain.Effects()[1].Get(), a.Get());
    EXPECT_EQ(chain.Effects()[2].Get(), b.Get());
}

TEST_F(PostProcessChainTest, ColourLevelsAreHalfAndQuarterSizeCopiesOfTheSource)
{
    PostProcessChain chain(targets, quadVertices);
    ASSERT_TRUE(chain.BuildPrograms());
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsLuminance);
    effect->readLevel = true;
    chain.AddEffect(effect);
    // The luminance asks for the colour levels.
    EXPECT_EQ(chain.PreparedInputs(), kPostProcessNeedsLuminance | kPostProcessNeedsColourLevels);
    RunChain(chain);
    ASSERT_EQ(effect->frames.size(), 1u);
    // This refers into the effect's own list, which grows with every run and may then move its
    // entries. It must not be used after the next RunChain.
    const PostProcessFrame& frame = effect->frames[0];
    ASSERT_NE(frame.colourLevels[0], nullptr);
    ASSERT_NE(frame.colourLevels[1], nullptr);
    EXPECT_STREQ(frame.colourLevels[0]->DebugName(), "PostProcessDownsampleRT0");
    EXPECT_STREQ(frame.colourLevels[1]->DebugName(), "PostProcessDownsampleRT1");
    // 16 / 2 = 8 for the first level and 16 / 4 = 4 for the second.
    EXPECT_EQ(frame.colourLevels[0]->GetColourTextures()[0]->Desc().width, kPostProcessChainSize / 2);
    EXPECT_EQ(frame.colourLevels[1]->GetColourTextures()[0]->Desc().height, kPostProcessChainSize / 4);
    EXPECT_EQ(frame.depthMinLevels[0], nullptr);
    ASSERT_EQ(effect->levelBytes.size(), size_t(kPostProcessChainSize / 4) * (kPostProcessChainSize / 4) * 4);
    // Steps through the 4 x 4 level one texel at a time. The source is a single colour, so halving
    // it must leave that colour unchanged.
    for (size_t i = 0; i < effect->levelBytes.size(); i += 4) {
        const std::array<int, 4> texel {effect->levelBytes[i], effect->levelBytes[i + 1], effect->levelBytes[i + 2], effect->levelBytes[i + 3]};
        ASSERT_TRUE(Near(texel, kSourceBytes)) << i;
    }
    // The tone parameters reach the effects at their construction values.
    EXPECT_EQ(frame.toneParameters, (std::array<float, 6> {0.0f, 5.25f, 2.75f, 0.0f, 5.0f, 0.5f}));
    EXPECT_TRUE(frame.useAdaptedLuminance);
    EXPECT_TRUE(AllTargetsFree());
    // A second run makes no new target.
    const size_t made = targets.Entries().size();
    RunChain(chain);
    EXPECT_EQ(targets.Entries().size(), made);
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(PostProcessChainTest, TheLuminanceIsMeasuredOnLevelOneAndHandedToTheEffects)
{
    PostProcessChain chain(targets, quadVertices);
    ASSERT_TRUE(chain.BuildPrograms());
    // Without the stage the measurement is skipped.
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsLuminance);
    effect->readLevel = true;
    chain.AddEffect(effect);
    RunChain(chain);
    ASSERT_EQ(effect->frames.size(), 1u);
    // The programs are built but InitLuminance has not been called yet, so the run goes on without
    // a luminance instead of failing.
    EXPECT_EQ(effect->frames[0].luminanceTexture, nullptr);

    ASSERT_TRUE(chain.InitLuminance(11));
    // The measured value of a uniform (0.2, 0.4, 0.6) scene is its luminance.
    const float expected = 0.2125f * 0.2f + 0.7154f * 0.4f + 0.0721f * 0.6f + 0.0001f;
    // Returns a reference to the chain's setting. When it is false the effects are handed the
    // frame's measured texture, otherwise the adapted one.
    chain.UseAdaptedLuminance() = false;
    RunChain(chain);
    ASSERT_EQ(effect->frames.size(), 2u);
    EXPECT_EQ(effect->frames[1].luminance, chain.Luminance());
    EXPECT_EQ(effect->frames[1].luminanceTexture, chain.Luminance()->MeasuredTexture());
    // The expected value is 0.0425 + 0.28616 + 0.04326 + 0.0001 = 0.37202, and the read value may
    // be 0.1 percent off.
    EXPECT_NEAR(effect->luminanceValue, expected, 1e-3f * expected);
    // The adapted value after a step of 0 is still the first frame's 1.
    chain.UseAdaptedLuminance() = true;
    RunChain(chain);
    EXPECT_EQ(effect->frames[2].luminanceTexture, chain.Luminance()->AdaptedTexture());
    EXPECT_NEAR(effect->luminanceValue, 1.0f, 1e-5f);
    // The luminance stage holds on to targets of its own between runs, so the set is entirely free
    // only after this call.
    chain.ReleaseGLObjects();
    EXPECT_TRUE(AllTargetsFree());
}

// The reference's 64 x 64 high-range scene through the whole chain: halved twice into colour
// level 1, reduced to its measured log-average and adapted from the first frame's 1.0 at 1/60 s
// steps with the exposure speed of tone parameter 5, as luminance.txt's float row says.
TEST_F(PostProcessChainTest, AHighRangeSceneIsMeasuredAndAdaptedThroughTheChainAsTheReference)
{
    constexpr uint32_t kSize = 64;
    constexpr uint32_t kRgba32F = 1;
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / "lum-input.f32", std::ios::binary);
    std::vector<float> input(kSize * kSize * 4);
    in.read(reinterpret_cast<char*>(input.data()), std::streamsize(input.size() * sizeof(float)));
    // A file shorter than the 64 * 64 * 4 floats asked for also sets the stream's fail state, so a
    // truncated input stops the test here.
    ASSERT_TRUE(in);
    // luminance.txt, float row: name, measured value, ten adapted values, then two more.
    std::ifstream rows(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / "luminance.txt");
    std::string name;
    float measured = 0.0f;
    std::array<float, 10> adapted {};
    // Reads the first word of each row and skips the rest of the line. On the wanted row the loop
    // stops right behind the name, so the next reads get that row's numbers. If the row is missing
    // the loop ends with the file, and the check below fails.
    while (rows >> name && name != "float")
        rows.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    ASSERT_EQ(name, "float");
    rows >> measured;
    for (float& value : adapted)
        rows >> value;
    ASSERT_TRUE(rows);

    FrameBuffer::Options options;
    options.flags = FrameBuffer::kPersistent;
    SharedPtr<FrameBuffer> scene = FrameBuffer::CreateShared();
    SharedPtr<FrameBuffer> picture = FrameBuffer::CreateShared();
    // Scene and picture are both float targets, so values above 1 are not clipped on the way
    // through.
    ASSERT_TRUE(scene && scene->Create2D(kSize, kSize, kRgba32F, 0, 0, options));
    ASSERT_TRUE(picture && picture->Create2D(kSize, kSize, kRgba32F, 0, 0, options));
    glBindTexture(GL_TEXTURE_2D, scene->GetColourTextures()[0]->Name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(kSize), GLsizei(kSize), GL_RGBA, GL_FLOAT, input.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    PostProcessChain chain(targets, quadVertices);
    ASSERT_TRUE(chain.BuildPrograms());
    ASSERT_TRUE(chain.InitLuminance(11));
    // The same value that entry 5 has when the chain is built, set here so that the adaptation
    // speed does not rest on that default.
    chain.ToneParameters()[5].SetTarget(0.5f, 0, 0);
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsLuminance);
    effect->readLevel = true;
    chain.AddEffect(effect);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    const ViewportRect whole {0, 0, int32_t(kSize), int32_t(kSize), 0.0f, 1.0f};
    // Every run adapts from the value the run before it left, so the steps must go in order on one
    // chain, with no extra run that has a time step in between.
    for (size_t step = 0; step < adapted.size(); ++step) {
        chain.UseAdaptedLuminance() = true;
        chain.Run(*context, picture.Get(), scene->GetColourTextures()[0], nullptr, whole, 1.0f / 60.0f);
        context->Gl().Finish();
        EXPECT_NEAR(effect->luminanceValue, adapted[step], 1e-3f * adapted[step]) << "step " << step;
    }
    // A step of 0 moves nothing; the measured value is the frame's own.
    chain.UseAdaptedLuminance() = false;
    // The measured value depends on this frame alone, so it must match the reference however far
    // the adaptation has come.
    chain.Run(*context, picture.Get(), scene->GetColourTextures()[0], nullptr, whole, 0.0f);
    context->Gl().Finish();
    EXPECT_NEAR(effect->luminanceValue, measured, 1e-3f * measured);
    chain.UseAdaptedLuminance() = true;
    // Switching back must show the last of the ten values again: the run that handed out the
    // measured texture, with its step of 0, has not moved the adapted one.
    chain.Run(*context, picture.Get(), scene->GetColourTextures()[0], nullptr, whole, 0.0f);
    context->Gl().Finish();
    EXPECT_NEAR(effect->luminanceValue, adapted.back(), 1e-3f * adapted.back());
    chain.ReleaseGLObjects();
    EXPECT_TRUE(AllTargetsFree());
}

// Sources too small for the quarter-size level: the measurement that reads it is skipped, the
// levels that fit are still made and the effect still draws.
TEST_F(PostProcessChainTest, ASourceTooSmallForTheQuarterLevelSkipsTheLuminanceAndStillDraws)
{
    PostProcessChain chain(targets, quadVertices);
    ASSERT_TRUE(chain.BuildPrograms());
    // The luminance is set up on purpose, so that only the size of the source can be the reason
    // for skipping it below.
    ASSERT_TRUE(chain.InitLuminance(11));
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsLuminance);
    chain.AddEffect(effect);
    // The level sizes are whole-number halvings: 3 gives 1 and then 0, while 1 gives 0 at once. A
    // size of 0 means there is no level to make.
    for (uint32_t size : {3u, 1u}) {
        SCOPED_TRACE(size);
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        SharedPtr<FrameBuffer> small = FrameBuffer::CreateShared();
        ASSERT_TRUE(small && small->Create2D(size, size, TextureFormatId::kRgba8, 0, 0, options));
        [[maybe_unused]] PostProcessChainLeakCheckPause pause;
        context->ClearColour(small.Get(), 0.2f, 0.4f, 0.6f, 1.0f);
        context->ClearColour(destination.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
        // The effect is shared by both sizes, so its log already has an entry in the second pass
        // and only the growth counts.
        const size_t runs = effect->frames.size();
        chain.Run(*context, destination.Get(), small->GetColourTextures()[0], nullptr,
                  {0, 0, int32_t(size), int32_t(size), 0.0f, 1.0f});
        context->Gl().Finish();
        ASSERT_EQ(effect->frames.size(), runs + 1);
        const PostProcessFrame& frame = effect->frames.back();
        EXPECT_EQ(frame.luminanceTexture, nullptr);
        EXPECT_EQ(frame.luminance, nullptr);
        EXPECT_EQ(frame.colourLevels[1], nullptr);
        // A 3 x 3 source still has its 1 x 1 half-size level; a 1 x 1 source has none.
        if (size == 3) {
            ASSERT_NE(frame.colourLevels[0], nullptr);
            EXPECT_EQ(frame.colourLevels[0]->GetColourTextures()[0]->Desc().width, 1u);
        } else {
            EXPECT_EQ(frame.colourLevels[0], nullptr);
        }
        EXPECT_TRUE(Near(Pixel(0, 0), kInvertedBytes));
        // The first column outside the viewport, x = 3 or x = 1, must still have the black of the
        // clear.
        EXPECT_EQ(Pixel(int(size), 0), (std::array<int, 4> {0, 0, 0, 255}));
        // The luminance stage keeps its own targets; every one the run took is back.
        for (const RenderTargetSet::Entry& entry : targets.Entries()) {
            // rfind with a start of 0 can only match at the front of the string, so this asks
            // whether the name begins with the prefix.
            if (std::string(entry.frameBuffer->DebugName()).rfind("AvgLum", 0) != 0) {
                EXPECT_TRUE(entry.IsFree()) << entry.frameBuffer->DebugName();
            }
        }
    }
    chain.ReleaseGLObjects();
    EXPECT_TRUE(AllTargetsFree());
}

// The levels of tools/glsl_reference.py's blur input: bilinear halvings with GL's texel centres
// and clamp to edge.
TEST_F(PostProcessChainTest, ColourLevelsOfAFloatSceneAreTheReferenceHalvings)
{
    constexpr uint32_t kSize = 64;
    // Format 1: RGBA with 32-bit float channels.
    constexpr uint32_t kRgba32F = 1;
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / "blur-input.f32", std::ios::binary);
    std::vector<float> input(kSize * kSize * 4);
    in.read(reinterpret_cast<char*>(input.data()), std::streamsize(input.size() * sizeof(float)));
    ASSERT_TRUE(in);
    FrameBuffer::Options options;
    options.flags = FrameBuffer::kPersistent;
    SharedPtr<FrameBuffer> scene = FrameBuffer::CreateShared();
    SharedPtr<FrameBuffer> picture = FrameBuffer::CreateShared();
    ASSERT_TRUE(scene && scene->Create2D(kSize, kSize, kRgba32F, 0, 0, options));
    ASSERT_TRUE(picture && picture->Create2D(kSize, kSize, kRgba32F, 0, 0, options));
    glBindTexture(GL_TEXTURE_2D, scene->GetColourTextures()[0]->Name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(kSize), GLsizei(kSize), GL_RGBA, GL_FLOAT, input.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    PostProcessChain chain(targets, quadVertices);
    // The levels are drawn with the chain's own copier, made with its programs.
    ASSERT_TRUE(chain.BuildPrograms());
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsColourLevels);
    effect->readLevelFloats = true;
    chain.AddEffect(effect);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    chain.Run(*context, picture.Get(), scene->GetColourTextures()[0], nullptr, {0, 0, int32_t(kSize), int32_t(kSize), 0.0f, 1.0f});
    context->Gl().Finish();
    for (size_t level = 0; level < 2; ++level) {
        const std::string name = "colour-level" + std::to_string(level) + ".f32";
        std::ifstream file(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
        // The 64 x 64 scene gives sides of 32 and 16, that is 4096 and 1024 floats.
        const size_t side = kSize >> (level + 1);
        std::vector<float> expected(side * side * 4);
        file.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * sizeof(float)));
        ASSERT_TRUE(file) << name;
        // Has to hold before the loop, which uses the same index for both lists. It also fails if
        // the level was never read back.
        ASSERT_EQ(effect->levelFloats[level].size(), expected.size()) << name;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(effect->levelFloats[level][i], expected[i], 1e-3f) << name << " value " << i;
    }
    EXPECT_TRUE(AllTargetsFree());
}

TEST_F(PostProcessChainTest, DepthMinimumLevelsAreMadeFromTheCopiedDepth)
{
    PostProcessChain chain(targets, quadVertices);
    ASSERT_TRUE(chain.BuildPrograms());
    SharedPtr<InvertEffect> effect = MakeEffect(1, kPostProcessNeedsDepthMinLevels);
    effect->readLevel = true;
    chain.AddEffect(effect);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    context->ClearDepthStencil(source.Get(), 0, 2, 0.375f);
    RunChain(chain);
    ASSERT_EQ(effect->frames.size(), 1u);
    const PostProcessFrame& frame = effect->frames[0];
    ASSERT_NE(frame.depthMinLevels[1], nullptr);
    // The effect asked for minimum levels only, so neither the maximum levels nor the colour
    // levels may be made for it.
    EXPECT_EQ(frame.depthMaxLevels[0], nullptr);
    EXPECT_EQ(frame.colourLevels[0], nullptr);
    EXPECT_STREQ(frame.depthMinLevels[0]->DebugName(), "PostProcessDownsampleDepthMinRT");
    EXPECT_EQ(frame.depthMinLevels[1]->GetDepthTexture()->Desc().format, TextureFormatId::kDepth16);
    EXPECT_EQ(frame.depthMinLevels[1]->GetDepthTexture()->Desc().width, kPostProcessChainSize / 4);
    // A 16-bit depth has steps of about 0.000015, so the rounding of 0.375 fits well inside the
    // tolerance.
    EXPECT_NEAR(effect->levelDepth, 0.375f, 1e-4f);
    // The effect got the copy's depth.
    ASSERT_EQ(effect->depths.size(), 1u);
    EXPECT_NE(effect->depths[0], nullptr);
    // The effect must see the depth copied along with the colour, not the caller's own texture.
    EXPECT_NE(effect->depths[0], source->GetDepthTexture());
    EXPECT_TRUE(AllTargetsFree());
}

// texelFetch takes whole texel coordinates, so no filtering blurs the result. The limit of 15 is
// the last index of the 16 x 16 target and has to follow kPostProcessChainSize if that changes.
constexpr const char* kShiftFragment = "#version 140\nout vec4 colour;\nuniform sampler2D sSourceTex;\n"
                                       "void main() { ivec2 p = min(ivec2(gl_FragCoord.xy) + ivec2(1, 0), ivec2(15));\n"
                                       "colour = texelFetch(sSourceTex, p, 0); }\n";

// Reads its right-hand neighbour: run in place it would read texels it has already written.
class ShiftEffect final : public SourceDrawingEffect {
public:
    ShiftEffect()
        : SourceDrawingEffect(101, 1)
    {
        m_enabled = true;
    }
    ~ShiftEffect() override { GiveBackAndDrop(m_program); }
    // Uses the program without checking it, so CreatePrograms() must have succeeded before the
    // chain runs this effect. The test asserts that first.
    void Run(const PostProcessRunArgs& args) override { DrawFromSource(args, *m_program, m_layout); }
    bool CreatePrograms() override
    {
        m_program = SourceProgramCache::Instance()->GetOrCreate(test::kQuadVertex.c_str(), kShiftFragment);
        return bool(m_program);
    }
    void ReleaseResources() override { GiveBack(m_program); }
    [[nodiscard]] uint32_t Requirements() const override { return 0; }

private:
    SharedPtr<ShaderProgram> m_program;
    VertexLayout m_layout;
};

TEST_F(PostProcessChainTest, ANeighbourReadingEffectRunInPlaceReadsTheUnchangedSource)
{
    PostProcessChain chain(targets, quadVertices);
    SharedPtr<ShiftEffect> effect = MakeHeapShared<ShiftEffect>();
    ASSERT_TRUE(effect->CreatePrograms());
    chain.AddEffect(effect);
    // Column x holds 10 x; the shift moves every column one to the left, the last repeats.
    std::vector<uint8_t> texels;
    for (uint32_t y = 0; y < kPostProcessChainSize; ++y)
        for (uint32_t x = 0; x < kPostProcessChainSize; ++x)
            texels.insert(texels.end(), {uint8_t(10 * x), uint8_t(y), 0, 255});
    // The destination's own texture is filled with the pattern and also passed as the source,
    // which makes this a run in place.
    GpuTexture* own = destination->GetColourTextures()[0];
    glBindTexture(GL_TEXTURE_2D, own->Name());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPostProcessChainSize, kPostProcessChainSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    [[maybe_unused]] PostProcessChainLeakCheckPause pause;
    chain.Run(*context, destination.Get(), own, nullptr, {0, 0, int32_t(kPostProcessChainSize), int32_t(kPostProcessChainSize), 0.0f, 1.0f});
    context->Gl().Finish();
    for (int x = 0; x < int(kPostProcessChainSize); ++x) {
        // Column 0 must hold 10, column 14 holds 150, and column 15 also holds 150 because the
        // shader stops at the last texel.
        const int expected = 10 * std::min(x + 1, int(kPostProcessChainSize) - 1);
        EXPECT_EQ(Pixel(x, 3)[0], expected) << x;
        // Green holds the row number, so 3 shows that nothing has moved up or down.
        EXPECT_EQ(Pixel(x, 3)[1], 3) << x;
    }
}

// Tests the planning function by itself, so it needs no fixture and no GL context.
TEST(PostProcessChainPlan, EffectsAlternateBetweenTheTwoTargetsAndTheLastWritesTheCaller)
{
    using E = EffectOutput;
    // With no effects there is nothing to plan, and the chain only copies the source.
    EXPECT_TRUE(PlanEffectOutputs(0).empty());
    EXPECT_EQ(PlanEffectOutputs(1), (std::vector<E> {E::Caller}));
    // Each effect reads what the one before it wrote, so neighbours must never share a target.
    // Three effects write the destination target, the source target and then the caller's, the
    // same order the debug names show in the test with three effects.
    EXPECT_EQ(PlanEffectOutputs(3), (std::vector<E> {E::DestinationTarget, E::SourceTarget, E::Caller}));
    EXPECT_EQ(PlanEffectOutputs(4), (std::vector<E> {E::DestinationTarget, E::SourceTarget, E::DestinationTarget, E::Caller}));
}

}
}
