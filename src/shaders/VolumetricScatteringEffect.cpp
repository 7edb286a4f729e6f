/*
 * Keeps the scattering values moving over time and hands them to the shader. Once a frame
 * UpdateValues samples the transitions into the parameters, and Apply then derives the uniforms
 * from those for each draw. Restore and Configure have the host build the programs and the dither
 * texture, while BuildRayMarchProgram makes one program through the shared source cache. Release
 * passes the resources back through the host.
 */
#include "shaders/VolumetricScatteringEffect.h"

#include "gl/DeviceCapabilities.h"
#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "shaders/PostProcessEffect.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/SourceProgramCache.h"
#include "shaders/VolumetricPrograms.h"

namespace hvn {

namespace {

constexpr UniformKey kMieG = MakeUniformKey("uMieG");
constexpr UniformKey kScatteringParameters = MakeUniformKey("uVolumetricScatteringParameters");
constexpr UniformKey kLitFogColour = MakeUniformKey("uVolumetricLitFogColour");
constexpr UniformKey kUnlitFogColour = MakeUniformKey("uVolumetricUnlitFogColour");
constexpr UniformKey kDitherMat = MakeUniformKey("uVolumetricDitherMat");

// The ordered-dither matrix divided by 16.
constexpr std::array<float, 16> kDitherMatrix {0.0f,    0.5f,    0.125f,  0.625f, 0.75f,   0.25f,
                                               0.875f,  0.375f,  0.1875f, 0.6875f, 0.0625f, 0.5625f,
                                               0.9375f, 0.4375f, 0.8125f, 0.3125f};

}

float VolumetricTransition::At(uint64_t nowMs) const
{
    if (nowMs < startMs)
        return start;
    // With equal times, such as 0 and 0, the end value is returned here, so the division below
    // never sees a zero length.
    if (nowMs >= endMs || endMs <= startMs)
        return end;
    // The tests above also keep the unsigned subtraction from wrapping. From 2 at 1000 ms to 6 at
    // 3000 ms, a time of 1500 ms gives a share of 0.25 and the value 3.
    const double share = double(nowMs - startMs) / double(endMs - startMs);
    return float(double(start) + share * (double(end) - double(start)));
}

std::array<float, 3> VolumetricColourTransition::At(uint64_t nowMs) const
{
    std::array<float, 3> value {};
    // Each channel borrows the scalar transition, so colours and scalars share the same edge
    // rules.
    for (size_t i = 0; i < 3; ++i)
        value[i] = VolumetricTransition {startMs, endMs, start[i], end[i]}.At(nowMs);
    return value;
}

VolumetricScatteringEffect::VolumetricScatteringEffect(ShaderEffectHost* host) : ShaderEffect(host)
{
    const std::array<float, 8> values = Values();
    // Start and end times of 0 count as finished at any clock time, so the first update writes the
    // defaults back unchanged.
    for (size_t i = 0; i < values.size(); ++i)
        transitions[i] = VolumetricTransition {0, 0, values[i], values[i]};
    for (VolumetricColourTransition& colour : colourTransitions)
        colour = VolumetricColourTransition {0, 0, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
}

// The order here is the index order of the transitions, and UpdateValues unpacks it the same way:
// 0 to 4 into b, 5 into g, 6 and 7 into extra. A change to one needs the same change in the other.
std::array<float, 8> VolumetricScatteringEffect::Values() const
{
    const std::array<float, 5>& b = parameters.b;
    return {b[0], b[1], b[2], b[3], b[4], parameters.g, parameters.extra[0], parameters.extra[1]};
}

void VolumetricScatteringEffect::UpdateValues(uint64_t nowMs, bool transitionsOn)
{
    std::array<float, 8> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = transitionsOn ? transitions[i].At(nowMs) : transitions[i].end;
    for (size_t i = 0; i < 5; ++i)
        parameters.b[i] = values[i];
    parameters.g = values[5];
    parameters.extra = {values[6], values[7]};
    const std::array<float, 3> lit = transitionsOn ? colourTransitions[0].At(nowMs) : colourTransitions[0].end;
    const std::array<float, 3> unlit = transitionsOn ? colourTransitions[1].At(nowMs) : colourTransitions[1].end;
    for (size_t i = 0; i < 3; ++i) {
        // The intensity multiplies the blended colour and is not itself blended, so a new
        // intensity shows in full at the next update. An intensity of 2 on a channel at 0.5 gives
        // 1.
        parameters.litFogColour[i] = litIntensity * lit[i];
        parameters.unlitFogColour[i] = unlitIntensity * unlit[i];
    }
}

bool VolumetricScatteringEffect::IsSupported() const
{
    const DeviceCapabilities& caps = Caps();
    return caps.graphicsMemoryTier > 0 && caps.depthTextures && ShaderTierAbove2();
}

bool VolumetricScatteringEffect::Restore()
{
    // The texture comes first and its size is stored before the programs are built with it. If
    // either step fails, everything is released, so no half-made set is left behind.
    ShaderEffectHost& host = *Host();
    if (!host.CreateDitherTexture(kDitherSize, kDitherTexels.data())) {
        Release();
        return false;
    }
    m_ditherSize = kDitherSize;
    if (!host.BuildVolumetricPrograms(m_ditherSize)) {
        Release();
        return false;
    }
    return true;
}

void VolumetricScatteringEffect::Release()
{
    // The transitions are not reset, so the next UpdateValues writes their values over these
    // defaults.
    parameters = VolumetricScatteringParameters();
    Host()->ReleaseVolumetricResources();
}

// An unsupported device leaves the current state untouched. Otherwise the old programs go first,
// and level -1 stops there with false, leaving the effect without programs. Other levels rebuild
// alike, since the level itself is not passed on.
bool VolumetricScatteringEffect::Configure(int32_t level)
{
    if (!IsSupported())
        return false;
    parameters = VolumetricScatteringParameters();
    Host()->ReleaseVolumetricPrograms();
    if (level == -1)
        return false;
    return Host()->BuildVolumetricPrograms(m_ditherSize);
}

bool VolumetricScatteringEffect::BuildRayMarchProgram(bool multisampled, int32_t ditherSize, bool scatteringOnly)
{
    RenderDevice* device = RenderDevice::Get();
    SourceProgramCache* cache = SourceProgramCache::Instance();
    SharedPtr<ShaderProgram> made;
    // If a condition fails, the new program stays empty but the old one is still dropped below, so
    // false means that no ray-march program is held.
    if (device != nullptr && cache != nullptr && ditherSize > 0) {
        const DeviceCapabilities& caps = device->Caps();
        const std::string fragment = VolumetricRayMarchFragmentSource(
            caps, shadowQuality, multisampled && !scatteringOnly, ditherSize, scatteringOnly);
        made = cache->GetOrCreate(FullScreenVertexSource(caps).c_str(), fragment.c_str());
    }
    // The cache answers the same program for the same texts: take the new reference before the
    // old one goes back.
    PostProcessEffect::GiveBackAndDrop(rayMarchProgram);
    rayMarchProgram = made;
    rayMarchScatteringOnly = scatteringOnly;
    return bool(rayMarchProgram);
}

// The dither texture is kept, so IsComplete stays false until all four programs are made again.
void VolumetricScatteringEffect::ReleasePrograms()
{
    PostProcessEffect::GiveBackAndDrop(rayMarchProgram);
    PostProcessEffect::GiveBackAndDrop(depthDownsampleProgram);
    PostProcessEffect::GiveBackAndDrop(blurProgram);
    PostProcessEffect::GiveBackAndDrop(compositeProgram);
}

// These terms depend on g alone, so they are computed once per draw rather than per ray step. The
// default g of 0.8 gives about 0.36, 1.64 and 1.6.
std::array<float, 4> VolumetricScatteringEffect::MieG() const
{
    float g = parameters.g;
    return {1.0f - g * g, 1.0f + g * g, 2.0f * g, 0.7853982f};
}

std::array<float, 4> VolumetricScatteringEffect::ScatteringParameters() const
{
    const std::array<float, 5>& b = parameters.b;
    // The first value scales both factors, so doubling it doubles both. With b starting 2, 5, 10
    // the first two results are 0.00001 and 0.00002, while the last two entries pass through
    // unscaled.
    return {0.000001f * b[0] * b[1], 0.000001f * b[0] * b[2], b[3], b[4]};
}

bool VolumetricScatteringEffect::Apply(EffectDraw& draw)
{
    ShaderProgram& program = draw.program;
    std::array<float, 4> mieG = MieG();
    std::array<float, 4> scattering = ScatteringParameters();
    program.SetUniformVec4(kMieG, mieG.data());
    program.SetUniformVec4(kScatteringParameters, scattering.data());
    program.SetUniformVec3(kLitFogColour, parameters.litFogColour.data());
    program.SetUniformVec3(kUnlitFogColour, parameters.unlitFogColour.data());
    // The matrix has the same entries as kDitherTexels on another scale, 0.5 here being 128 there,
    // so the two must change together.
    program.SetUniformMat4ByName(kDitherMat, kDitherMatrix.data(), true);
    return true;
}

}
