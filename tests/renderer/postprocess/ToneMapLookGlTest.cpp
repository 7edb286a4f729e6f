// The tone mapping as a look sets it up, on llvmpipe: colour-remap tables fetched by id from the
// sprite archive through the texture manager (as 256 x 16 strips and as volumes), the flag that
// puts the identity table in every slot, and the composite of a chain that has no luminance
// measurement; each read back and compared with tools/glsl_reference.py.
#include "renderer/postprocess/PostProcessSettingsStack.h"

#include "core/HeapShared.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/ProgramCacheSupport.h"
#include "shaders/SourceProgramCache.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

std::vector<uint8_t> ToneMapLookFile(const std::string& name)
{
    std::ifstream in(std::filesystem::path(KILN_GLSL_REFERENCE_DIR) / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> ToneMapLookFloats(const std::string& name)
{
    const std::vector<uint8_t> bytes = ToneMapLookFile(name);
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The sprite archive of the look's remap tables: each id serves one of the reference's packed
// sprite files; any other id or archive has nothing.
class ToneMapLookSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive archive, int32_t group) override
    {
        return archive == TextureArchive::Sprite && files.count(group) != 0 ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        if (RequestGroup(archive, group) != ArchiveStatus::Ready)
            return ArchiveStatus::NotFound;
        const std::vector<uint8_t> bytes = ToneMapLookFile(files.at(group));
        if (bytes.empty())
            return ArchiveStatus::NotFound;
        out = MakeHeapShared<DataBlock>();
        return out->Assign(bytes) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }
    std::map<int32_t, std::string> files;
};

constexpr int32_t kGbrId = 31;
constexpr int32_t kBrgId = 32;

class ToneMapLookGlTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's compiler and draw path keep small records that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        ProgramCacheFixture::SetUp();
        if (HasFatalFailure())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        // The strip in the winding the full-screen presets keep.
        const float quad[] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1};
        ASSERT_TRUE(quadVertices.CreateVertexBuffer(sizeof quad, quad));
        sprites.files = {{kGbrId, "remap-gbr.sprite"}, {kBrgId, "remap-brg.sprite"}};
        chain = std::make_unique<PostProcessChain>(targets, quadVertices);
        tone = MakeHeapShared<ToneMapBloomEffect>(&targets);
        chain->AddEffect(tone);
        stack = std::make_unique<PostProcessSettingsStack>(*chain, &manager);

        const std::vector<float> scene = ToneMapLookFloats("composite-scene.f32");
        ASSERT_EQ(scene.size(), 8u * 8u * 4u);
        sceneTarget = FloatTarget(8, 8, scene.data());
        const float average[4] = {0.5f, 0.0f, 0.0f, 1.0f};
        luminanceTarget = FloatTarget(1, 1, average);
        TextureDesc desc;
        desc.width = 8;
        desc.height = 8;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        destination = FrameBuffer::CreateShared("ToneMapLookDestination", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
        ASSERT_TRUE(destination && sceneTarget && luminanceTarget);
    }

    void TearDown() override
    {
        stack.reset();
        chain.reset();
        tone = nullptr;
        manager.ClearCaches();
        sceneTarget = nullptr;
        luminanceTarget = nullptr;
        destination = nullptr;
        targets.Clear();
        quadVertices.Release();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        ProgramCacheFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    // An RGBA float target holding `pixels`, sampled bilinearly with clamp to edge.
    static SharedPtr<FrameBuffer> FloatTarget(uint32_t width, uint32_t height, const float* pixels)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = 1;
        desc.mipLevels = 1;
        SharedPtr<FrameBuffer> target = FrameBuffer::CreateShared("ToneMapLookInput", GL_TEXTURE_2D, &desc, 1, TextureDesc {}, FrameBuffer::kPersistent);
        if (!target)
            return target;
        GpuTexture* texture = target->GetColourTextures()[0];
        texture->SetSamplerState(PredefinedStates::Sampler(4), true);
        glBindTexture(GL_TEXTURE_2D, texture->Name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
        return target;
    }

    // A look of operator 0 with sRGB output and colour correction, bloom off.
    static PostProcessSettings Look(bool volume)
    {
        PostProcessSettings look;
        look.rendererFlag = 1;
        look.toneMappingEnabled = true;
        look.bloomEnabled = false;
        look.toneMap.toneOperator = 0;
        look.toneMap.srgbOutput = true;
        look.toneMap.colourCorrection = true;
        look.toneMap.volumeTextures = volume;
        return look;
    }

    // One composite of the scene into the 8 x 8 destination, with the measured luminance 0.5
    // when `withLuminance`; the destination read back as values 0..1.
    std::vector<float> Draw(bool withLuminance)
    {
        PostProcessFrame frame;
        frame.toneParameters = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};
        frame.luminanceTexture = withLuminance ? luminanceTarget->GetColourTextures()[0] : nullptr;
        frame.targets = &targets;
        PostProcessRunArgs args;
        args.context = context;
        args.target = destination.Get();
        args.source = sceneTarget->GetColourTextures()[0];
        args.viewport = ViewportRect {0, 0, 8, 8, 0.0f, 1.0f};
        args.quadVertices = &quadVertices;
        args.frame = &frame;
        context->ClearColour(destination.Get(), 1.0f, 0.0f, 1.0f, 1.0f);
        tone->Run(args);
        context->Gl().Finish();
        std::vector<uint8_t> bytes(8 * 8 * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, destination->Name());
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        std::vector<float> drawn(bytes.begin(), bytes.end());
        for (float& value : drawn)
            value /= 255.0f;
        return drawn;
    }

    RenderTargetSet targets {"GlobalRTManager"};
    GpuBuffer quadVertices;
    ToneMapLookSprites sprites;
    TextureManager manager {sprites};
    std::unique_ptr<PostProcessChain> chain;
    SharedPtr<ToneMapBloomEffect> tone;
    std::unique_ptr<PostProcessSettingsStack> stack;
    SharedPtr<FrameBuffer> sceneTarget;
    SharedPtr<FrameBuffer> luminanceTarget;
    SharedPtr<FrameBuffer> destination;
};

::testing::AssertionResult ToneMapLookNear(const std::vector<float>& actual, const std::vector<float>& expected)
{
    if (actual.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= 2.0f / 255.0f))
            return ::testing::AssertionFailure() << "value " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// The look names its tables by id; the texture manager reads them from the sprite archive and
// makes the strip a 2D texture or a 16 x 16 x 16 volume, and the composite mixes them as the
// reference does (REMAP_CASES of tools/glsl_reference.py, an empty slot taking the identity).
TEST_F(ToneMapLookGlTest, RemapTablesLoadedByIdAreMixedAsTheReferenceInBothForms)
{
    struct Case {
        const char* name;
        std::array<int32_t, 3> ids;
        std::array<float, 3> weights;
    };
    const Case cases[] = {
        {"one", {kGbrId, -1, -1}, {0.25f, 0.0f, 0.0f}},
        {"empty-first", {-1, kBrgId, -1}, {0.3f, 0.4f, 0.0f}},
        {"three", {kGbrId, kBrgId, kGbrId}, {0.2f, 0.3f, 0.1f}},
    };
    for (bool volume : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (volume ? " volume" : " strip"));
            PostProcessSettings look = Look(volume);
            look.toneMap.remapIds = c.ids;
            look.toneMap.remapWeights = c.weights;
            stack->Apply(look);
            for (size_t slot = 0; slot < 3; ++slot) {
                const SharedPtr<GpuTexture>& table = tone->RemapTexture(slot);
                if (c.ids[slot] < 0) {
                    EXPECT_FALSE(table) << slot;
                    continue;
                }
                ASSERT_TRUE(table) << slot;
                EXPECT_EQ(table->Target(), uint32_t(volume ? GL_TEXTURE_3D : GL_TEXTURE_2D)) << slot;
            }
            EXPECT_TRUE(ToneMapLookNear(Draw(true), ToneMapLookFloats(std::string("composite-remap-") + c.name + ".f32")));
        }
    }
}

// With the identity flag every slot in use reads the identity table instead of its loaded one,
// so the loaded permutations vanish: the output is the tone-mapped, clamped sRGB colour alone.
TEST_F(ToneMapLookGlTest, TheIdentityFlagReplacesEveryLoadedTable)
{
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume ? "volume" : "strip");
        PostProcessSettings look = Look(volume);
        look.toneMap.remapIds = {kGbrId, kBrgId, kGbrId};
        look.toneMap.remapWeights = {0.2f, 0.3f, 0.1f};
        look.toneMap.identityRemaps = true;
        stack->Apply(look);
        ASSERT_TRUE(tone->RemapTexture(0));
        EXPECT_TRUE(ToneMapLookNear(Draw(true), ToneMapLookFloats("composite-0-0.f32")));
        // The same look without the flag does show the tables.
        look.toneMap.identityRemaps = false;
        stack->Apply(look);
        EXPECT_TRUE(ToneMapLookNear(Draw(true), ToneMapLookFloats("composite-remap-three.f32")));
    }
}

// A chain without a luminance measurement draws the composite with neither tone mapping nor
// bloom, whatever the look asks for: the scene clamped, with or without the sRGB curve.
TEST_F(ToneMapLookGlTest, WithoutALuminanceMeasurementTheSceneIsClampedAndStillDrawn)
{
    ASSERT_EQ(chain->Luminance(), nullptr);
    for (bool srgb : {true, false}) {
        SCOPED_TRACE(srgb ? "srgb" : "linear");
        PostProcessSettings look = Look(false);
        look.bloomEnabled = true;
        look.toneMap.colourCorrection = false;
        look.toneMap.srgbOutput = srgb;
        look.toneMap.brightPassLevel = -1;
        stack->Apply(look);
        EXPECT_TRUE(ToneMapLookNear(Draw(false), ToneMapLookFloats(std::string("composite-untoned-") + (srgb ? "srgb" : "linear") + ".f32")));
        // No bloom was drawn, so nothing of it is held.
        EXPECT_FALSE(tone->Targets()[0]);
        EXPECT_FALSE(tone->Targets()[1]);
        EXPECT_EQ(tone->BrightPassBuilds(), 0u);
    }
}

}
}
