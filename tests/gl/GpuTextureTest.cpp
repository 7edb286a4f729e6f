/*
 * Checks the texture classes against a live GL context. The tests describe a texture with a
 * TextureDesc, create its storage with or without pixel data, and then ask GL itself, through
 * Parameter, LevelParameter and ReadLevel, what was made, so that an object's own idea of its
 * state is compared with the driver's. DirectContextTest supplies the main context they share.
 * Some tests alter that context first, by changing its capabilities, swapping its GL function
 * table or writing to its state shadow, and such changes must come before the texture call that
 * depends on them.
 */
#include "gl/GpuTexture.h"

#include "gl/GlFunctions.h"
#include "gl/PredefinedStates.h"
#include "gl/TextureFormat.h"
#include "TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace hvn {
namespace {

using test::DirectContextTest;

// One 4 x 4 DXT1 block: both end colours pure red (565: 0xF800), every index 0.
constexpr std::array<uint8_t, 8> kRedDxt1Block {0x00, 0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00};
// What the block decodes to: five-bit red at its maximum of 31 widens to 255, and index 0 picks an
// end colour, which is opaque.
constexpr std::array<uint8_t, 4> kRedRgba {255, 0, 0, 255};
// One 4 x 4 DXT5 block: alpha end points 0x80 and 0 with every alpha index 0 (alpha 128), then
// a colour block of pure green (565: 0x07E0) with every index 0.
constexpr std::array<uint8_t, 16> kGreenDxt5Block {0x80, 0x00, 0, 0, 0, 0, 0, 0,
                                                    0xE0, 0x07, 0xE0, 0x07, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kGreenHalfAlphaRgba {0, 255, 0, 128};

// Repeats one compressed block so that the whole image decodes to a single colour. The count is in
// blocks, not pixels: 8 x 4 takes two, and 6 x 6 takes four because partly covered blocks count
// whole.
std::vector<uint8_t> Blocks(const uint8_t* block, size_t blockSize, size_t count)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), block, block + blockSize);
    return bytes;
}

// Passing mipLevels 0 together with autoMips asks for the full chain. Depth and samples keep their
// TextureDesc defaults, so tests for volumes, arrays and multisampling set them on the returned
// value.
TextureDesc Desc(uint32_t width, uint32_t height, uint32_t format, uint32_t mipLevels = 1, bool autoMips = false)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.mipLevels = mipLevels;
    desc.autoMips = autoMips;
    return desc;
}

class GpuTextureTest : public DirectContextTest {};

// The chain length follows the larger side: 300 halves to 150, 75, 37, 18, 9, 4, 2 and 1, which
// with the base makes nine levels. The 200 side reaches 1 a level earlier and stays there.
TEST_F(GpuTextureTest, AGeneratedChainOf300By200HasNineLevelsAndMultisampleHasOne)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    Texture2D chain;
    ASSERT_TRUE(chain.CreateStorage(Desc(300, 200, TextureFormatId::kRgba8, 0, true)));
    EXPECT_EQ(chain.MipCount(), 9u);
    EXPECT_EQ(chain.Target(), static_cast<uint32_t>(GL_TEXTURE_2D));
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, chain.Name(), GL_TEXTURE_IMMUTABLE_LEVELS), 9);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, chain.Name(), 8, GL_TEXTURE_WIDTH), 1);
    // The highest level index is one less than the count, so nine levels end at 8.
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, chain.Name(), GL_TEXTURE_MAX_LEVEL), 8);

    // The same request as above except for the sample count. GL multisample textures have no mip
    // levels, so the wish for a chain must give way to a single level.
    TextureDesc multisample = Desc(300, 200, TextureFormatId::kRgba8, 0, true);
    multisample.samples = 4;
    Texture2D resolved;
    ASSERT_TRUE(resolved.CreateStorage(multisample));
    EXPECT_EQ(resolved.MipCount(), 1u);
    EXPECT_EQ(resolved.Target(), static_cast<uint32_t>(GL_TEXTURE_2D_MULTISAMPLE));
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D_MULTISAMPLE, resolved.Name(), 0, GL_TEXTURE_SAMPLES), 4);

    // Compressed formats get no generated chain.
    Texture2D compressed;
    ASSERT_TRUE(compressed.CreateStorage(Desc(64, 64, TextureFormatId::kDxt5, 1, true)));
    // If autoMips counted here, 64 x 64 would give seven levels, from 64 down to 1.
    EXPECT_EQ(compressed.MipCount(), 1u);
}

// Uploads each image and compares the decoded RGBA level with a solid colour. Compressed cases
// therefore check both the byte count handed to GL and the internal format, since a wrong format
// would decode the same blocks to other colours.
TEST_F(GpuTextureTest, PixelsUploadedDirectlyReadBackUnchanged)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    struct Case {
        uint32_t format;
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> pixels;
        std::array<uint8_t, 4> expected;
    };
    const std::vector<Case> cases {
        {TextureFormatId::kRgba8, 5, 3, Solid(5, 3, {10, 20, 30, 40}), {10, 20, 30, 40}},
        {TextureFormatId::kDxt1, 8, 4, Blocks(kRedDxt1Block.data(), 8, 2), kRedRgba},
        {TextureFormatId::kDxt5, 4, 4, Blocks(kGreenDxt5Block.data(), 16, 1), kGreenHalfAlphaRgba},
        // 6 x 6 needs four whole blocks (64 bytes); 36 bytes would be rejected by GL.
        {TextureFormatId::kDxt5, 6, 6, Blocks(kGreenDxt5Block.data(), 16, 4), kGreenHalfAlphaRgba},
    };
    for (const Case& c : cases) {
        Texture2D texture;
        TextureLevelData level {c.pixels.data(), c.pixels.size(), false};
        ASSERT_TRUE(texture.CreateStorage2D(Desc(c.width, c.height, c.format), &level, c.pixels.size()))
            << "format " << c.format;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "format " << c.format;
        EXPECT_EQ(ReadLevel(texture.Name(), 0, c.width, c.height), Solid(c.width, c.height, c.expected))
            << "format " << c.format << " " << c.width << "x" << c.height;
    }
}

// A debug label belongs to a GL name and dies with it. The second round creates storage again
// after Release, so the label is found only if the object keeps the text and applies it to the new
// name.
TEST_F(GpuTextureTest, ASharedTwoDimensionalTextureCarriesItsDebugLabelIntoEveryGlName)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D("Atlas page 3");
    ASSERT_TRUE(texture);
    auto labelOf = [](uint32_t name) {
        char label[64] = {};
        GLsizei length = 0;
        glGetObjectLabel(GL_TEXTURE, name, sizeof(label), &length, label);
        // The length GL returns leaves out the terminating zero, so it is the exact size of the
        // string.
        return std::string(label, size_t(length));
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(texture->CreateStorage(Desc(4, 4, TextureFormatId::kRgba8)));
        EXPECT_EQ(texture->Target(), uint32_t(GL_TEXTURE_2D));
        EXPECT_EQ(labelOf(texture->Name()), "Atlas page 3") << "round " << round;
        texture->Release();
    }
    Texture2D plain;
    ASSERT_TRUE(plain.CreateStorage(Desc(4, 4, TextureFormatId::kRgba8)));
    EXPECT_EQ(labelOf(plain.Name()), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GpuTextureTest, BadFormatsAndShortCompressedImagesFailWithoutAGlName)
{
    // As many bytes as the largest byteCount below, and as many as either valid format needs at
    // its size, so those uploads would stay inside the buffer even if they were wrongly accepted.
    std::vector<uint8_t> bytes(64, 0);
    struct Case {
        uint32_t format;
        uint32_t width;
        uint32_t height;
        uint64_t byteCount;
    };
    // The first two rows have enough bytes for 4 x 4 RGBA, so only the format number can make them
    // fail. The other two have good formats but too few bytes: 6 x 6 DXT5 needs 2 x 2 blocks of
    // 16, so 64 and not 36, and 4 x 4 RGBA needs 64 and not 63.
    const std::array<Case, 4> cases {{
        {0, 4, 4, 64},
        {33, 4, 4, 64},
        {TextureFormatId::kDxt5, 6, 6, 36},
        {TextureFormatId::kRgba8, 4, 4, 63},
    }};
    GLuint before = 0;
    // Takes a name before the cases run, as the mark against which the later name is measured.
    glGenTextures(1, &before);
    for (const Case& c : cases) {
        Texture2D texture;
        TextureLevelData level {bytes.data(), c.byteCount, false};
        EXPECT_FALSE(texture.CreateStorage2D(Desc(c.width, c.height, c.format), &level, c.byteCount))
            << "format " << c.format;
        EXPECT_EQ(texture.Name(), 0u);
    }
    // No name was made and left behind: the next name follows the probe's directly.
    GLuint after = 0;
    glGenTextures(1, &after);
    // This counts on the driver handing out names in ascending order. A name leaked by one of the
    // cases would occupy before + 1 and push this one further.
    EXPECT_EQ(after, before + 1);
    EXPECT_FALSE(glIsTexture(before + 2));
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GpuTextureTest, CreateFromPixelsPointsLevelsAtConsecutiveOffsetsAndPicksTheFormatFromFlags)
{
    // 64 x 64 RGBA with 3 levels: offsets 0, 16384 and 20480; each level filled with its index.
    std::vector<uint8_t> block(16384 + 4096 + 1024);
    // The three fills differ, so a wrong offset shows up as another level's value: level 1 must
    // read as 2s, which start at 16384, and level 2 as 3s, which start at 20480.
    std::fill(block.begin(), block.begin() + 16384, 1);
    std::fill(block.begin() + 16384, block.begin() + 20480, 2);
    std::fill(block.begin() + 20480, block.end(), 3);
    Texture2D texture;
    texture.CreateFromPixels(64, 64, block.data(), 3, block.size(), true, true, 0x20, 0);
    ASSERT_NE(texture.Name(), 0u);
    EXPECT_EQ(texture.Desc().format, TextureFormatId::kRgba8);
    EXPECT_EQ(texture.MipCount(), 3u);
    EXPECT_EQ(ReadLevel(texture.Name(), 1, 32, 32), Solid(32, 32, {2, 2, 2, 2}));
    EXPECT_EQ(ReadLevel(texture.Name(), 2, 16, 16), Solid(16, 16, {3, 3, 3, 3}));
    EXPECT_EQ(texture.CurrentSampler().wrapS, static_cast<uint32_t>(GL_REPEAT));
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, texture.Name(), GL_TEXTURE_WRAP_T), GL_REPEAT);

    struct Case {
        uint32_t flags;
        bool srgb;
        bool renderableR8;
        uint32_t format;
    };
    // The two 0xA0 rows differ only in srgb and the two 0x88 rows only in renderableR8, so each
    // pair shows one capability changing the result for the same flags. Flags 0x40 give format 0,
    // which CreateStorage2D refuses.
    const std::array<Case, 7> cases {{
        {0x21, true, true, 25},
        {0xA0, true, true, 8},
        {0xA0, false, true, 7},
        {0x88, true, true, 24},
        {0x88, true, false, 18},
        {0x90, true, false, 17},
        {0x40, true, true, 0},
    }};
    for (const Case& c : cases) {
        // FormatFromFlags is given nothing but the flags and reads the capabilities itself, so
        // they have to be set before the call.
        ChangeCaps([&](DeviceCapabilities& caps) {
            caps.srgbTextures = c.srgb;
            caps.renderableR8 = c.renderableR8;
        });
        EXPECT_EQ(GpuTexture::FormatFromFlags(c.flags), c.format) << std::hex << c.flags;
    }
}

// A 512 x 512 chain has ten levels, so an untouched maximum is 9. In the table anisotropy up to 4
// leaves it there, 8 takes one level off and 16 takes two.
TEST_F(GpuTextureTest, MaxLevelFollowsTheAnisotropyAndValuesBelowTwoKeepTheChain)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    // Announces anisotropic filtering up to 16, the largest value in the table, so that the
    // expected levels do not hang on what the driver reports.
    ChangeCaps([](DeviceCapabilities& caps) {
        caps.anisotropicFiltering = true;
        caps.maxTextureAnisotropy = 16.0f;
    });
    struct Case {
        float anisotropy;
        int32_t maxLevel;
    };
    const std::array<Case, 6> cases {{{1.0f, 9}, {1.5f, 9}, {2.0f, 9}, {4.0f, 9}, {8.0f, 8}, {16.0f, 7}}};
    for (const Case& c : cases) {
        // A new texture for each case, so no sampler state or level limit carries over from the
        // one before.
        Texture2D texture;
        ASSERT_TRUE(texture.CreateStorage(Desc(512, 512, TextureFormatId::kRgba8, 0, true)));
        ASSERT_EQ(texture.MipCount(), 10u);
        SamplerState sampler;
        sampler.maxAnisotropy = c.anisotropy;
        texture.SetSamplerState(sampler, false);
        EXPECT_EQ(Parameter(GL_TEXTURE_2D, texture.Name(), GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.anisotropy;
    }
}

// Global because the counting function below must convert to a plain function pointer and so
// cannot capture anything.
std::atomic<int> g_texParameterCalls {0};

TEST_F(GpuTextureTest, AnUnchangedSamplerCostsNoGlCallAndAnOverrideOnlySavesChanges)
{
    Texture2D texture;
    ASSERT_TRUE(texture.CreateStorage(Desc(8, 8, TextureFormatId::kRgba8)));
    // One level: the trilinear default is reduced to plain linear filtering.
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, texture.Name(), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, texture.Name(), GL_TEXTURE_MAG_FILTER), GL_LINEAR);

    // Starts from the context's present table so that every entry other than TexParameteri keeps
    // working as before.
    GlFunctions counting = main->Gl();
    counting.TexParameteri = [](uint32_t target, uint32_t name, int32_t value) {
        g_texParameterCalls.fetch_add(1, std::memory_order_relaxed);
        // Forwards through the unchecked table. Going through the context's own table would call
        // this counter again without end.
        UncheckedGlFunctions().TexParameteri(target, name, value);
    };
    main->ReplaceGlFunctions(counting);
    SamplerState nearest = PredefinedStates::TableSampler(2);
    texture.SetSamplerState(nearest, false);
    int afterChange = g_texParameterCalls.load();
    EXPECT_GT(afterChange, 0);
    // Setting the same state again must be recognised and send nothing; with true as the second
    // argument, as further down, it is sent although nothing changed.
    texture.SetSamplerState(nearest, false);
    EXPECT_EQ(g_texParameterCalls.load(), afterChange);
    texture.SetSamplerState(nearest, true);
    EXPECT_GT(g_texParameterCalls.load(), afterChange);

    SamplerState drawState = PredefinedStates::TableSampler(0);
    texture.BeginSamplerOverride(drawState);
    // While an override is active a new state goes only into the saved slot and the draw state
    // stays current. Ending the override then makes the saved state current, so the change made in
    // between is not lost.
    texture.SetSamplerState(PredefinedStates::TableSampler(4), false);
    EXPECT_EQ(texture.CurrentSampler(), drawState);
    EXPECT_EQ(texture.SavedSampler(), PredefinedStates::TableSampler(4));
    texture.EndSamplerOverride();
    EXPECT_EQ(texture.CurrentSampler(), PredefinedStates::TableSampler(4));
    EXPECT_EQ(Parameter(GL_TEXTURE_2D, texture.Name(), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
}

// Release relies on the state shadow to find the units that hold the texture. A draw unit such as
// 3 is cleared in the shadow, while the entry for unit 0 is left as it was, even though the name
// it holds is deleted.
TEST_F(GpuTextureTest, ReleasingUnbindsDrawUnitsButLeavesUnitZeroAlone)
{
    GlStateShadow& shadow = main->Shadow();
    for (int32_t unit : {3, 0}) {
        Texture2D texture;
        ASSERT_TRUE(texture.CreateStorage(Desc(4, 4, TextureFormatId::kRgba8)));
        uint32_t name = texture.Name();
        glActiveTexture(GL_TEXTURE0 + GLenum(unit));
        glBindTexture(GL_TEXTURE_2D, name);
        // The raw GL calls above bypass the shadow, so it is brought into line by hand; otherwise
        // the release would not see the binding.
        shadow.activeTextureUnit = unit;
        shadow.textureNames[size_t(unit)] = name;
        texture.ReleaseGLTexture();
        EXPECT_FALSE(glIsTexture(name));
        EXPECT_EQ(texture.Name(), 0u);
        EXPECT_EQ(texture.Desc(), TextureDesc());
        if (unit == 3) {
            EXPECT_EQ(shadow.textureNames[3], 0u);
            GLint bound = -1;
            glActiveTexture(GL_TEXTURE3);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(bound, 0);
        } else {
            EXPECT_EQ(shadow.textureNames[0], name);
        }
        glActiveTexture(GL_TEXTURE0);
        shadow.activeTextureUnit = 0;
        shadow.textureNames[0] = main->DefaultTexture() ? main->DefaultTexture()->Name() : 0;
    }
}

// Asks both GL and the shadow for the binding of unit 0, since the two have to agree, and then
// reads the texel as opaque magenta.
TEST_F(GpuTextureTest, EveryContextBindsAMagentaDefaultTextureOnUnitZero)
{
    Texture2D* fallback = main->DefaultTexture();
    ASSERT_NE(fallback, nullptr);
    GLint bound = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), fallback->Name());
    EXPECT_EQ(main->Shadow().textureNames[0], fallback->Name());
    EXPECT_EQ(ReadLevel(fallback->Name(), 0, 1, 1), (std::vector<uint8_t> {255, 0, 255, 255}));
}

// Names made on the worker's secondary context must be usable from the main one. The worker
// creates a cube, a volume and an array, finishes its GL work and drops its context; the test
// thread then inspects the results through the shared names.
TEST_F(GpuTextureTest, EveryTextureKindIsMadeOnASecondaryContextOfAWorker)
{
    [[maybe_unused]] test::LeakCheckPause pause;
    struct Made {
        uint32_t cube = 0;
        uint32_t volume = 0;
        uint32_t array = 0;
        std::string failure;
        // Deleted on the test thread, after the worker's context is gone.
        std::vector<std::unique_ptr<GpuTexture>> objects;
    };
    // The async policy forces a thread of its own. A deferred call would not start during
    // wait_for, which would then report deferred instead of ready.
    auto worker = std::async(std::launch::async, [] {
        [[maybe_unused]] test::LeakCheckPause workerPause;
        Made made;
        RenderContextDesc desc;
        desc.width = 1;
        desc.height = 1;
        desc.offscreen = true;
        auto secondary = RenderContext::Create(desc, made.failure);
        // An early return leaves all three names 0, so the first assertion on the test thread
        // fails and prints the reason stored in failure.
        if (!secondary)
            return made;
        std::vector<uint8_t> face(16 * 16 * 4, 77);
        std::array<TextureLevelData, 6> levels {};
        // All six faces point at the same pixels, which therefore have to live until CreateStorage
        // returns. Only the base level is supplied; the smaller ones come from autoMips.
        for (TextureLevelData& level : levels)
            level.data = face.data();
        std::array<const TextureLevelData*, 6> faces {};
        for (size_t i = 0; i < faces.size(); ++i)
            faces[i] = &levels[i];
        auto* cube = new TextureCube();
        auto* volume = new Texture3D();
        auto* array = new Texture2DArray();
        // Each object passes to its unique_ptr here, and the raw pointers remain only for calling
        // the methods of the concrete types.
        made.objects.emplace_back(cube);
        made.objects.emplace_back(volume);
        made.objects.emplace_back(array);
        TextureDesc cubeDesc = Desc(16, 16, TextureFormatId::kRgba8, 0, true);
        TextureDesc volumeDesc = Desc(8, 8, TextureFormatId::kRgba8, 0, true);
        volumeDesc.depth = 4;
        TextureDesc arrayDesc = Desc(8, 8, TextureFormatId::kRgba8);
        arrayDesc.depth = 3;
        if (cube->CreateStorage(cubeDesc, faces.data()))
            made.cube = cube->Name();
        if (volume->CreateStorage(volumeDesc, nullptr))
            made.volume = volume->Name();
        if (array->CreateStorage(arrayDesc))
            made.array = array->Name();
        // Waits until the uploads are complete, so that the main context sees finished contents
        // once this context is gone.
        glFinish();
        // The objects outlive the worker's context: its names belong to the shared namespace.
        secondary.reset();
        return made;
    });
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    Made made = worker.get();
    ASSERT_NE(made.cube, 0u) << made.failure;
    ASSERT_NE(made.volume, 0u);
    ASSERT_NE(made.array, 0u);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_CUBE_MAP, made.cube, 0, GL_TEXTURE_WIDTH, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z), 16);
    // 16 x 16 gives five levels: 16, 8, 4, 2 and 1.
    EXPECT_EQ(Parameter(GL_TEXTURE_CUBE_MAP, made.cube, GL_TEXTURE_IMMUTABLE_LEVELS), 5);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_3D, made.volume, 0, GL_TEXTURE_DEPTH), 4);
    // The 8 x 8 x 4 volume has four levels, set by its largest side, so level 3 is the last and
    // has width 1.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_3D, made.volume, 3, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D_ARRAY, made.array, 0, GL_TEXTURE_DEPTH), 3);
    std::vector<uint8_t> read(16 * 16 * 4);
    glBindTexture(GL_TEXTURE_CUBE_MAP, made.cube);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(read, std::vector<uint8_t>(16 * 16 * 4, 77));
}

}
}
