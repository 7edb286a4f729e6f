/*
 * Makes and releases the programs and the dither texture of the volumetric scattering effect,
 * which lives in the effect registry and owns the results. The program sources depend on the
 * device's capabilities and on whether the source is multisampled, so programs are obtained
 * through the shared source cache and handed back to it when replaced. Each entry point does
 * nothing until the registry exists.
 */
#include "renderer/Renderer.h"

#include "gl/DeviceCapabilities.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/VolumetricPrograms.h"
#include "shaders/VolumetricScatteringEffect.h"

namespace hvn {

namespace {

// The stock sampler of the predefined table: repeat wrapping, nearest filtering.
constexpr int32_t kRepeatNearestSampler = 2;

// Gives an empty pointer when there is no device or no cache. The caller tests the stored result,
// so this case and a failed build take the same path.
SharedPtr<ShaderProgram> ObtainVolumetricProgram(VolumetricProgram program, bool multisampled)
{
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (device == nullptr || cache == nullptr)
        return {};
    const DeviceCapabilities& caps = device->Caps();
    const std::string fragment = VolumetricFragmentSource(caps, program, multisampled);
    return cache->GetOrCreate(FullScreenVertexSource(caps).c_str(), fragment.c_str());
}

// `made` is already obtained when the old program is given back, and an empty `made` still clears
// `held`. A failed rebuild therefore never leaves the previous program in use.
void Replace(SharedPtr<ShaderProgram>& held, SharedPtr<ShaderProgram> made)
{
    PostProcessEffect::GiveBackAndDrop(held);
    held = std::move(made);
}

} // namespace

bool Renderer::CreateDitherTexture(int32_t size, const uint8_t* texels)
{
    // The effects call in while the registry is still being built; there is no effect to hold
    // the texture then.
    if (!m_effects || size <= 0 || texels == nullptr || RenderDevice::Get() == nullptr)
        return false;
    auto& effect = m_effects->EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    SharedPtr<GpuTexture> texture = GpuTexture::MakeShared2D("VolumetricDither");
    TextureDesc desc;
    desc.width = uint32_t(size);
    desc.height = uint32_t(size);
    desc.format = TextureFormatId::kR8;
    desc.mipLevels = 1;
    const uint64_t bytes = uint64_t(size) * uint64_t(size);
    // R8 stores one byte per texel, so a size of 64 needs 4096 bytes. `texels` must hold at least
    // size * size bytes, as no length comes with it.
    const TextureLevelData level {texels, bytes, false};
    if (!texture->CreateStorage2D(desc, &level, bytes))
        return false;
    texture->SetSamplerState(PredefinedStates::Sampler(kRepeatNearestSampler), true);
    // Assigned only once the storage exists, so a failed call leaves the effect's earlier texture
    // in place.
    effect.ditherTexture = texture;
    return true;
}

bool Renderer::BuildVolumetricPrograms(int32_t ditherSize)
{
    if (!m_effects)
        return false;
    auto& effect = m_effects->EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    const bool multisampled = effect.multisampledSource;
    // The half-size path marches the shafts alone and lays them over the scene afterwards.
    if (!effect.BuildRayMarchProgram(multisampled, ditherSize, effect.halfResolution))
        return false;
    // The steps stop at the first failure. Programs built before it stay in the effect, and those
    // after it keep what they held, so a false result can leave a mixed set.
    Replace(effect.depthDownsampleProgram, ObtainVolumetricProgram(VolumetricProgram::DepthDownsample, multisampled));
    if (!effect.depthDownsampleProgram)
        return false;
    Replace(effect.blurProgram, ObtainVolumetricProgram(VolumetricProgram::BilateralBlur, multisampled));
    if (!effect.blurProgram)
        return false;
    Replace(effect.compositeProgram, ObtainVolumetricProgram(VolumetricProgram::Composite, multisampled));
    return bool(effect.compositeProgram);
}

// Keeps the dither texture, unlike ReleaseVolumetricResources, so the programs can be rebuilt
// without uploading the texels again.
void Renderer::ReleaseVolumetricPrograms()
{
    if (m_effects)
        m_effects->EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering).ReleasePrograms();
}

void Renderer::ReleaseVolumetricResources()
{
    if (!m_effects)
        return;
    auto& effect = m_effects->EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
    effect.ReleasePrograms();
    effect.ditherTexture.Reset();
}

} // namespace hvn
