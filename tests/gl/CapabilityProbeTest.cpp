/*
 * Runs the capability probe against a scripted driver and checks the flags, limits and memory
 * tiers it derives. A test builds a FakeProbeDriver from a GL version, renderer, vendor, shading
 * language text and extension list, then adjusts its strings, integers, renderable formats or
 * accepted uploads. Probe reads the version from that driver and hands it on with the system
 * memory figures. The fake also records which formats were tried, so some tests check what the
 * probe leaves alone. Vendor detection, version parsing, extension lookup and the memory tiers are
 * also called directly.
 */
#include "gl/CapabilityProbe.h"

#include "FakeProbeDriver.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::FakeProbeDriver;

// The figures are in MiB: system memory first, then graphics memory as the system reports it,
// where 0 means that it is not known.
constexpr SystemMemoryFigures kEightGiB {8192, 0};

// The version is read from the same driver and passed in, so a test controls both through one
// fake.
DeviceCapabilities Probe(FakeProbeDriver& driver, const SystemMemoryFigures& memory = kEightGiB)
{
    return ProbeDeviceCapabilities(driver, ReadGlVersion(driver), memory);
}

TEST(CapabilityProbe, VendorIsIdentifiedFromRendererThenVendorText)
{
    // The renderer text is enough by itself, as "AMD Radeon RX 580" with the vendor "X.Org" shows.
    // Where it names no maker the vendor text is used, as for "GC7000" from Vivante. Two empty
    // texts give Unknown.
    struct Case {
        const char* renderer;
        const char* vendor;
        GpuVendor expected;
    } cases[] = {
        {"Mesa Intel(R) UHD Graphics 620", "Intel", GpuVendor::Intel},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", "NVIDIA Corporation", GpuVendor::NVIDIA},
        {"AMD Radeon RX 580", "X.Org", GpuVendor::AMD},
        {"ATI Radeon HD 4850", "ATI Technologies Inc.", GpuVendor::AMD},
        {"Adreno (TM) 640", "Qualcomm", GpuVendor::Qualcomm},
        {"Mali-G76", "ARM", GpuVendor::ARM},
        {"V3D 4.2", "Broadcom", GpuVendor::Broadcom},
        {"GC7000", "Vivante Corporation", GpuVendor::Vivante},
        {"PowerVR Rogue", "Imagination Technologies", GpuVendor::Imagination},
        // Neither text names a known maker: the vendor text's first letter decides.
        {"GeForce", "Nouveau", GpuVendor::NVIDIA},
        {"HD Graphics", "Iris", GpuVendor::Intel},
        {"Radeon", "Advanced Micro Devices", GpuVendor::AMD},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", GpuVendor::Unknown},
        {"", "", GpuVendor::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdentifyVendor(c.renderer, c.vendor), c.expected) << c.renderer << " / " << c.vendor;
}

TEST(CapabilityProbe, VersionFallsBackToTheVersionTextWhenTheQueryAnswersZero)
{
    // With version 0.0 the integer query answers zero, which sends ReadGlVersion to the version
    // text.
    auto driver = FakeProbeDriver::Make(0, 0, "r", "v", "1.20", {});
    // Only the leading "2.1" counts; the later "22.3" must not be picked up.
    driver.strings[GL_VERSION] = "2.1 Mesa 22.3";
    GlVersion version = ReadGlVersion(driver);
    EXPECT_EQ(version.major, 2);
    EXPECT_EQ(version.minor, 1);

    // With neither a number nor a text the result is major 0, and the missing string must not
    // crash the reader.
    driver.strings.erase(GL_VERSION);
    EXPECT_EQ(ReadGlVersion(driver).major, 0);
}

TEST(CapabilityProbe, ShadingLanguageVersionParsing)
{
    // Text before the number is skipped and text after it is ignored. The digits after the point
    // are read as a whole number, so "4.50" gives minor 50 and "3.00" gives 0. Empty text, text
    // without a number, a number without a point ("7") and "0.9" all give the fallback 1.10.
    struct Case {
        const char* text;
        int32_t major;
        int32_t minor;
    } cases[] = {
        {"4.50", 4, 50},
        {"1.20 NVIDIA via Cg compiler", 1, 20},
        {"OpenGL ES GLSL ES 3.00", 3, 0},
        {"no number at all", 1, 10},
        {"", 1, 10},
        {"0.9", 1, 10},
        {"7", 1, 10},
    };
    for (const Case& c : cases) {
        GlVersion version = ParseShadingLanguageVersion(c.text);
        EXPECT_EQ(version.major, c.major) << c.text;
        EXPECT_EQ(version.minor, c.minor) << c.text;
    }
}

TEST(CapabilityProbe, ExtensionLookupMatchesWholeNamesInBothListForms)
{
    // The list holds only the longer GL_ARB_sync_more, so a search by prefix or substring would
    // wrongly find GL_ARB_sync.
    auto modern = FakeProbeDriver::Make(4, 5, "r", "v", "4.50", {"GL_ARB_sync_more", "GL_KHR_debug"});
    EXPECT_TRUE(HasGlExtension(modern, "GL_KHR_debug", 4));
    EXPECT_FALSE(HasGlExtension(modern, "GL_ARB_sync", 4));

    auto legacy = FakeProbeDriver::Make(2, 1, "r", "v", "1.20", {"GL_ARB_sync_more", "GL_EXT_texture3D"});
    // Below GL 3 the indexed list is not consulted even when present.
    legacy.integers[GL_NUM_EXTENSIONS] = {0};
    // Major version 2 selects the single GL_EXTENSIONS string. The zero count set above would hide
    // the extension if the indexed list were used.
    EXPECT_TRUE(HasGlExtension(legacy, "GL_EXT_texture3D", 2));
    EXPECT_TRUE(HasGlExtension(legacy, "GL_ARB_sync_more", 2));
    EXPECT_FALSE(HasGlExtension(legacy, "GL_ARB_sync", 2));
    // A prefix of an entry in the string is no match either: GL_EXT_texture is not
    // GL_EXT_texture3D.
    EXPECT_FALSE(HasGlExtension(legacy, "GL_EXT_texture", 2));
    // A driver that returns no extension string counts as having no extensions.
    legacy.strings.erase(GL_EXTENSIONS);
    EXPECT_FALSE(HasGlExtension(legacy, "GL_EXT_texture3D", 2));
}

TEST(CapabilityProbe, Gl31FlagsDependOnExtensionsOnly)
{
    // Without extensions GL 3.1 gives framebuffer objects and uniform buffers, but not the four
    // features that need an extension at this version.
    auto bare = FakeProbeDriver::Make(3, 1, "Fake", "Mesa", "1.40", {});
    DeviceCapabilities caps = Probe(bare);
    EXPECT_FALSE(caps.multisampleTextures);
    EXPECT_FALSE(caps.seamlessCubeMaps);
    EXPECT_FALSE(caps.depthClamp);
    EXPECT_FALSE(caps.syncObjects);
    EXPECT_TRUE(caps.framebufferObjects);
    EXPECT_TRUE(caps.uniformBuffers);

    // The version is unchanged, so the four flags that turn on can come only from the extension
    // list.
    auto extended = FakeProbeDriver::Make(3, 1, "Fake", "Mesa", "1.40",
                                          {"GL_ARB_texture_multisample", "GL_ARB_seamless_cube_map",
                                           "GL_NV_depth_clamp", "GL_ARB_sync"});
    caps = Probe(extended);
    EXPECT_TRUE(caps.multisampleTextures);
    EXPECT_TRUE(caps.seamlessCubeMaps);
    EXPECT_TRUE(caps.depthClamp);
    EXPECT_TRUE(caps.syncObjects);
}

TEST(CapabilityProbe, Gl40TurnsOnVersionGatedFlags)
{
    // The extension list is empty, so the flags that needed an extension at 3.1 are now granted by
    // the version.
    auto driver = FakeProbeDriver::Make(4, 0, "Fake", "Mesa", "4.00", {});
    DeviceCapabilities caps = Probe(driver);
    EXPECT_TRUE(caps.multisampleTextures);
    EXPECT_TRUE(caps.seamlessCubeMaps);
    EXPECT_TRUE(caps.depthClamp);
    EXPECT_TRUE(caps.syncObjects);
    EXPECT_TRUE(caps.textureGather);
    // Program binaries and texture storage entered core GL in 4.1 and 4.2, so 4.0 without
    // extensions has neither.
    EXPECT_FALSE(caps.programBinaries);
    EXPECT_FALSE(caps.textureStorage);
    EXPECT_EQ(caps.shaderLevel, 3);
    EXPECT_EQ(caps.glMajor, 4);
    EXPECT_EQ(caps.glMinor, 0);
    // The third threaded-context flag is never left set; the others follow GL 3.
    EXPECT_TRUE(caps.threadedContexts[0]);
    EXPECT_TRUE(caps.threadedContexts[1]);
    EXPECT_FALSE(caps.threadedContexts[2]);
    EXPECT_TRUE(caps.threadedContexts[3]);
    EXPECT_TRUE(caps.bufferRecycling);
    EXPECT_TRUE(caps.swapControl);
    EXPECT_FALSE(caps.adaptiveSwap);
}

TEST(CapabilityProbe, VendorAndVersionRules)
{
    // No row lists an extension, so the flags follow from vendor and version. Uniform buffers are
    // off for Intel and NVIDIA at GL 3.3 but on for AMD at the same version. Intel never gets
    // mapBufferRange or unrestrictedCopyImage here, even at 4.5, and loses 3D textures at 3.3. AMD
    // reporting GLSL 4.40 is lowered to minor 30, while another vendor with the same text keeps
    // 40.
    struct Case {
        const char* name;
        int32_t major;
        int32_t minor;
        const char* renderer;
        const char* vendor;
        const char* glsl;
        bool uniformBuffers;
        bool textureStorage;
        bool mapBufferRange;
        bool unrestrictedCopyImage;
        bool textures3D;
        int32_t glslMinor;
    } cases[] = {
        // name           GL     renderer                 vendor    GLSL    UBO    storage mapRange unrCopy 3D    GLSL minor
        {"intel gl3",      3, 3, "Intel HD 4000",          "Intel",  "3.30", false, false, false,   false,  false, 30},
        {"intel gl4",      4, 5, "Intel UHD 620",          "Intel",  "4.50", true,  true,  false,   false,  true,  50},
        {"nvidia gl3",     3, 3, "NVIDIA GeForce 9600",    "NVIDIA", "3.30", false, false, true,    false,  true,  30},
        {"nvidia gl4",     4, 6, "NVIDIA GeForce 1060",    "NVIDIA", "4.60", true,  true,  true,    true,   true,  60},
        {"amd gl3",        3, 3, "AMD Radeon HD 5450",     "ATI",    "3.30", true,  false, true,    false,  true,  30},
        {"amd gl4 440",    4, 4, "AMD Radeon RX 580",      "ATI",    "4.40", true,  true,  true,    true,   true,  30},
        {"other gl4 440",  4, 4, "llvmpipe",               "Mesa",   "4.40", true,  true,  true,    true,   true,  40},
    };
    // Each row gets its own driver, and the row name in the message tells which one failed.
    for (const Case& c : cases) {
        auto driver = FakeProbeDriver::Make(c.major, c.minor, c.renderer, c.vendor, c.glsl, {});
        DeviceCapabilities caps = Probe(driver);
        EXPECT_EQ(caps.uniformBuffers, c.uniformBuffers) << c.name;
        EXPECT_EQ(caps.textureStorage, c.textureStorage) << c.name;
        EXPECT_EQ(caps.mapBufferRange, c.mapBufferRange) << c.name;
        EXPECT_EQ(caps.unrestrictedCopyImage, c.unrestrictedCopyImage) << c.name;
        EXPECT_EQ(caps.textures3D, c.textures3D) << c.name;
        EXPECT_EQ(caps.shadingLanguageMinor, c.glslMinor) << c.name;
    }
}

TEST(CapabilityProbe, OldShadingLanguageMakesALowEndDevice)
{
    // The driver offers the texture extensions, yet GLSL 1.20 gives shader level 2, which keeps
    // texture arrays, packed floats and float textures off.
    auto driver = FakeProbeDriver::Make(2, 1, "Fake", "Mesa", "1.20",
                                        {"GL_EXT_texture_array", "GL_ARB_texture_float", "GL_EXT_packed_float"});
    // The driver would accept each of the four formats, so a false flag below comes from the probe
    // and not from a refusal.
    driver.renderableFormats = {1, 3, 6, 24};
    DeviceCapabilities caps = Probe(driver);
    EXPECT_EQ(caps.shaderLevel, 2);
    EXPECT_FALSE(caps.textureArrays);
    EXPECT_FALSE(caps.packedFloat);
    EXPECT_FALSE(caps.floatTextures16);
    EXPECT_FALSE(caps.floatTextures32);
    // With 8192 MiB of system memory the graphics share alone would reach a higher tier; a low-end
    // device is held at tier 0.
    EXPECT_EQ(caps.graphicsMemoryTier, 0);
    EXPECT_TRUE(caps.lowEnd);
    // Formats whose textures are unsupported are not tried; R8 always is.
    EXPECT_EQ(driver.renderableQueries, std::vector<int32_t>({24}));
    EXPECT_FALSE(caps.renderableRGBA32F);
    EXPECT_TRUE(caps.renderableR8);
}

TEST(CapabilityProbe, IntelShadingLanguageBelow121LosesTheSecondLodFlag)
{
    // GLSL 1.20 is just below the 1.21 limit for Intel. The extension still sets the first flag,
    // and only the second is cleared.
    auto driver = FakeProbeDriver::Make(2, 1, "Intel 945", "Intel", "1.20", {"GL_ARB_shader_texture_lod"});
    DeviceCapabilities caps = Probe(driver);
    EXPECT_TRUE(caps.shaderTextureLod);
    EXPECT_FALSE(caps.shaderTextureLod2);
}

TEST(CapabilityProbe, RenderableFormatsFollowTheDriverAndSkipOldRadeonPackedFloat)
{
    auto driver = FakeProbeDriver::Make(4, 5, "llvmpipe", "Mesa", "4.50", {});
    // Format 1 is left out, so the probe asks for it and is refused. The numbers match the flags
    // below: 1 is RGBA32F, 3 is RGBA16F, 6 is R11FG11FB10F and 24 is R8.
    driver.renderableFormats = {3, 6, 24};
    DeviceCapabilities caps = Probe(driver);
    EXPECT_FALSE(caps.renderableRGBA32F);
    EXPECT_TRUE(caps.renderableRGBA16F);
    EXPECT_TRUE(caps.renderableR11FG11FB10F);
    EXPECT_TRUE(caps.renderableR8);
    EXPECT_EQ(driver.renderableQueries, std::vector<int32_t>({1, 3, 6, 24}));

    // Format 6 is accepted by this driver but must not even be asked for, so the recorded list
    // goes from 3 straight to 24.
    auto radeon = FakeProbeDriver::Make(3, 3, "ATI Radeon HD 4850", "ATI", "3.30", {});
    radeon.renderableFormats = {1, 3, 6, 24};
    caps = Probe(radeon);
    EXPECT_FALSE(caps.renderableR11FG11FB10F);
    EXPECT_EQ(radeon.renderableQueries, std::vector<int32_t>({1, 3, 24}));
}

TEST(CapabilityProbe, CompressedFormatTestUploads)
{
    constexpr uint32_t dxt1 = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    constexpr uint32_t dxt5 = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    constexpr uint32_t srgbDxt1 = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT;
    constexpr uint32_t srgbDxt5 = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
    constexpr uint32_t etc2 = GL_COMPRESSED_RGBA8_ETC2_EAC;
    constexpr uint32_t srgbEtc2 = GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC;
    using Upload = std::tuple<uint32_t, int32_t, int32_t>;
    // Each row offers both extensions, so the outcome depends only on which uploads succeed.
    const std::vector<std::string> both = {"GL_EXT_texture_compression_s3tc", "GL_ARB_ES3_compatibility"};
    // S3TC needs both DXT1 and DXT5, and once it works ETC2 stays off even if its uploads would
    // succeed. ETC2 needs the 4x4 and 8x8 uploads and a sub-image update. An update accepted with
    // 32 bytes instead of 16 keeps ETC2 on and sets the quirk. sRGB is turned off only when the
    // chosen family lacks an sRGB upload; one missing DXT format is enough. With neither family in
    // use it stays on.
    struct Case {
        const char* name;
        std::set<Upload> accepted;
        bool s3tc;
        bool etc2;
        bool quirk;
        bool srgb;
    } cases[] = {
        {"s3tc wins over etc2", {{dxt1, 8, 0}, {dxt5, 16, 0}, {srgbDxt1, 8, 0}, {srgbDxt5, 16, 0},
                                 {etc2, 16, 0}, {etc2, 64, 0}, {etc2, 64, 16}, {srgbEtc2, 16, 0}}, true, false, false, true},
        {"s3tc without srgb", {{dxt1, 8, 0}, {dxt5, 16, 0}, {srgbDxt1, 8, 0}}, true, false, false, false},
        {"etc2 plain", {{etc2, 16, 0}, {etc2, 64, 0}, {etc2, 64, 16}, {srgbEtc2, 16, 0}}, false, true, false, true},
        {"etc2 size quirk", {{etc2, 16, 0}, {etc2, 64, 0}, {etc2, 64, 32}, {srgbEtc2, 16, 0}}, false, true, true, true},
        {"etc2 sub-image broken", {{etc2, 16, 0}, {etc2, 64, 0}}, false, false, false, true},
        {"etc2 without srgb", {{etc2, 16, 0}, {etc2, 64, 0}, {etc2, 64, 16}}, false, true, false, false},
        {"etc2 8x8 fails", {{etc2, 16, 0}}, false, false, false, true},
        {"nothing", {}, false, false, false, true},
    };
    for (const Case& c : cases) {
        auto driver = FakeProbeDriver::Make(4, 5, "Fake", "Mesa", "4.50", both);
        driver.acceptedUploads = c.accepted;
        DeviceCapabilities caps = Probe(driver);
        EXPECT_EQ(caps.s3tc, c.s3tc) << c.name;
        EXPECT_EQ(caps.etc2, c.etc2) << c.name;
        EXPECT_EQ(caps.compressedSubImageSizeQuirk, c.quirk) << c.name;
        EXPECT_EQ(caps.srgbTextures, c.srgb) << c.name;
    }
}

TEST(CapabilityProbe, CompressedUploadsAreNotTriedWithoutTheirExtensions)
{
    // The uploads would succeed, but the extension list is empty, so S3TC stays off.
    auto driver = FakeProbeDriver::Make(2, 1, "Fake", "Mesa", "1.20", {});
    driver.acceptedUploads = {{GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 8, 0}, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, 0}};
    EXPECT_FALSE(Probe(driver).s3tc);
}

TEST(CapabilityProbe, MemoryFiguresAndTiers)
{
    // Where graphics memory has to be estimated, the share is 33 percent rounded down and is taken
    // from system memory: 8192 gives 2703 and leaves 5489, and 3072 gives 1013 and leaves 2059. A
    // figure reported by the driver or the system leaves system memory whole. Driver figures are
    // in KiB, so 4096 * 1024 becomes 4096 MiB, and three times 512 * 1024 becomes 1536. The system
    // tier is taken from what is left, not from the total.
    struct Case {
        const char* name;
        const char* renderer;
        const char* vendor;
        std::vector<std::string> extensions;
        int32_t nvxKiB;
        int32_t atiFreeKiB;
        SystemMemoryFigures os;
        int32_t graphicsMiB;
        int32_t systemLeftMiB;
        int32_t systemTier;
        int32_t graphicsTier;
    } cases[] = {
        // Intel: a third of system memory is set aside for graphics.
        {"intel", "Intel UHD", "Intel", {}, 0, 0, {8192, 0}, 2703, 5489, 4, 4},
        {"nvx", "NVIDIA GTX", "NVIDIA", {"GL_NVX_gpu_memory_info"}, 4096 * 1024, 0, {8192, 0}, 4096, 8192, 4, 4},
        // AMD adds the first value of each of the three free-memory queries.
        {"amd", "AMD Radeon", "ATI", {}, 0, 512 * 1024, {4096, 0}, 1536, 4096, 4, 3},
        {"os graphics figure", "Fake", "Mesa", {}, 0, 0, {3072, 700}, 700, 3072, 4, 1},
        {"unknown graphics", "Fake", "Mesa", {}, 0, 0, {3072, 0}, 1013, 2059, 3, 1},
    };
    for (const Case& c : cases) {
        auto driver = FakeProbeDriver::Make(4, 5, c.renderer, c.vendor, "4.50", c.extensions);
        // Set in each row, but only the "nvx" row lists the extension that makes this figure
        // available.
        driver.integers[GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX] = {c.nvxKiB};
        for (uint32_t query : {GL_VBO_FREE_MEMORY_ATI, GL_TEXTURE_FREE_MEMORY_ATI, GL_RENDERBUFFER_FREE_MEMORY_ATI})
            driver.integers[query] = {c.atiFreeKiB, 1, 2, 3};
        DeviceCapabilities caps = Probe(driver, c.os);
        EXPECT_EQ(caps.graphicsMemoryMiB, c.graphicsMiB) << c.name;
        EXPECT_EQ(caps.systemMemoryLeftMiB, c.systemLeftMiB) << c.name;
        EXPECT_EQ(caps.systemMemoryTier, c.systemTier) << c.name;
        EXPECT_EQ(caps.graphicsMemoryTier, c.graphicsTier) << c.name;
        EXPECT_FALSE(caps.lowEnd) << c.name;
    }
}

TEST(CapabilityProbe, IntelBelowGl4IsLowEnd)
{
    // A third of 16384 MiB would be far above the top tier's limit, yet Intel at GL 3.3 counts as
    // low-end and gets tier 0.
    auto driver = FakeProbeDriver::Make(3, 3, "Intel HD 3000", "Intel", "3.30", {});
    DeviceCapabilities caps = Probe(driver, {16384, 0});
    EXPECT_TRUE(caps.lowEnd);
    EXPECT_EQ(caps.graphicsMemoryTier, 0);
}

TEST(CapabilityProbe, MemoryTierBoundaries)
{
    // Each limit is tested with the value just below it. Graphics tiers rise by one at 512, 1024,
    // 1536 and 2048 MiB. System tiers start at 1536 and go from 1 straight to 3 at 2048, then to 4
    // at 3072.
    struct Case {
        int32_t mib;
        int32_t systemTier;
        int32_t graphicsTier;
    } cases[] = {
        {0, 0, 0},     {511, 0, 0},   {512, 0, 1},   {1023, 0, 1}, {1024, 0, 2}, {1535, 0, 2},
        {1536, 1, 3},  {2047, 1, 3},  {2048, 3, 4},  {3071, 3, 4}, {3072, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemMemoryTier(c.mib), c.systemTier) << c.mib;
        EXPECT_EQ(GraphicsMemoryTier(c.mib), c.graphicsTier) << c.mib;
    }
}

TEST(CapabilityProbe, LimitsAreReadAndComponentCountsBecomeVectors)
{
    auto driver = FakeProbeDriver::Make(4, 5, "Fake", "Mesa", "4.50", {});
    driver.integers[GL_MAX_TEXTURE_SIZE] = {16384};
    // This query fills two values, width and then height, so they differ here to reveal a swap.
    driver.integers[GL_MAX_VIEWPORT_DIMS] = {16384, 8192};
    // Four components make one vector and the remainder is dropped: 4099 / 4 = 1024, with 3 left
    // over.
    driver.integers[GL_MAX_VERTEX_UNIFORM_COMPONENTS] = {4099};
    driver.integers[GL_MAX_FRAGMENT_INPUT_COMPONENTS] = {128};
    driver.integers[GL_MAX_COLOR_TEXTURE_SAMPLES] = {8};
    driver.integers[GL_MAX_UNIFORM_BUFFER_BINDINGS] = {84};
    DeviceCapabilities caps = Probe(driver);
    EXPECT_EQ(caps.maxTextureSize, 16384);
    EXPECT_EQ(caps.maxViewportDims[0], 16384);
    EXPECT_EQ(caps.maxViewportDims[1], 8192);
    EXPECT_EQ(caps.maxVertexUniformVectors, 1024);
    EXPECT_EQ(caps.maxFragmentInputVectors, 32);
    EXPECT_EQ(caps.maxColorTextureSamples, 8);
    EXPECT_EQ(caps.maxUniformBufferBindings, 84);
    EXPECT_FLOAT_EQ(caps.maxTextureAnisotropy, 16.0f);
    EXPECT_STREQ(caps.rendererText.CStr(), "Fake");
    EXPECT_STREQ(caps.shadingLanguageText.CStr(), "4.50");

    // Below GL 3.2 the sample counts keep their defaults.
    auto old = FakeProbeDriver::Make(3, 1, "Fake", "Mesa", "1.40", {});
    // The driver would answer 8, so the expected 1 shows that the query result is not used at GL
    // 3.1.
    old.integers[GL_MAX_COLOR_TEXTURE_SAMPLES] = {8};
    EXPECT_EQ(Probe(old).maxColorTextureSamples, 1);
}

}
}
