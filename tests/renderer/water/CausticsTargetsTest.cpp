// The caustics targets behind the caustics effect's quality: their sizes, formats and samplers as
// GL reports them, their release at quality -1, and a device that cannot run the technique.

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "gl/PredefinedStates.h"
#include "renderer/Renderer.h"
#include "shaders/CausticsEffect.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Builds a real renderer on a software GL context and checks the caustics targets from outside, by
// asking GL for the properties of each texture. SetUp prepares the context and the predefined
// states; a test then calls Make, which overrides the device capabilities before it creates the
// renderer, so one fixture serves both a capable device and one without image load/store.
// Configure on the effect makes or releases the targets, which the tests read back through the
// renderer. Make must come before Effect, since the renderer is null until then.
class CausticsTargetsTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // Set before the base SetUp, because Mesa reads these variables while a context is being
        // created; later changes would not affect the driver already chosen.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would run after a failed setup.
        if (HasFatalFailure())
            return;
        PredefinedStates::CreateInstance();
    }

    void TearDown() override
    {
        // Teardown reverses the setup: the renderer goes first, while the predefined states and
        // the GL context it was built on still exist.
        renderer.reset();
        PredefinedStates::DestroyInstance();
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }

    void Make(bool imageLoadStore = true)
    {
        DeviceCapabilities caps = device->Caps();
        // The technique needs both features and a shader level above 2; llvmpipe has them.
        caps.imageLoadStore = imageLoadStore;
        caps.integerTextures = true;
        caps.shaderLevel = std::max(caps.shaderLevel, 3);
        // The changed copy must be on the device before Renderer::Create, so the renderer starts
        // with the overridden values.
        device->SetCaps(caps);
        renderer = Renderer::Create();
        ASSERT_NE(renderer, nullptr);
    }

    CausticsEffect& Effect() { return renderer->Effects().EffectAs<CausticsEffect>(kEffectCaustics); }

    static int32_t Level(GpuTexture& texture, uint32_t parameter)
    {
        glBindTexture(GL_TEXTURE_2D, texture.Name());
        // The -1 stays in place if GL rejects the query, and it matches none of the expected sizes
        // or formats, so a failed query fails the test.
        int32_t value = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }
    static int32_t Parameter(GpuTexture& texture, uint32_t parameter)
    {
        glBindTexture(GL_TEXTURE_2D, texture.Name());
        int32_t value = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    std::unique_ptr<Renderer> renderer;
};

// Gives null both for an empty target and for one without colour textures, so a single null check
// covers the two cases.
GpuTexture* Colour(const RenderTargetPtr& target)
{
    return target && !target->GetColourTextures().IsEmpty() ? target->GetColourTextures()[0] : nullptr;
}

TEST_F(CausticsTargetsTest, AQualityMakesTheThreeTargetsWithTheirSizesFormatsAndSamplers)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(Effect().Configure(0));
    struct Expect {
        const char* name;
        int32_t size;
        int32_t internalFormat;
        // Filter modes 0 and 6 on a texture without mip levels.
        int32_t minFilter;
    };
    // Row i is compared with target i, so the rows must keep the order of CausticsTargets.
    const Expect expected[3] {
        {"CausticsInteger", 1024, GL_R32UI, GL_NEAREST},
        {"CausticsFloat", 1024, GL_R16F, GL_LINEAR},
        {"CausticsCompute", 2048, GL_R8, GL_NEAREST},
    };
    const auto& targets = renderer->CausticsTargets();
    for (size_t i = 0; i < 3; ++i) {
        GpuTexture* colour = Colour(targets[i]);
        ASSERT_NE(colour, nullptr) << expected[i].name;
        EXPECT_EQ(targets[i]->GetDepthTexture(), nullptr) << expected[i].name;
        EXPECT_EQ(Level(*colour, GL_TEXTURE_WIDTH), expected[i].size) << expected[i].name;
        EXPECT_EQ(Level(*colour, GL_TEXTURE_HEIGHT), expected[i].size) << expected[i].name;
        EXPECT_EQ(Level(*colour, GL_TEXTURE_INTERNAL_FORMAT), expected[i].internalFormat) << expected[i].name;
        EXPECT_EQ(Parameter(*colour, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE) << expected[i].name;
        EXPECT_EQ(Parameter(*colour, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE) << expected[i].name;
        EXPECT_EQ(Parameter(*colour, GL_TEXTURE_MIN_FILTER), expected[i].minFilter) << expected[i].name;
    }
    // The effect samples and binds the integer target.
    EXPECT_EQ(Effect().technique.causticsMap, Colour(targets[0]));
    EXPECT_EQ(Effect().technique.sizePair, (std::array<int32_t, 2> {1024, 2048}));
}

TEST_F(CausticsTargetsTest, QualityMinusOneReleasesTheTargets)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    ASSERT_TRUE(Effect().Configure(1));
    const size_t held = renderer->SharedTargets().Entries().size();
    // At least three rather than exactly three, as the shared set is not reserved for the caustics
    // targets.
    EXPECT_GE(held, 3u);
    EXPECT_FALSE(Effect().Configure(-1));
    for (const RenderTargetPtr& target : renderer->CausticsTargets())
        EXPECT_FALSE(target);
    EXPECT_EQ(Effect().technique.causticsMap, nullptr);
    // The set may keep the framebuffers for reuse, but nobody holds them any more.
    for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries())
        EXPECT_TRUE(entry.IsFree()) << entry.name.CStr();
    // A second quality takes them again.
    EXPECT_TRUE(Effect().Configure(2));
    EXPECT_NE(Colour(renderer->CausticsTargets()[2]), nullptr);
}

TEST_F(CausticsTargetsTest, ADeviceWithoutImageLoadStoreMakesNoTargetsAndTheEffectIsUnusable)
{
    ASSERT_NO_FATAL_FAILURE(Make(false));
    EXPECT_FALSE(Effect().IsSupported());
    EXPECT_FALSE(Effect().Configure(0));
    for (const RenderTargetPtr& target : renderer->CausticsTargets())
        EXPECT_FALSE(target);
    // rfind with position 0 can match only at the start, so it returns 0 just for names that begin
    // with "Caustics"; shared targets with other names are allowed.
    for (const RenderTargetSet::Entry& entry : renderer->SharedTargets().Entries())
        EXPECT_NE(std::string(entry.name.CStr()).rfind("Caustics", 0), 0u) << entry.name.CStr();
}

} // namespace
} // namespace hvn
