/*
 * Draws the final composite of a scene: tone mapping, bloom and colour remapping in one
 * full-screen pass. Run first lets DrawBloom extract the bright parts and blur them into the
 * second target, then picks the composite program that matches what was really produced, binds its
 * inputs and draws. Programs come from the shared SourceProgramCache and are kept per set of
 * switches. The two bloom targets come from a render target set and are handed back to it, and a
 * single vertex layout member serves both draws.
 */
#include "shaders/ToneMapBloomEffect.h"

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"
#include "shaders/BlurFilters.h"
#include "shaders/PostProcessFrame.h"
#include "shaders/PostProcessInputs.h"
#include "shaders/PostProcessSources.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderSnippets.h"
#include "shaders/SourceProgramCache.h"

#include <GL/glew.h>

namespace hvn {

namespace {

// The construction values of the tone parameters, used outside a chain.
constexpr std::array<float, 6> kDefaultToneParameters {0.0f, 5.25f, 2.75f, 0.0f, 5.0f, 0.5f};
constexpr int32_t kClampedLinear = 4;

// Gives an empty handle when there is no device or no cache, so callers have to test the result.
// The program may be shared with other effects, so it goes back through the cache when it is no
// longer needed.
SharedPtr<ShaderProgram> ProgramFromFragmentText(const std::string& fragmentText)
{
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (device == nullptr || cache == nullptr)
        return {};
    return cache->GetOrCreate(FullScreenVertexSource(device->Caps()).c_str(), FragmentWithHeader(device->Caps(), fragmentText).c_str());
}

}

// The full-screen presets with the program, drawing into `target` within `viewport`.
void ToneMapBloomEffect::PrepareState(DrawState& state, ShaderProgram& program, RenderContext& context, FrameBuffer* target,
                                      const ViewportRect& viewport)
{
    PostProcessRunArgs placed;
    placed.context = &context;
    placed.target = target;
    placed.viewport = viewport;
    PrepareFullscreenState(state, program, placed);
}

namespace {

void Bind(DrawState& state, int32_t slot, GpuTexture* texture, ShaderProgram& program, const char* name)
{
    // A null texture leaves the slot unbound, as a binding without a texture would keep the draw
    // from running.
    if (texture != nullptr)
        state.MutablePipelineState().AddTexture(slot, texture, program.GetUniformLocation(MakeUniformKey(name)), nullptr);
}

}

ToneMapBloomEffect::~ToneMapBloomEffect()
{
    ReleaseResources();
}

// Hands back the targets and programs; the destructor relies on it too. Programs are given back
// and not just dropped, because the cache removes its entry only when the last holder releases it.
void ToneMapBloomEffect::ReleaseResources()
{
    for (RenderTargetPtr& target : m_targets) {
        if (m_targetSet != nullptr)
            m_targetSet->Release(target);
        else
            target.Reset();
    }
    for (auto& [id, variant] : m_variants)
        GiveBack(variant.program);
    m_variants.clear();
    GiveBackAndDrop(m_brightPass);
    m_brightPassOperator = -1;
    m_brightPassEncoding = -1;
    m_layout.Reset();
}

uint32_t ToneMapBloomEffect::Requirements() const
{
    return (m_bloomEnabled ? kPostProcessNeedsColourLevels : 0u) | (m_toneMappingEnabled ? kPostProcessNeedsLuminance : 0u);
}

ToneMapBloomSwitches ToneMapBloomEffect::CompositeSwitches(bool bloomDrawn, bool haveLuminance, int32_t encoding) const
{
    ToneMapBloomSwitches switches;
    switches.toneMapOperator = m_settings.toneOperator;
    // A switch whose texture is missing this run is off, so that nothing unbound is sampled.
    switches.toneMapping = m_toneMappingEnabled && haveLuminance;
    switches.bloom = m_bloomEnabled && bloomDrawn;
    switches.srgbOutput = m_settings.srgbOutput;
    switches.colourCorrection = m_settings.colourCorrection;
    switches.remapCount = ColourRemapCount(m_settings.remapIds[0], m_settings.remapIds[1], m_settings.remapIds[2]);
    switches.volumeTextures = m_settings.volumeTextures;
    switches.luminanceEncoding = encoding;
    return switches;
}

uint64_t ToneMapBloomEffect::VariantKey(const ToneMapBloomSwitches& switches)
{
    return ColourCorrectionVariantKey(switches);
}

// Looks the variant up by key, then compares the full switches, since different switches may share
// a key. An empty program is stored as well, but the test fails on it, so the next call tries
// again.
SharedPtr<ShaderProgram> ToneMapBloomEffect::FindOrAddProgram(const ToneMapBloomSwitches& switches)
{
    Variant& entry = m_variants[VariantKey(switches)];
    if (entry.program && entry.switches == switches)
        return entry.program;
    // A key shared with other switches: the newer variant takes the entry.
    GiveBackAndDrop(entry.program);
    entry.switches = switches;
    entry.program = ProgramFromFragmentText(ToneMapBloomSource::Build(switches));
    ++m_compositeBuilds;
    return entry.program;
}

SharedPtr<ShaderProgram> ToneMapBloomEffect::PrepareComposite(bool haveLuminance, int32_t encoding)
{
    // Luminance stands in for the bloom argument because Run draws bloom only when it has a
    // luminance texture. This yields the same variant as a run whose bloom succeeds.
    return FindOrAddProgram(CompositeSwitches(haveLuminance, haveLuminance, encoding));
}

// Asks for the variant with bloom and luminance present, even if the entry already has a program.
// The identity table's result is ignored here, since Run creates the table again when it is
// missing.
bool ToneMapBloomEffect::CreatePrograms()
{
    const ToneMapBloomSwitches switches = CompositeSwitches(true, true, m_luminanceEncoding);
    Variant& entry = m_variants[VariantKey(switches)];
    // The new handle is taken before the old one is given back. If the cache answers with the same
    // program, it thus stays held throughout and its cache entry is not removed.
    SharedPtr<ShaderProgram> made = ProgramFromFragmentText(ToneMapBloomSource::Build(switches));
    ++m_compositeBuilds;
    GiveBackAndDrop(entry.program);
    entry.switches = switches;
    entry.program = made;
    static_cast<void>(CreateIdentityRemap(m_settings.volumeTextures));
    return ProgramNotFailed(made);
}

// Lays a 16-step colour cube out as 16 tiles side by side, each 16 by 16: blue picks the tile, red
// the column within it and green the row. For r=2, g=3, b=1 the texel index is 3*256 + 16 + 2 =
// 786 and the colour is 34, 51, 17. The factor 17 maps step 15 to exactly 255.
std::array<uint8_t, 256 * 16 * 4> ToneMapBloomEffect::IdentityRemapStrip()
{
    std::array<uint8_t, 256 * 16 * 4> texels {};
    for (uint32_t g = 0; g < 16; ++g) {
        for (uint32_t b = 0; b < 16; ++b) {
            for (uint32_t r = 0; r < 16; ++r) {
                uint8_t* texel = &texels[(size_t(g) * 256 + 16 * b + r) * 4];
                texel[0] = uint8_t(17 * r);
                texel[1] = uint8_t(17 * g);
                texel[2] = uint8_t(17 * b);
                texel[3] = 255;
            }
        }
    }
    return texels;
}

// Rebuilds the table that maps colours to themselves, as a volume or as a strip. The old table is
// dropped first, so a failure leaves none.
bool ToneMapBloomEffect::CreateIdentityRemap(bool volumeTextures)
{
    m_identityRemap.Reset();
    if (RenderDevice::Get() == nullptr)
        return false;
    TextureDesc desc;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    bool made = false;
    if (volumeTextures) {
        std::array<uint8_t, 16 * 16 * 16 * 4> texels {};
        for (uint32_t b = 0; b < 16; ++b)
            for (uint32_t g = 0; g < 16; ++g)
                for (uint32_t r = 0; r < 16; ++r) {
                    // Red runs fastest, then green, then blue, matching the x, y and z axes of the
                    // volume. For r=2, g=3, b=1 the texel index is (16 + 3)*16 + 2 = 306.
                    uint8_t* texel = &texels[((size_t(b) * 16 + g) * 16 + r) * 4];
                    texel[0] = uint8_t(17 * r);
                    texel[1] = uint8_t(17 * g);
                    texel[2] = uint8_t(17 * b);
                    texel[3] = 255;
                }
        desc.width = 16;
        desc.height = 16;
        desc.depth = 16;
        SharedPtr<Texture3D> volume = MakeHeapShared<Texture3D>();
        TextureLevelData level {texels.data(), texels.size(), false};
        made = volume && volume->CreateStorage(desc, &level);
        m_identityRemap = volume;
    } else {
        const std::array<uint8_t, 256 * 16 * 4> texels = IdentityRemapStrip();
        desc.width = 256;
        desc.height = 16;
        m_identityRemap = GpuTexture::MakeShared2D("IdentityColourRemap");
        TextureLevelData level {texels.data(), texels.size(), false};
        made = m_identityRemap && m_identityRemap->CreateStorage2D(desc, &level, texels.size());
    }
    // The handle may already point at a texture whose storage failed; it is cleared so that Run
    // does not bind it.
    if (!made) {
        m_identityRemap.Reset();
        return false;
    }
    m_identityRemap->SetSamplerState(PredefinedStates::Sampler(kClampedLinear), true);
    // Recorded only on success; Run compares it with the settings to notice that the other kind of
    // table is needed.
    m_identityIsVolume = volumeTextures;
    return true;
}

std::string ToneMapBloomEffect::BrightPassSource(int32_t toneOperator, int32_t encoding)
{
    // The operator and unpacking functions come first because GLSL needs a function declared
    // before it is used.
    return ToneMapOperatorSource(toneOperator) + LuminanceUnpackSource(encoding) + ExpandFile(kShaderFileBrightPassFs);
}

void ToneMapBloomEffect::EnsureBrightPass(int32_t encoding)
{
    // The operator and the encoding are both part of the program's text, so a change in either
    // calls for another program. An empty handle is also tried again.
    if (m_brightPass && m_brightPassOperator == m_settings.toneOperator && m_brightPassEncoding == encoding)
        return;
    GiveBackAndDrop(m_brightPass);
    m_brightPass = ProgramFromFragmentText(BrightPassSource(m_settings.toneOperator, encoding));
    m_brightPassOperator = m_settings.toneOperator;
    m_brightPassEncoding = encoding;
    ++m_brightPassBuilds;
}

// Answers true only when the second target holds a finished, blurred bloom; Run samples that
// target on no other condition. The frame must not be null, which Run checks beforehand.
bool ToneMapBloomEffect::DrawBloom(const PostProcessRunArgs& args, GpuTexture* luminance, int32_t encoding)
{
    const PostProcessFrame& frame = *args.frame;
    GpuTexture* source = nullptr;
    // A negative level reads the run's own source at its full size. Otherwise the level indexes
    // the frame's colour levels, and an index past the end leaves the source null.
    if (m_settings.brightPassLevel < 0) {
        source = args.source;
    } else if (size_t(m_settings.brightPassLevel) < frame.colourLevels.size()) {
        FrameBuffer* level = frame.colourLevels[size_t(m_settings.brightPassLevel)];
        if (level != nullptr && !level->GetColourTextures().IsEmpty())
            source = level->GetColourTextures()[0];
    }
    // A missing level only costs the bloom: the composite is still drawn.
    if (source == nullptr || m_targetSet == nullptr)
        return false;
    // The previous run's targets go back before new ones are acquired, so the set can hand them
    // out again.
    for (RenderTargetPtr& target : m_targets)
        m_targetSet->Release(target);
    // Both targets copy the source's size and format, but with one sample, as they are drawn and
    // sampled as plain 2D textures.
    TextureDesc desc = source->Desc();
    desc.samples = 1;
    m_targets[0] = m_targetSet->Acquire("BloomBrightPassRT", GL_TEXTURE_2D, desc, 1, TextureDesc {});
    m_targets[1] = m_targetSet->Acquire("BloomBrightPassBlurRT", GL_TEXTURE_2D, desc, 1, TextureDesc {});
    EnsureBrightPass(encoding);
    if (!m_targets[0] || !m_targets[1] || !m_brightPass) {
        for (RenderTargetPtr& target : m_targets)
            m_targetSet->Release(target);
        return false;
    }

    RenderContext& context = *args.context;
    const std::array<float, 6>& tone = frame.toneParameters;
    ShaderProgram& bright = *m_brightPass;
    bright.SetUniformFloat(MakeUniformKey("uMaxAutoExposure"), tone[4]);
    bright.SetUniformFloat(MakeUniformKey("uBrightnessThreshold"), m_settings.brightnessThreshold);
    {
        DrawState state;
        const ViewportRect whole {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
        PrepareState(state, bright, context, m_targets[0].Get(), whole);
        Bind(state, 0, source, bright, "sSceneHDRTex");
        Bind(state, 1, luminance, bright, "sAvgLumTex");
        // The layout is shared with the composite draw, so it has to be assigned to the current
        // program's attributes before each draw.
        m_layout.Assign(&bright.Attributes(), args.quadVertices);
        state.SetVertexLayout(&m_layout);
        context.ApplyDrawState(state);
        context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        state.Release();
    }

    // The filter the settings choose, through the chain's holder of it; without that holder the
    // bloom is skipped rather than drawn by another filter.
    GpuTexture& brightColour = *m_targets[0]->GetColourTextures()[0];
    bool blurred = false;
    if (m_settings.bloomFilter == 1) {
        if (frame.kawaseBlur != nullptr) {
            DrawState base;
            const ViewportRect whole {0, 0, int32_t(desc.width), int32_t(desc.height), 0.0f, 1.0f};
            // The base state carries no target, because the blur is given its destination
            // separately.
            PrepareState(base, bright, context, nullptr, whole);
            frame.kawaseBlur->Run(context, base, m_targets[1].Get(), brightColour, uint32_t(m_settings.kawaseKernel));
            base.Release();
            blurred = true;
        }
    } else if (m_settings.bloomFilter == 2) {
        if (frame.dualFilteringBlur != nullptr) {
            frame.dualFilteringBlur->Run(context, brightColour, *m_targets[1], m_settings.dualIterations);
            blurred = true;
        }
    } else if (frame.gaussianBlur != nullptr) {
        frame.gaussianBlur->Run(context, m_targets[1].Get(), brightColour, m_settings.gaussianIterations, 0,
                                m_settings.gaussianSigma);
        blurred = true;
    }
    // Without a blur the second target was never written, so both go back and the composite is
    // drawn without bloom.
    if (!blurred) {
        for (RenderTargetPtr& target : m_targets)
            m_targetSet->Release(target);
        return false;
    }
    return true;
}

// Runs the whole effect for one frame. A missing context, source or quad means nothing is drawn,
// while a missing frame only turns off bloom and tone mapping and brings in the default tone
// parameters.
void ToneMapBloomEffect::Run(const PostProcessRunArgs& args)
{
    if (args.context == nullptr || args.source == nullptr || args.quadVertices == nullptr)
        return;
    const PostProcessFrame* frame = args.frame;
    GpuTexture* luminance = frame != nullptr ? frame->luminanceTexture : nullptr;
    // The frame's encoding counts only together with its luminance texture; otherwise the effect's
    // own value selects the program variant.
    const int32_t encoding = frame != nullptr && frame->luminanceTexture != nullptr ? frame->luminanceEncoding : m_luminanceEncoding;
    const std::array<float, 6>& tone = frame != nullptr ? frame->toneParameters : kDefaultToneParameters;

    // The bloom is drawn before the composite program is chosen, as its outcome decides whether
    // the variant samples bloom at all.
    const bool bloomDrawn = frame != nullptr && luminance != nullptr && m_bloomEnabled && DrawBloom(args, luminance, encoding);
    const ToneMapBloomSwitches switches = CompositeSwitches(bloomDrawn, luminance != nullptr, encoding);
    SharedPtr<ShaderProgram> program = FindOrAddProgram(switches);
    if (!program)
        return;

    ShaderProgram& composite = *program;
    // The names follow the order of the first five tone parameters; the sixth is not sent to this
    // program.
    const char* toneNames[5] = {"uMinBlackLum", "uMaxWhiteLum", "uExposureKey", "uMinAutoExposure", "uMaxAutoExposure"};
    for (size_t i = 0; i < 5; ++i)
        composite.SetUniformFloat(MakeUniformKey(toneNames[i]), tone[i]);
    composite.SetUniformFloat(MakeUniformKey("uBloomScale"), m_settings.bloomScale);

    DrawState state;
    PrepareState(state, composite, *args.context, args.target, args.viewport);
    Bind(state, 0, args.source, composite, "sSceneHDRTex");
    if (switches.toneMapping)
        Bind(state, 1, luminance, composite, "sAvgLumTex");
    if (switches.bloom)
        Bind(state, 2, m_targets[1]->GetColourTextures()[0], composite, "sBloomTex");
    if (switches.colourCorrection) {
        // The table must be of the kind the composite was built to sample, so a changed volume
        // setting rebuilds it here.
        if (!m_identityRemap || m_identityIsVolume != m_settings.volumeTextures)
            static_cast<void>(CreateIdentityRemap(m_settings.volumeTextures));
        const char* slotNames[3] = {"sColourRemapTex1", "sColourRemapTex2", "sColourRemapTex3"};
        float used = 0.0f;
        for (int32_t i = 0; i < switches.remapCount; ++i) {
            // An empty slot falls back to the identity table, so it leaves colours unchanged while
            // its weight still counts.
            GpuTexture* table = m_settings.identityRemaps || !m_remapSlots[size_t(i)] ? m_identityRemap.Get() : m_remapSlots[size_t(i)].Get();
            Bind(state, 3 + i, table, composite, slotNames[i]);
            used += m_settings.remapWeights[size_t(i)];
        }
        // The first component is what the active remaps leave over from 1. With two remaps and
        // weights 0.3, 0.2 and 0.4 it is 0.5; the unused 0.4 is still sent but not subtracted.
        composite.SetUniformFloat4(MakeUniformKey("uColourRemapWeightings"), 1.0f - used, m_settings.remapWeights[0],
                                   m_settings.remapWeights[1], m_settings.remapWeights[2]);
    }
    m_layout.Assign(&composite.Attributes(), args.quadVertices);
    state.SetVertexLayout(&m_layout);
    args.context->ApplyDrawState(state);
    args.context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    state.Release();

    // The bright pass is not read again; the blurred bloom stays held until the next run.
    if (bloomDrawn && m_targetSet != nullptr) {
        m_targets[0]->Invalidate();
        m_targetSet->Release(m_targets[0]);
    }
}

}
