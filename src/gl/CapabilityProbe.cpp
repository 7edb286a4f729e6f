/*
 * Turns the driver's answers into one DeviceCapabilities record in a single pass. Texts and limits
 * are copied first, then flags are decided from extensions and the context version. Trial uploads
 * correct some of those flags, vendor and version rules withdraw others, and render tests and the
 * memory figures follow. The steps share the record and later ones read what earlier ones left in
 * it, so the call order in ProbeDeviceCapabilities is part of the logic.
 */
#include "gl/CapabilityProbe.h"

#include "gl/ProbeDriver.h"

#include <GL/glew.h>

#include <cstdio>

namespace hvn {

namespace {

// The view borrows the characters of `text`, so it must not be kept past a change to that string
// or its end.
std::string_view View(const String& text)
{
    return std::string_view(text.Begin(), text.Length());
}

// Case matters here: "ATI" is not found in "Imagination", which IdentifyVendor relies on when it
// looks for short upper-case words.
bool Contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

bool AtLeast(GlVersion version, int32_t major, int32_t minor = 0)
{
    return version.major > major || (version.major == major && version.minor >= minor);
}

// Texture format ids of the formats whose renderability the probe tests.
constexpr int32_t kFormatRGBA32F = 1;
constexpr int32_t kFormatRGBA16F = 3;
constexpr int32_t kFormatR11FG11FB10F = 6;
constexpr int32_t kFormatR8 = 24;

// Holds just the driver and the context version; the findings live in the `caps` passed to each
// method. A method called too early would therefore decide from default values without any sign of
// trouble.
class Prober {
public:
    Prober(ProbeDriver& driver, GlVersion context)
        : m_driver(driver)
        , m_context(context)
    {
    }

    // Walks the driver's extension list anew on each call, since no result is cached. The
    // context's major version selects which form of the list is read.
    bool Has(std::string_view name) { return HasGlExtension(m_driver, name, m_context.major); }
    // For features that began as an extension and later became core: a context of the given
    // version has them even when the driver no longer lists the extension.
    bool HasOrGl(std::string_view name, int32_t major, int32_t minor = 0)
    {
        return Has(name) || AtLeast(m_context, major, minor);
    }

    // Has to run first, because the vendor found here steers DecideFlags and the later vendor
    // rules. A text the driver does not return leaves its field as it was.
    void ReadTexts(DeviceCapabilities& caps)
    {
        if (auto text = m_driver.GetString(GL_RENDERER))
            caps.rendererText.AssignCString(text->c_str());
        if (auto text = m_driver.GetString(GL_VENDOR))
            caps.vendorText.AssignCString(text->c_str());
        if (auto text = m_driver.GetString(GL_VERSION))
            caps.versionText.AssignCString(text->c_str());
        caps.vendor = IdentifyVendor(View(caps.rendererText), View(caps.vendorText));
    }

    void ReadLimits(DeviceCapabilities& caps)
    {
        caps.maxRenderbufferSize = m_driver.GetInteger(GL_MAX_RENDERBUFFER_SIZE);
        caps.maxTextureAnisotropy = m_driver.GetFloat(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT);
        caps.maxVertexAttributes = m_driver.GetInteger(GL_MAX_VERTEX_ATTRIBS);
        caps.maxTextureSize = m_driver.GetInteger(GL_MAX_TEXTURE_SIZE);
        caps.maxCubeMapSize = m_driver.GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
        caps.maxTextureImageUnits = m_driver.GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
        caps.maxCombinedTextureImageUnits = m_driver.GetInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
        // Writes two values, the largest width and the largest height, straight into the array.
        m_driver.GetIntegers(GL_MAX_VIEWPORT_DIMS, caps.maxViewportDims.data(), 2);
        caps.maxVaryingVectors = m_driver.GetInteger(GL_MAX_VARYING_VECTORS);
        caps.maxColorAttachments = m_driver.GetInteger(GL_MAX_COLOR_ATTACHMENTS);
        // GL counts these four limits in single components, while the record counts vectors of
        // four: 4096 components become 1024 vectors. A remainder is dropped, so the figure is not
        // rounded up past what the driver offers.
        caps.maxVertexUniformVectors = m_driver.GetInteger(GL_MAX_VERTEX_UNIFORM_COMPONENTS) / 4;
        caps.maxFragmentUniformVectors = m_driver.GetInteger(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS) / 4;
        caps.maxVertexOutputVectors = m_driver.GetInteger(GL_MAX_VERTEX_OUTPUT_COMPONENTS) / 4;
        caps.maxFragmentInputVectors = m_driver.GetInteger(GL_MAX_FRAGMENT_INPUT_COMPONENTS) / 4;
    }

    // Sets the first verdict for each flag from extension names and version alone. Later steps may
    // clear these flags but do not turn a cleared one back on, so a feature missed here stays off.
    void DecideFlags(DeviceCapabilities& caps)
    {
        bool intel = caps.vendor == GpuVendor::Intel;
        caps.framebufferObjects = HasOrGl("GL_ARB_framebuffer_object", 3);
        caps.extFramebufferObjects = Has("GL_EXT_framebuffer_object");
        caps.textureArrays = HasOrGl("GL_EXT_texture_array", 3);
        caps.srgbTextures = HasOrGl("GL_EXT_texture_sRGB", 3);
        caps.depthTextures = HasOrGl("GL_ARB_depth_texture", 3);
        // Depth is copied through a shader that samples a depth texture and writes gl_FragDepth.
        caps.shaderDepthCopy = caps.depthTextures;
        caps.depthTextureFiltering = caps.depthTextures;
        caps.depthStencilFormats = HasOrGl("GL_EXT_depth_stencil", 3);
        caps.packedDepthStencil = HasOrGl("GL_EXT_packed_depth_stencil", 3);
        caps.floatDepthBuffers = HasOrGl("GL_ARB_depth_buffer_float", 3);
        caps.packedFloat = HasOrGl("GL_EXT_packed_float", 3);
        // Both widths start from the same answer; TestRenderableFormats later tries each one
        // separately as a render target.
        caps.floatTextures16 = caps.floatTextures32 = HasOrGl("GL_ARB_texture_float", 3);
        caps.nonPowerOfTwoTextures = HasOrGl("GL_ARB_texture_non_power_of_two", 2);
        caps.textures3D = HasOrGl("GL_EXT_texture3D", 3);
        caps.anisotropicFiltering = HasOrGl("GL_EXT_texture_filter_anisotropic", 3);
        caps.multisampleTextures = HasOrGl("GL_ARB_texture_multisample", 3, 2);
        // Needs both parent features. ApplyVersionFixes clears this flag together with
        // `textureArrays` so that the pair stays consistent.
        caps.multisampleTextureArrays = caps.multisampleTextures && caps.textureArrays;
        caps.atomicCounters = HasOrGl("GL_ARB_shader_atomic_counters", 4, 4);
        caps.occlusionQueries = HasOrGl("GL_ARB_occlusion_query", 3);
        // Two flags start equal because ApplyVersionFixes can withdraw the second one alone, for
        // Intel with an old shading language.
        caps.shaderTextureLod = caps.shaderTextureLod2 =
            Has("GL_ARB_shader_texture_lod") || HasOrGl("GL_ATI_shader_texture_lod", 3);
        caps.textureGather = HasOrGl("GL_ARB_texture_gather", 4);
        caps.bufferMapping = true;
        // Intel is excluded even when the extension is listed or the context is 3.0 or newer.
        caps.mapBufferRange = !intel && HasOrGl("GL_ARB_map_buffer_range", 3);
        caps.shadowSamplers = HasOrGl("GL_ARB_shadow", 3);
        // The version is checked first, so a 3.2 context skips up to three walks through the
        // extension list.
        caps.depthClamp = AtLeast(m_context, 3, 2) || Has("GL_ARB_depth_clamp") || Has("GL_NV_depth_clamp") ||
                          Has("GL_EXT_depth_clamp");
        caps.swapControl = true;
        caps.adaptiveSwap = false;
        caps.programBinaries = HasOrGl("GL_ARB_get_program_binary", 4, 1);
        caps.syncObjects = HasOrGl("GL_ARB_sync", 3, 2);
        caps.debugOutput = HasOrGl("GL_KHR_debug", 4, 3);
        caps.debugLabels = HasOrGl("GL_EXT_debug_label", 4, 3);
        caps.vertexArrayObjects = caps.vertexArrayCaching = HasOrGl("GL_ARB_vertex_array_object", 3);
        caps.uniformBuffers = HasOrGl("GL_ARB_uniform_buffer_object", 3, 1);
        caps.multiBind = HasOrGl("GL_ARB_multi_bind", 4, 4);
        caps.shaderBitEncoding = HasOrGl("GL_ARB_shader_bit_encoding", 3, 3);
        caps.pixelBufferObjects = HasOrGl("GL_ARB_pixel_buffer_object", 2, 1);
        caps.bufferStorage = HasOrGl("GL_ARB_buffer_storage", 4, 4);
        caps.intelMapTexture = Has("GL_INTEL_map_texture");
        caps.copyImage = HasOrGl("GL_ARB_copy_image", 4, 3);
        caps.unrestrictedCopyImage = caps.copyImage && !intel;
        caps.invalidateSubdata = HasOrGl("GL_ARB_invalidate_subdata", 4, 3);
        // No version stands in for the extension here: without it the flag stays false even on a
        // 4.5 context.
        caps.textureBarrier = Has("GL_NV_texture_barrier");
        caps.seamlessCubeMaps = HasOrGl("GL_ARB_seamless_cube_map", 3, 2);
        caps.imageLoadStore = HasOrGl("GL_ARB_shader_image_load_store", 4, 2);
        caps.integerTextures = caps.imageLoadStore;
        caps.textureStorage = HasOrGl("GL_ARB_texture_storage", 4, 2);
        caps.multisampleTextureStorage = HasOrGl("GL_ARB_texture_storage_multisample", 4, 3);
        // glClearDepthf comes with GL 4.1 and GL_ARB_ES2_compatibility.
        caps.floatDepthClear = HasOrGl("GL_ARB_ES2_compatibility", 4, 1);
        // All four entries follow the 3.0 check here; ApplyVendorRules then clears the third one
        // whatever the version.
        bool threaded = AtLeast(m_context, 3);
        caps.threadedContexts = {threaded, threaded, threaded, threaded};
        caps.parallelShaderCompile = Has("GL_KHR_parallel_shader_compile");
        caps.mipmapGeneration = AtLeast(m_context, 3);
    }

    // Trusts a real upload over the extension list. It reads and may clear `srgbTextures`, so
    // DecideFlags must have run, and ProbeEtc2 depends on the `s3tc` result.
    void ProbeS3tc(DeviceCapabilities& caps)
    {
        // A context of 3.0 or newer gets past this check with neither extension listed, and the
        // uploads below then decide.
        if (!Has("GL_EXT_texture_compression_s3tc") && !HasOrGl("GL_EXT_texture_compression_dxt5", 3))
            return;
        // A 4 x 4 image is exactly one block: 8 bytes in DXT1 and 16 in DXT5. Both must pass, and
        // the second is not tried once the first has failed.
        caps.s3tc = m_driver.TryCompressedUpload(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 4, 8, 0) &&
                    m_driver.TryCompressedUpload(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 4, 16, 0);
        // The sRGB variants are only worth testing where the plain formats work; a failure there
        // says nothing about sRGB textures in general.
        if (caps.s3tc && caps.srgbTextures) {
            // Here a failed upload does clear the general sRGB flag, as one of the two formats
            // cannot be used.
            caps.srgbTextures = m_driver.TryCompressedUpload(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 4, 4, 8, 0) &&
                                m_driver.TryCompressedUpload(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 4, 4, 16, 0);
        }
    }

    // Must follow ProbeS3tc, whose result has the last word on `etc2`.
    void ProbeEtc2(DeviceCapabilities& caps)
    {
        if (!Has("GL_ARB_ES3_compatibility"))
            return;
        constexpr uint32_t format = GL_COMPRESSED_RGBA8_ETC2_EAC;
        // Blocks are 4 x 4 texels and 16 bytes each, so an 8 x 8 image has four blocks and takes
        // 64 bytes.
        bool passed = m_driver.TryCompressedUpload(format, 4, 4, 16, 0) &&
                      m_driver.TryCompressedUpload(format, 8, 8, 64, 0);
        // The last argument is the byte size given for a single-block update: 16 is the true size
        // of one block. If that is refused, 32 is tried, the size of the two blocks in a row of an
        // 8 x 8 level. Passing only with 32 sets the quirk flag; failing with both means no ETC2.
        if (passed && !m_driver.TryCompressedUpload(format, 8, 8, 64, 16)) {
            // Some drivers want the size of a whole 8 x 8 level's row of blocks for one block.
            passed = m_driver.TryCompressedUpload(format, 8, 8, 64, 32);
            caps.compressedSubImageSizeQuirk = passed;
        }
        caps.etc2 = passed;
        if (passed && caps.srgbTextures)
            caps.srgbTextures = m_driver.TryCompressedUpload(GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 4, 4, 16, 0);
        // S3TC takes precedence: when both families work, only `s3tc` is reported.
        if (caps.s3tc)
            caps.etc2 = false;
    }

    // The limits are stored whether or not uniform buffers end up enabled, since ApplyVendorRules
    // runs afterwards and may still switch them off.
    void ReadUniformLimits(DeviceCapabilities& caps)
    {
        caps.maxUniformBufferBindings = m_driver.GetInteger(GL_MAX_UNIFORM_BUFFER_BINDINGS);
        caps.maxUniformBlockSize = m_driver.GetInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
        if (HasOrGl("GL_EXT_gpu_shader4", 3)) {
            caps.maxProgramTexelOffset = m_driver.GetInteger(GL_MAX_PROGRAM_TEXEL_OFFSET);
            // The sample limits belong to multisample textures, which became core in 3.2; below
            // that version the fields keep their defaults.
            if (AtLeast(m_context, 3, 2)) {
                caps.maxColorTextureSamples = m_driver.GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES);
                caps.maxDepthTextureSamples = m_driver.GetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES);
            }
        }
    }

    // Overrides DecideFlags, so it must come after it. On a 3.3 context Intel and NVIDIA lose
    // uniform buffers and texture storage, while other vendors lose just texture storage; from 4.0
    // on neither rule applies.
    void ApplyVendorRules(DeviceCapabilities& caps)
    {
        bool intelOrNvidia = caps.vendor == GpuVendor::Intel || caps.vendor == GpuVendor::NVIDIA;
        if (intelOrNvidia && m_context.major < 4) {
            caps.uniformBuffers = false;
            caps.textureStorage = false;
        } else if (m_context.major < 4) {
            caps.textureStorage = false;
        }
        caps.threadedContexts[2] = false;
    }

    void ReadShadingLanguage(DeviceCapabilities& caps)
    {
        if (auto text = m_driver.GetString(GL_SHADING_LANGUAGE_VERSION))
            caps.shadingLanguageText.AssignCString(text->c_str());
        // A text without a usable version gives 1.10, which ApplyVersionFixes treats as the lowest
        // shader level.
        GlVersion glsl = ParseShadingLanguageVersion(View(caps.shadingLanguageText));
        caps.shadingLanguageMajor = glsl.major;
        caps.shadingLanguageMinor = glsl.minor;
    }

    // Needs `glMajor`, the vendor and the shading-language numbers in place. It goes by the
    // version the driver reports, not by the requested context version used in ApplyVendorRules.
    void ApplyVersionFixes(DeviceCapabilities& caps)
    {
        // AMD with GL 4.x and shading language 4.40 is recorded as 4.30; other versions pass
        // unchanged.
        if (caps.glMajor == 4 && caps.vendor == GpuVendor::AMD && caps.shadingLanguageMajor == 4 &&
            caps.shadingLanguageMinor == 40) {
            caps.shadingLanguageMinor = 30;
        }
        if (caps.glMajor <= 3 && caps.vendor == GpuVendor::Intel)
            caps.textures3D = false;
        if (caps.vendor == GpuVendor::Intel && caps.shadingLanguageMajor == 1 && caps.shadingLanguageMinor < 21)
            caps.shaderTextureLod2 = false;
        GlVersion glsl {caps.shadingLanguageMajor, caps.shadingLanguageMinor};
        // Below 1.30 the device drops to shader level 2, and array, packed-float and float
        // textures are withdrawn even if their extensions are listed. Clearing the float flags
        // here also makes TestRenderableFormats skip those formats.
        if (!AtLeast(glsl, 1, 30)) {
            caps.textureArrays = false;
            caps.multisampleTextureArrays = false;
            caps.shaderLevel = 2;
            caps.packedFloat = false;
            caps.floatTextures16 = false;
            caps.floatTextures32 = false;
        } else {
            caps.shaderLevel = 3;
        }
    }

    // Runs after ApplyVersionFixes so that formats withdrawn there are not tried. A skipped format
    // keeps the default of its `renderable` field.
    void TestRenderableFormats(DeviceCapabilities& caps)
    {
        if (caps.floatTextures32)
            caps.renderableRGBA32F = m_driver.TryRenderableFormat(kFormatRGBA32F);
        if (caps.floatTextures16)
            caps.renderableRGBA16F = m_driver.TryRenderableFormat(kFormatRGBA16F);
        // These renderers are not even tried with this format; the match is on the text "HD 4"
        // anywhere in the renderer name, limited to GL 3 and below.
        bool oldRadeon = caps.vendor == GpuVendor::AMD && caps.glMajor <= 3 && Contains(View(caps.rendererText), "HD 4");
        if (caps.packedFloat && !oldRadeon)
            caps.renderableR11FG11FB10F = m_driver.TryRenderableFormat(kFormatR11FG11FB10F);
        // R8 has no flag to depend on, so it is tried on each device.
        caps.renderableR8 = m_driver.TryRenderableFormat(kFormatR8);
    }

    // Takes graphics memory from GL if possible, then from the operating system, then as a share
    // of system memory. The tiers are computed last from the corrected figures.
    void DecideMemory(DeviceCapabilities& caps, const SystemMemoryFigures& memory)
    {
        caps.systemMemoryMiB = memory.totalMiB;
        // GL reports KiB. The sum is 64-bit because adding three 32-bit answers could overflow an
        // int32_t.
        int64_t graphicsKiB = 0;
        if (Has("GL_NVX_gpu_memory_info"))
            graphicsKiB = m_driver.GetInteger(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
        if (caps.vendor == GpuVendor::AMD) {
            // Each query fills four values, of which the first is added. The array starts at zero,
            // so a query that writes nothing adds nothing.
            for (uint32_t query : {GL_VBO_FREE_MEMORY_ATI, GL_TEXTURE_FREE_MEMORY_ATI, GL_RENDERBUFFER_FREE_MEMORY_ATI}) {
                int32_t values[4] = {0, 0, 0, 0};
                m_driver.GetIntegers(query, values, 4);
                graphicsKiB += values[0];
            }
        }
        // Shifting by 10 divides by 1024: 2097152 KiB become 2048 MiB. Anything under 1024 KiB
        // becomes 0 and counts as no answer below.
        caps.graphicsMemoryMiB = static_cast<int32_t>(graphicsKiB >> 10);
        if (caps.graphicsMemoryMiB == 0)
            caps.graphicsMemoryMiB = memory.graphicsMiB;
        caps.systemMemoryLeftMiB = caps.systemMemoryMiB;
        // Intel takes this branch even when a figure was found above. With 8192 MiB in total, 2703
        // go to graphics and 5489 are left; both halves always add up to the total.
        if (caps.vendor == GpuVendor::Intel || caps.graphicsMemoryMiB == 0) {
            // Integrated or unknown graphics share system memory; a third is set aside for it.
            caps.graphicsMemoryMiB = static_cast<int32_t>(static_cast<float>(caps.systemMemoryMiB) * 0.33f);
            caps.systemMemoryLeftMiB = caps.systemMemoryMiB - caps.graphicsMemoryMiB;
        }
        caps.systemMemoryTier = SystemMemoryTier(caps.systemMemoryLeftMiB);
        caps.graphicsMemoryTier = GraphicsMemoryTier(caps.graphicsMemoryMiB);
        // Overrides the tier computed from the size. Intel on a 3.3 context with the 2703 MiB
        // above would be tier 4 but ends as tier 0 and low-end.
        if ((caps.vendor == GpuVendor::Intel && m_context.major < 4) || caps.shaderLevel <= 2) {
            caps.graphicsMemoryTier = 0;
            caps.lowEnd = true;
        }
    }

private:
    // Borrowed, not owned: the driver must outlive the prober.
    ProbeDriver& m_driver;
    // The version of the context being created. It can differ from `caps.glMajor`, which comes
    // from the driver itself.
    GlVersion m_context;
};

}

// The renderer text is searched before the vendor text, so a chip name there outweighs whatever
// the vendor string says.
GpuVendor IdentifyVendor(std::string_view renderer, std::string_view vendor)
{
    if (Contains(renderer, "Intel"))
        return GpuVendor::Intel;
    if (Contains(renderer, "NVIDIA"))
        return GpuVendor::NVIDIA;
    if (Contains(renderer, "AMD") || Contains(renderer, "ATI"))
        return GpuVendor::AMD;
    static constexpr struct {
        std::string_view word;
        GpuVendor vendor;
    } kVendorWords[] = {
        {"Qualcomm", GpuVendor::Qualcomm},   {"ARM", GpuVendor::ARM},
        {"Broadcom", GpuVendor::Broadcom},   {"Vivante", GpuVendor::Vivante},
        {"Imagination", GpuVendor::Imagination},
    };
    // Must precede the first-letter fallback, which would take "ARM" for AMD and "Imagination" for
    // Intel.
    for (const auto& row : kVendorWords) {
        if (Contains(vendor, row.word))
            return row.vendor;
    }
    // Calling front() on an empty view is undefined, so this check cannot be dropped.
    if (vendor.empty())
        return GpuVendor::Unknown;
    switch (vendor.front()) {
    case 'N':
        return GpuVendor::NVIDIA;
    case 'I':
        return GpuVendor::Intel;
    case 'A':
        return GpuVendor::AMD;
    default:
        return GpuVendor::Unknown;
    }
}

GlVersion ParseGlVersionText(std::string_view text)
{
    // sscanf needs a terminating zero, which a string_view does not promise.
    std::string copy(text);
    GlVersion version;
    // One number is enough: "3" gives 3.0 and "4.6.0" gives 4.6. A text that starts with letters,
    // or an empty one, gives 0.0.
    if (std::sscanf(copy.c_str(), "%d.%d", &version.major, &version.minor) < 1)
        return {};
    return version;
}

GlVersion ReadGlVersion(ProbeDriver& driver)
{
    GlVersion version;
    version.major = driver.GetInteger(GL_MAJOR_VERSION);
    version.minor = driver.GetInteger(GL_MINOR_VERSION);
    if (version.major == 0) {
        if (auto text = driver.GetString(GL_VERSION))
            version = ParseGlVersionText(*text);
    }
    return version;
}

GlVersion ParseShadingLanguageVersion(std::string_view text)
{
    std::string copy(text);
    GlVersion version;
    // "4.60" is read by this first scan. "OpenGL ES GLSL ES 3.20" fails on its first letter, and
    // the second scan skips to the digit and finds 3 and 20. The second pattern needs at least one
    // non-digit to skip, so it cannot replace the first.
    int parsed = std::sscanf(copy.c_str(), "%d.%d", &version.major, &version.minor);
    if (parsed != 2)
        parsed = std::sscanf(copy.c_str(), "%*[^0-9]%d.%d", &version.major, &version.minor);
    if (parsed != 2 || version.major == 0)
        return {1, 10};
    return version;
}

bool HasGlExtension(ProbeDriver& driver, std::string_view name, int32_t glMajor)
{
    // Core contexts from 3.1 on no longer offer the single GL_EXTENSIONS text, while
    // GL_NUM_EXTENSIONS exists from 3.0.
    if (glMajor > 2) {
        int32_t count = driver.GetInteger(GL_NUM_EXTENSIONS);
        for (int32_t i = 0; i < count; ++i) {
            auto extension = driver.GetExtension(static_cast<uint32_t>(i));
            // An index for which the driver returns nothing is passed over, and the search goes
            // on.
            if (extension && *extension == name)
                return true;
        }
        return false;
    }
    auto list = driver.GetString(GL_EXTENSIONS);
    if (!list)
        return false;
    std::string_view rest = *list;
    while (!rest.empty()) {
        size_t space = rest.find(' ');
        std::string_view token = rest.substr(0, space);
        // Comparing whole tokens keeps "GL_EXT_texture" from matching "GL_EXT_texture3D", as a
        // plain substring search would.
        if (token == name)
            return true;
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
        // forever on the last token.
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

DeviceCapabilities ProbeDeviceCapabilities(ProbeDriver& driver, GlVersion contextVersion,
                                           const SystemMemoryFigures& memory)
{
    DeviceCapabilities caps;
    Prober prober(driver, contextVersion);
    prober.ReadTexts(caps);
    prober.ReadLimits(caps);
    prober.DecideFlags(caps);
    prober.ProbeS3tc(caps);
    prober.ProbeEtc2(caps);
    prober.ReadUniformLimits(caps);
    prober.ApplyVendorRules(caps);
    // Read after the vendor rules, which use `contextVersion`, and before ApplyVersionFixes, which
    // needs `glMajor`.
    GlVersion device = ReadGlVersion(driver);
    caps.glMajor = device.major;
    caps.glMinor = device.minor;
    prober.ReadShadingLanguage(caps);
    prober.ApplyVersionFixes(caps);
    caps.bufferRecycling = true;
    prober.TestRenderableFormats(caps);
    prober.DecideMemory(caps, memory);
    return caps;
}

// Each bound belongs to the higher tier: 1535 gives 0, 1536 gives 1 and 2048 gives 3. An
// integrated device with 4096 MiB keeps 2745 of them and lands in tier 3.
int32_t SystemMemoryTier(int32_t systemMemoryLeftMiB)
{
    if (systemMemoryLeftMiB < 1536)
        return 0;
    if (systemMemoryLeftMiB < 2048)
        return 1;
    // Tier 2 is skipped on purpose: 2 to 3 GiB of memory left already counts as tier 3.
    if (systemMemoryLeftMiB < 3072)
        return 3;
    return 4;
}

// Steps of 512 MiB up to 2048, with the bound in the higher tier: 1023 gives 1 and 1024 gives 2.
// DecideMemory may still force the result to 0.
int32_t GraphicsMemoryTier(int32_t graphicsMemoryMiB)
{
    if (graphicsMemoryMiB < 512)
        return 0;
    if (graphicsMemoryMiB < 1024)
        return 1;
    if (graphicsMemoryMiB < 1536)
        return 2;
    if (graphicsMemoryMiB < 2048)
        return 3;
    return 4;
}

}
