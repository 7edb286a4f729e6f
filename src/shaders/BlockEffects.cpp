/*
 * Turns lighting, fog and view state kept on the CPU into uniform blocks and hands them to draws.
 * The sun and the fog sample their transitions at the frame time in Update and pass the result to
 * WriteBlock, which keeps it in m_data and uploads it if it changed; light scattering is sampled
 * by BlockAt for a caller to write. Apply then appends the block to the draw's pipeline or,
 * without uniform buffers, sets plain uniforms from the kept values. Apply samples nothing itself,
 * so set the frame time and change transitions first, then call Update, then draw.
 */
#include "shaders/BlockEffects.h"

#include "gl/DrawStateRecords.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr UniformBlockKey kSunlightBlock = MakeUniformBlockKey("Sunlight");
constexpr UniformBlockKey kPointLightShadowPassBlock = MakeUniformBlockKey("PointLightShadowPass");
constexpr UniformBlockKey kSimpleScatteringBlock = MakeUniformBlockKey("SimpleScattering");
constexpr UniformBlockKey kDistanceFogBlock = MakeUniformBlockKey("DistanceFog");
constexpr UniformBlockKey kViewTransformsBlock = MakeUniformBlockKey("ViewTransforms");
constexpr UniformBlockKey kClipPlaneBlock = MakeUniformBlockKey("ClipPlane");
constexpr UniformBlockKey kViewportLookupScaleBlock = MakeUniformBlockKey("ViewportLookupScale");

// These keys serve the path without uniform buffers, where Apply sets one plain uniform per block
// member; the strings have to match the names the shaders declare.
constexpr UniformKey kInvSunDirection = MakeUniformKey("uInvSunDirection");
constexpr UniformKey kAmbientColour = MakeUniformKey("uAmbientColour");
constexpr UniformKey kSunColour = MakeUniformKey("uSunColour");
constexpr UniformKey kOutscatteringAmount = MakeUniformKey("uOutscatteringAmount");
constexpr UniformKey kInscatteringAmount = MakeUniformKey("uInscatteringAmount");
constexpr UniformKey kScatteringTintColour = MakeUniformKey("uScatteringTintColour");
constexpr UniformKey kScatteringParameters = MakeUniformKey("uScatteringParameters");
constexpr UniformKey kFogColour = MakeUniformKey("uFogColour");
constexpr UniformKey kFogParams = MakeUniformKey("uFogParams");
constexpr UniformKey kCameraPosition = MakeUniformKey("uCameraPosition");
constexpr UniformKey kViewMatrix = MakeUniformKey("uViewMatrix");
constexpr UniformKey kProjectionMatrix = MakeUniformKey("uProjectionMatrix");
constexpr UniformKey kViewProjMatrix = MakeUniformKey("uViewProjMatrix");
constexpr UniformKey kZBufferParams = MakeUniformKey("uZBufferParams");
constexpr UniformKey kClipPlane = MakeUniformKey("uClipPlane");
constexpr UniformKey kViewportLookupScale = MakeUniformKey("uViewportLookupScale");

// The width, as a share of its end, of the ramp an empty fog range is drawn with.
constexpr float kStepFogSpan = 1.0e-6f;

constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

SimpleScatteringBlockData InitialScattering()
{
    // These are finished block values, not transition values: BlockAt multiplies its first
    // parameter by 1000, so the 0.00001 here corresponds to a parameter of 0.00000001.
    SimpleScatteringBlockData data;
    data.outscatteringAmount = {0.3f, 0.3f, 0.3f};
    data.inscatteringAmount = {0.3f, 0.3f, 0.5f};
    data.scatteringTintColour = {0.6f, 0.6f, 0.6f};
    data.scatteringParameters = {0.00001f, 17500.0f, 8.0f, 1.5f};
    return data;
}

}

void ViewTransformsBlockData::SetIdentity()
{
    cameraPosition = {};
    viewMatrix = kIdentity;
    projectionMatrix = kIdentity;
    viewProjMatrix = kIdentity;
    zBufferParams = {};
}

void SunlightState::SetDefaults()
{
    // An end time of 0 makes the ramp settled, because any time is then at or past the end and the
    // target is shown; the zero starting value does not appear.
    sunDirection = {0, {0.0f, 0.0f, 0.0f}, 0, {0.0f, -0.9191450f, 0.3939193f}};
    sunColour = {0, {0.0f, 0.0f, 0.0f}, 0, {1.5f, 1.5f, 1.5f}};
    thirdColour = {0, {0.0f, 0.0f, 0.0f}, 0, {0.2f, 0.2f, 0.2f}};
    ambientColour = {0, {0.0f, 0.0f, 0.0f}, 0, {0.5f, 0.5f, 0.5f}};
}

namespace {

std::array<float, 3> Normalised(const std::array<float, 3>& v)
{
    const float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Written as a negated test so that a NaN length takes this branch too; a vector without a
    // direction becomes zero instead of being divided by zero.
    if (!(squared > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    const float scale = 1.0f / std::sqrt(squared);
    return {v[0] * scale, v[1] * scale, v[2] * scale};
}

} // namespace

std::array<float, 3> SampleDirection(const Vec3Ramp& ramp, uint64_t t)
{
    // The end is tested before the start, so a ramp whose endMs is 0 gives its target whatever
    // startMs holds.
    if (t >= ramp.endMs)
        return ramp.to;
    if (t < ramp.startMs)
        return ramp.from;
    const std::array<float, 3>& a = ramp.from;
    const std::array<float, 3>& b = ramp.to;
    // For unit vectors the dot product is the cosine of the angle between them. Rounding can push
    // it slightly past 1, where acos would return NaN, hence the clamp.
    const float c = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0f, 1.0f);
    const float angle = std::acos(c) * ramp.Fraction(t);
    const float s = std::sin(angle);
    const float k = std::cos(angle);
    // Removing from b its share along a leaves the part at right angles to a, and the result turns
    // from a towards it. With a = (1, 0, 0), b = (0, 1, 0) and a fraction of 0.5, c is 0, the
    // angle is 45 degrees and the result is about (0.707, 0.707, 0).
    const std::array<float, 3> o {b[0] - c * a[0], b[1] - c * a[1], b[2] - c * a[2]};
    const float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
    return {a[0] * k + o[0] * s * inverse, a[1] * k + o[1] * s * inverse, a[2] * k + o[2] * s * inverse};
}

SunlightEffect::SunlightEffect(ShaderEffectHost* host) : BlockEffect(host, kSunlightBlock, kBinding)
{
    // The defaults are settled ramps and m_time starts at kSettled, so m_data holds a complete
    // sunlight before Init creates the buffer.
    m_state.SetDefaults();
    Update();
}

bool SunlightEffect::Init()
{
    // Unlike the base Init, a failed buffer does not return early: the transitions are still
    // settled and m_data refreshed, and the failure is reported at the end.
    const bool made = Restore();
    // Running transitions settle where they started.
    Vec3Ramp& direction = m_state.sunDirection;
    // A nonzero endMs marks the transition as running, so this must read it before the next line
    // clears it. The direction is also stored at unit length, which the colours do not need.
    direction.to = Normalised(direction.endMs != 0 ? direction.from : direction.to);
    direction.endMs = 0;
    for (Vec3Ramp* colour : {&m_state.ambientColour, &m_state.sunColour}) {
        colour->to = colour->Sample(0);
        colour->endMs = 0;
    }
    Update();
    return made;
}

void SunlightEffect::SetState(const SunlightState& state)
{
    m_state = state;
    Update();
}

void SunlightEffect::Update()
{
    // SampleDirection does not return a unit vector. The second pass takes out rounding left by
    // the first, and a zero vector stays zero through both.
    const std::array<float, 3> direction = Normalised(Normalised(SampleDirection(m_state.sunDirection, m_time)));
    SunlightBlockData data;
    // The block holds the direction towards the sun, while the state holds the one the light
    // travels: the default (0, -0.919, 0.394) is stored as (0, 0.919, -0.394).
    data.invSunDirection = {-direction[0], -direction[1], -direction[2]};
    data.pad0 = 0.0f;
    data.ambientColour = m_state.ambientColour.Sample(m_time);
    // The fourth component of the ambient row, as dummy is of the sun row. The plain uniforms are
    // three components wide, so these ones reach a shader only through the buffer.
    data.pad1 = 1.0f;
    data.sunColour = m_state.sunColour.Sample(m_time);
    data.dummy = 1.0f;
    WriteBlock(data);
}

bool SunlightEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kInvSunDirection, m_data.invSunDirection.data());
    draw.program.SetUniformVec3(kAmbientColour, m_data.ambientColour.data());
    draw.program.SetUniformVec3(kSunColour, m_data.sunColour.data());
    return true;
}

PointLightShadowPassEffect::PointLightShadowPassEffect(ShaderEffectHost* host)
    : BlockEffect(host, kPointLightShadowPassBlock, kBinding)
{
}

bool PointLightShadowPassEffect::Apply(EffectDraw& draw)
{
    // This block has no plain uniforms to fall back on, so without uniform buffers nothing is set
    // and the result is false.
    if (!UsesUniformBuffers())
        return false;
    m_block.AppendPixel(draw.pipeline);
    return true;
}

SimpleScatteringState::SimpleScatteringState()
{
    // BlockAt multiplies each colour by its scale, so a scale left at 0 would turn that colour
    // black.
    for (ScalarRamp& scale : scales)
        scale.to = {1.0f};
}

SimpleScatteringBlockData SimpleScatteringState::BlockAt(uint64_t t) const
{
    SimpleScatteringBlockData block;
    // The three colours are separated by padding floats in the block, so row i is reached through
    // a pointer rather than by indexing. A colour channel of 0.6 with a scale of 0.5 is stored as
    // 0.3.
    std::array<std::array<float, 3>*, 3> rows {&block.outscatteringAmount, &block.inscatteringAmount,
                                               &block.scatteringTintColour};
    for (size_t i = 0; i < 3; ++i) {
        const std::array<float, 3> colour = colours[i].Sample(t);
        const float scale = scales[i].Sample(t)[0];
        for (size_t ch = 0; ch < 3; ++ch)
            (*rows[i])[ch] = colour[ch] * scale;
    }
    block.scatteringParameters = {params[0].Sample(t)[0] * 1000.0f, params[1].Sample(t)[0], params[2].Sample(t)[0],
                                  params[3].Sample(t)[0]};
    return block;
}

LightScatteringEffect::LightScatteringEffect(ShaderEffectHost* host)
    : BlockEffect(host, kSimpleScatteringBlock, kBinding)
{
    // The block starts from these constants, not from `state`; the transitions have no effect on
    // it until a caller writes BlockAt's result.
    m_data = InitialScattering();
    m_environmentCopy = m_data;
}

bool LightScatteringEffect::Init()
{
    // A fresh start blends from nothing: the environment's first values apply in full.
    m_transitionWeight = 0.0f;
    // The base Init offers m_data for upload as it stands, so after a Release and a new Init the
    // last written values return, not the initial ones.
    return BlockEffect::Init();
}

bool LightScatteringEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kOutscatteringAmount, m_data.outscatteringAmount.data());
    draw.program.SetUniformVec3(kInscatteringAmount, m_data.inscatteringAmount.data());
    draw.program.SetUniformVec3(kScatteringTintColour, m_data.scatteringTintColour.data());
    draw.program.SetUniformVec4(kScatteringParameters, m_data.scatteringParameters.data());
    return true;
}

DistanceFogEffect::DistanceFogEffect(ShaderEffectHost* host) : BlockEffect(host, kDistanceFogBlock, kBinding)
{
    // Until an environment or the settings give a range, the fog lies at the effect's own far
    // range rather than at the eye.
    rangeRamp.from = fogRange;
    // Update reads rangeRamp and not fogRange, so a later change to fogRange alone does not move
    // the fog.
    rangeRamp.to = fogRange;
    Update();
}

std::array<float, 4> DistanceFogEffect::PresentColour() const
{
    std::array<float, 4> colour = colourRamp.Sample(m_time);
    for (float& channel : colour)
        channel *= fogScale;
    return colour;
}

void DistanceFogEffect::Update()
{
    const std::array<float, 4> colour = PresentColour();
    const std::array<float, 2> range = rangeRamp.Sample(m_time);
    const float factor = factorRamp.Sample(m_time)[0];
    const float exponent = exponentRamp.Sample(m_time)[0];
    const float density = densityRamp.Sample(m_time)[0];
    const float start = range[0];
    const float end = range[1];
    DistanceFogBlockData data;
    for (size_t i = 0; i < 4; ++i)
        data.fogColour[i] = colour[i];
    // An empty or reversed range is a step at its end: a gradient of 0 would fog every distance
    // fully. An end at 0 fogs everything and has no proportion.
    const float span = std::max(end - start, end * kStepFogSpan);
    // For a range of 500 to 1000 the gradient is 1 / 500 = 0.002. For the initial range, 100000 to
    // 100000, the span becomes 100000 × 0.000001 = 0.1 and the gradient 10.
    data.fogParams[0] = span > 0.0f ? 1.0f / span : 0.0f;
    data.fogParams[1] = end;
    // With start 500, end 1000, exponent 2 and factor 0.8 this is 0.25 × 0.8 = 0.2. The start must
    // not be negative, since pow of a negative base with a fractional exponent is NaN.
    data.fogParams[2] = end > 0.0f ? std::pow(start / end, exponent) * factor : 0.0f;
    data.fogParams[3] = density;
    WriteBlock(data);
}

void DistanceFogEffect::SetRangeFromSettings(float fogDistance, float drawDistance, int32_t level)
{
    // A fog distance that is zero, negative, NaN or beyond the draw distance fails the test and
    // the draw distance is used.
    const float end = (fogDistance > 0.0f && fogDistance <= drawDistance) ? fogDistance : drawDistance;
    const int32_t steps = 4 * level + 1024;
    // A higher level starts the fog nearer: with an end of 1000, level 0 gives about 931 and level
    // 100 about 904. Above a level of about 3455 the factor turns negative and the start is held
    // at 0.
    const float start = std::max(0.0f, end * (1.0f - float(steps) * 0.000067367284f));
    rangeRamp.to = {start, end};
    // Clearing the end time drops a running range transition, which would otherwise go on blending
    // from its old start.
    rangeRamp.endMs = 0;
    Update();
}

bool DistanceFogEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec4(kFogColour, m_data.fogColour.data());
    draw.program.SetUniformVec4(kFogParams, m_data.fogParams.data());
    return true;
}

ViewTransformsEffect::ViewTransformsEffect(ShaderEffectHost* host)
    : BlockEffect(host, kViewTransformsBlock, kBinding)
{
    m_data.SetIdentity();
}

bool ViewTransformsEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        // Both stages read this block, so it is appended for each; a stage left out would not have
        // it bound.
        m_block.AppendPixel(draw.pipeline);
        m_block.AppendVertex(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec3(kCameraPosition, m_data.cameraPosition.data());
    draw.program.SetUniformMat4ByName(kViewMatrix, m_data.viewMatrix.data(), true);
    draw.program.SetUniformMat4ByName(kProjectionMatrix, m_data.projectionMatrix.data(), true);
    draw.program.SetUniformMat4ByName(kViewProjMatrix, m_data.viewProjMatrix.data(), true);
    draw.program.SetUniformVec4(kZBufferParams, m_data.zBufferParams.data());
    return true;
}

ClipPlaneEffect::ClipPlaneEffect(ShaderEffectHost* host) : BlockEffect(host, kClipPlaneBlock, kBinding) {}

bool ClipPlaneEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    draw.program.SetUniformVec4(kClipPlane, m_data.clipPlane.data());
    return true;
}

ViewportLookupScaleEffect::ViewportLookupScaleEffect(ShaderEffectHost* host)
    : BlockEffect(host, kViewportLookupScaleBlock, kBinding)
{
}

bool ViewportLookupScaleEffect::Init()
{
    if (!Restore())
        return false;
    // m_data, m_width and m_height are left alone here, so the buffer differs from them until the
    // next SetViewport, which is needed after Init even when the size is unchanged.
    const ViewportLookupScaleBlockData zeros {};
    m_block.UpdateIfChanged(&zeros);
    return true;
}

bool ViewportLookupScaleEffect::Apply(EffectDraw& draw)
{
    if (UsesUniformBuffers()) {
        m_block.AppendPixel(draw.pipeline);
        return true;
    }
    // Computed from the stored size rather than m_data, so before the first SetViewport it gives
    // (1, 1, 1, 1).
    draw.program.SetUniformFloat4(kViewportLookupScale, 1.0f / m_width, 1.0f / m_height, m_width, m_height);
    return true;
}

void ViewportLookupScaleEffect::SetViewport(float width, float height)
{
    m_width = width;
    m_height = height;
    ViewportLookupScaleBlockData data;
    // Both sizes must be nonzero, or the inverses become infinite. A 1920 by 1080 viewport gives
    // about (0.00052, 0.00093, 1920, 1080).
    data.viewportLookupScale = {1.0f / width, 1.0f / height, width, height};
    WriteBlock(data);
}

}
