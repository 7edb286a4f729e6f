// The scene's environment update: which record applies under the viewer, the change test, and
// moving the renderer's sun, fog and scattering values to the new record's.

#include "scene/SceneEnvironment.h"

#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneSettingsOverride.h"
#include "scene/SquareEnvironmentRequest.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/VolumetricScatteringEffect.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// A square is 64 tiles of 512 units on a side, which the zone grid divides into 8 by 8 zones of 8
// tiles, or 4096 units, each.
constexpr uint32_t kEnvironmentSquareSize = 32768;
constexpr float kZoneScale = 1.0f / 512.0f;
constexpr float kScatteringDefaultTolerance = 0.002f;
// The fog is drawn, and the scene cleared, at half the record's fog colour; the same half is the
// scattering colour a record leaves at its default.
constexpr float kFogColourFactor = 0.5f;

bool AllFinite(std::initializer_list<float> values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::array<float, 3> Scaled(const std::array<float, 3>& colour, float scale)
{
    return {colour[0] * scale, colour[1] * scale, colour[2] * scale};
}

// The light travels against the sun's direction; a zero vector stays zero.
std::array<float, 3> SunTravel(const float (&direction)[3])
{
    // The squares can overflow to infinity for very large components, and a component that is not
    // a number spoils the sum; both end in the zero vector below. For example (0, 3, 4) has length
    // 5 and gives (0, -0.6, -0.8).
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!(length > 0.0f) || !std::isfinite(length))
        return {0.0f, 0.0f, 0.0f};
    return {-direction[0] / length, -direction[1] / length, -direction[2] / length};
}

// The requested effects the per-frame step reads.
constexpr ShaderEffectSet FrameEffectSet()
{
    ShaderEffectSet set;
    // Each id picks a 64-bit word and a bit in it: an id of 70 would be bit 6 of word 1. An effect
    // the per-frame step starts to read has to be added here, or switching it would not invalidate
    // the frame memo.
    for (size_t id : {size_t(kEffectFogDistance), size_t(kEffectGlobalEnvironmentmapping),
                      size_t(kEffectSunlightDirectLighting), size_t(kEffectLightScattering),
                      size_t(kEffectTransitions)})
        set.words[id / 64] |= uint64_t(1) << (id % 64);
    return set;
}
constexpr ShaderEffectSet kFrameEffects = FrameEffectSet();

template <size_t N>
uint64_t LatestEnd(uint64_t latest, const ValueRamp<N>& ramp)
{
    return std::max(latest, ramp.endMs);
}

// Whether every transition the per-frame step samples has ended by `t`, so that each samples as
// its target from then on. Null effects are not requested.
bool FrameValuesSettled(const DistanceFogEffect* fog, SunlightEffect* sun, const LightScatteringEffect* scattering,
                        uint64_t t)
{
    // With no effect requested this stays 0 and every time counts as settled. A ramp that the
    // frame step samples but that is left out of this maximum would freeze partway, since the step
    // stops updating once this function answers true.
    uint64_t latest = 0;
    if (fog != nullptr) {
        latest = LatestEnd(latest, fog->colourRamp);
        latest = LatestEnd(latest, fog->rangeRamp);
        latest = LatestEnd(latest, fog->factorRamp);
        latest = LatestEnd(latest, fog->exponentRamp);
        latest = LatestEnd(latest, fog->densityRamp);
    }
    if (sun != nullptr) {
        const SunlightState& state = sun->State();
        latest = LatestEnd(latest, state.sunDirection);
        latest = LatestEnd(latest, state.sunColour);
        latest = LatestEnd(latest, state.ambientColour);
    }
    if (scattering != nullptr) {
        for (const Vec3Ramp& colour : scattering->state.colours)
            latest = LatestEnd(latest, colour);
        for (const ScalarRamp& value : scattering->state.params)
            latest = LatestEnd(latest, value);
        for (const ScalarRamp& value : scattering->state.scales)
            latest = LatestEnd(latest, value);
    }
    return t >= latest;
}

} // namespace

SharedPtr<EnvironmentRecord> Scene::WithOverride(const SharedPtr<EnvironmentRecord>& record) const
{
    // Without an override the shared record itself is passed on. With one, the values are copied
    // first, so that the override never alters the record that the square and its zones share. If
    // the copy cannot be made, the record applies without the override.
    const SceneSettingsOverride* active = m_manager != nullptr ? m_manager->ActiveOverride() : nullptr;
    if (active == nullptr)
        return record;
    SharedPtr<EnvironmentRecord> copy = EnvironmentRecord::CreateDefault();
    if (!copy)
        return record;
    *copy = *record;
    ApplySceneSettingsOverride(*active, *copy);
    return copy;
}

std::array<float, 3> EnvironmentColour(uint32_t packed, bool linearInputs)
{
    constexpr float kByte = 0.003921569f;
    // The highest byte becomes channel 0 and the lowest byte is ignored: 0xFF800000 gives about
    // (1, 0.502, 0). With linear inputs the middle channel then becomes about 0.22.
    std::array<float, 3> colour {float(packed >> 24) * kByte, float((packed >> 16) & 255) * kByte,
                                 float((packed >> 8) & 255) * kByte};
    if (linearInputs) {
        for (float& channel : colour)
            channel = std::pow(channel, 2.2f);
    }
    return colour;
}

bool EnvironmentFogRange(float fogDistance, int32_t fogOffset, float viewDistance, std::array<float, 2>& range)
{
    if (!AllFinite({fogDistance, viewDistance}))
        return false;
    // The record's distance counts only when it is positive and within the view distance: with a
    // view distance of 10000, a distance of 6000 ends the fog at 6000, while 0 or 20000 ends it at
    // 10000.
    const float end = (fogDistance > 0.0f && fogDistance <= viewDistance) ? fogDistance : viewDistance;
    // Widened to 64 bits because four times a large offset would overflow int32. An offset of 0
    // gives 1024 steps, and a larger offset brings the start nearer to the viewer, down to 0 at
    // the least.
    const float steps = float(int64_t(fogOffset) * 4 + 1024);
    const float start = std::max(0.0f, (1.0f - steps * kFogStartStep) * end);
    // An empty range is refused, as with a view distance of 0 where start and end are both 0. The
    // caller's range is written only on success.
    if (!std::isfinite(start) || !(end > start))
        return false;
    range = {start, end};
    return true;
}

std::array<float, 3> EnvironmentScatteringB(const float (&colour)[3], const std::array<float, 3>& fallback)
{
    for (size_t i = 0; i < 3; ++i) {
        // One channel more than the tolerance away from its default is enough to keep the record's
        // whole colour; the fallback needs all three to match. A channel that is not a number
        // counts as different.
        if (!(std::fabs(colour[i] - kDefaultScatteringB[i]) <= kScatteringDefaultTolerance))
            return {colour[0], colour[1], colour[2]};
    }
    return fallback;
}

float EnvironmentTripleThird(float second, float third)
{
    // The third value is raised only when both are low: (0.4, 1.0) gives 1.1, while (0.4, 1.3)
    // keeps 1.3 and (0.5, 1.0) keeps 1.0.
    return (second < 0.5f && third < 1.1f) ? 1.1f : third;
}

void Scene::ApplyEnvironment(const SharedPtr<EnvironmentRecord>& applied, SceneEnvironmentHost& host, float viewDistance,
                             uint64_t nowMs)
{
    const EnvironmentRecord& record = *applied;
    // A restart or the scene's first environment takes effect at once; any other change is spread
    // over kEnvironmentChangeMs. This has to be read before currentEnvironment and
    // environmentRestart are overwritten at the end.
    const uint64_t duration = (environmentRestart != 0 || !currentEnvironment) ? 0 : kEnvironmentChangeMs;
    ShaderEffectRegistry* effects = host.Effects();
    // Without a registry nothing counts as requested, so the effect blocks are skipped, while the
    // host calls and the bookkeeping at the end still run.
    auto requested = [effects](size_t id) { return effects != nullptr && effects->Requested().Has(id); };
    const bool linear = requested(kEffectGammaCorrectInputs);
    const bool timed = requested(kEffectTransitions);

    if (requested(kEffectSunlightDirectLighting)) {
        auto& sun = effects->EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
        const std::array<float, 3> colour = EnvironmentColour(record.sunColour, linear);
        sun.SetFrameTime(nowMs, timed);
        sun.State().sunDirection.Start(SunTravel(record.sunDirection), nowMs, duration);
        sun.Update();
        sun.State().sunColour.Start(Scaled(colour, record.sunScales[1]), nowMs, duration);
        sun.Update();
        // Sun and ambient light share one colour and differ in scale. Only the ambient part
        // follows the brightness offset: a scale of 0.8 with an offset of 0.25 gives 1.0.
        sun.State().ambientColour.Start(Scaled(colour, record.sunScales[0] * (1.0f + brightnessOffset)), nowMs,
                                        duration);
        sun.Update();
    }

    // Filled in by the fog block, which therefore has to come before the scattering block. Without
    // the fog effect, a scattering colour left at its default becomes black.
    std::array<float, 3> scatteringFallback {0.0f, 0.0f, 0.0f};
    if (requested(kEffectFogDistance)) {
        auto& fog = effects->EffectAs<DistanceFogEffect>(kEffectFogDistance);
        const std::array<float, 3> colour = EnvironmentColour(record.fogColour, linear);
        fog.fogScale = kFogColourFactor;
        // The ramp carries the full colour, as the half is applied through fogScale; halving it
        // here as well would darken the fog twice.
        fog.colourRamp.Start({colour[0], colour[1], colour[2], 255.0f}, nowMs, duration);
        std::array<float, 2> range {};
        // A refused range leaves the ramp heading for its earlier target.
        if (EnvironmentFogRange(record.fogDistance, record.fogOffset, viewDistance, range))
            fog.rangeRamp.Start(range, nowMs, duration);
        // The three parameters are taken together or not at all, so one bad value cannot mix old
        // and new settings.
        if (AllFinite({record.fogParams[0], record.fogParams[1], record.fogParams[2]})) {
            fog.factorRamp.Start({record.fogParams[0]}, nowMs, duration);
            fog.exponentRamp.Start({record.fogParams[1]}, nowMs, duration);
            fog.densityRamp.Start({record.fogParams[2]}, nowMs, duration);
        }
        scatteringFallback = Scaled(colour, kFogColourFactor);
    }

    if (requested(kEffectLightScattering)) {
        SimpleScatteringState& scattering = effects->EffectAs<LightScatteringEffect>(kEffectLightScattering).state;
        const auto& c = record.scatteringColours;
        scattering.colours[0].Start({c[0][0], c[0][1], c[0][2]}, nowMs, duration);
        scattering.colours[1].Start(EnvironmentScatteringB(c[1], scatteringFallback), nowMs, duration);
        scattering.colours[2].Start({c[2][0], c[2][1], c[2][2]}, nowMs, duration);
        for (size_t i = 0; i < 4; ++i)
            scattering.params[i].Start({record.scatteringParams[i]}, nowMs, duration);
    }

    if (requested(kEffectVolumetricScattering)) {
        // Each value and colour moves from where it stands now to the record's over the change's
        // duration (a new environment takes them at once); the forward pass samples them each
        // frame. Values that are not finite keep their present targets.
        auto& volumetric = effects->EffectAs<VolumetricScatteringEffect>(kEffectVolumetricScattering);
        for (size_t i = 0; i < volumetric.transitions.size(); ++i) {
            VolumetricTransition& value = volumetric.transitions[i];
            if (!std::isfinite(record.volumetricParams[i]))
                continue;
            // Without timed transitions the previous target counts as already reached, whatever
            // its end time says.
            const float present = timed ? value.At(nowMs) : value.end;
            value = VolumetricTransition {nowMs, nowMs + duration, present, record.volumetricParams[i]};
        }
        for (size_t c = 0; c < volumetric.colourTransitions.size(); ++c) {
            VolumetricColourTransition& colour = volumetric.colourTransitions[c];
            const float* target = record.volumetricColours[c];
            if (!AllFinite({target[0], target[1], target[2]}))
                continue;
            const std::array<float, 3> present = timed ? colour.At(nowMs) : colour.end;
            colour = VolumetricColourTransition {nowMs, nowMs + duration, present, {target[0], target[1], target[2]}};
        }
    }

    host.ApplyPostProcessing(record, duration, nowMs);
    host.SetPendingSky(record.skyBoxId, duration, nowMs);
    // The queue is left alone while its capturing count is not zero.
    if (requested(kEffectIrradianceLighting) && m_lightingQueue && m_lightingQueue->capturing == 0)
        m_lightingQueue->Reset();

    // Set only now because the duration above depends on whether there was an environment before.
    // Clearing the memo's settled mark sends the next AdvanceEnvironment through its full path.
    // The manager's refresh request is cleared here and nowhere else in this update, so it stays
    // pending while the viewer is over no usable record.
    currentEnvironment = applied;
    m_environmentFrame.settled = false;
    if (m_manager != nullptr)
        m_manager->environmentRefresh = 0;
    environmentRestart = 0;
}

void Scene::UpdateEnvironment(const std::array<float, 4>& position, float viewDistance, SceneEnvironmentHost& host)
{
    const uint64_t nowMs = host.NowMs();
    // A new server override is taken here; the record under the viewer is applied again with it.
    if (m_manager != nullptr && m_manager->overridePending != 0)
        (void)m_manager->TakePendingOverride();
    // The kind word has to say MapSquare before the cast, because static_cast checks nothing at
    // run time. Any other focused entity, or none, leaves the table null and the environment as it
    // was.
    SceneEntity* focused = focusedSquare.Get();
    const MapSquare* square =
        focused != nullptr && focused->Kind() == int32_t(EntityKind::MapSquare) ? static_cast<MapSquare*>(focused) : nullptr;
    const SquareEnvironmentRequest* table = square != nullptr ? square->environmentRequest.Get() : nullptr;
    if (table != nullptr && (table->zoneGrid || table->record)) {
        // Going through int32 makes a negative coordinate wrap to a large unsigned one, which the
        // square test then turns away. For square 2 the origin is 65536 and the accepted range is
        // 65536 to 98303.
        const uint32_t x = uint32_t(int32_t(position[1]));
        const uint32_t z = uint32_t(int32_t(position[3]));
        const uint32_t originX = kEnvironmentSquareSize * uint32_t(square->squareX);
        const uint32_t originZ = kEnvironmentSquareSize * uint32_t(square->squareZ);
        if (x < originX || x - originX >= kEnvironmentSquareSize || z < originZ || z - originZ >= kEnvironmentSquareSize) {
            // Outside the square the last environment stays; a scene without one gets the
            // defaults, which no effect is told about.
            if (!currentEnvironment) {
                currentEnvironment = EnvironmentRecord::CreateDefault();
                m_environmentFrame.settled = false;
            }
        } else {
            // The square's single record serves only when there is no zone grid; with a grid, the
            // zone's entry is used even if it is empty.
            const SharedPtr<EnvironmentRecord>* picked = &table->record;
            if (table->zoneGrid) {
                // The tile number is divided by 8 and wrapped to the 8 zones of a square: x =
                // 70000 is tile 136, zone 17 of the world, and so zone 1 within square 2.
                const size_t zoneX = size_t((int32_t(float(x) * kZoneScale) >> 3) & 7);
                const size_t zoneZ = size_t((int32_t(float(z) * kZoneScale) >> 3) & 7);
                // The level is clamped rather than refused, so one outside the grid uses the
                // nearest level there is.
                const size_t level = size_t(std::clamp(environmentLevel, 0, kLevels - 1));
                picked = &table->zoneGrid->levels[level][zoneX][zoneZ];
            }
            const EnvironmentRecord* last = lastRegionEnvironment.Get();
            const EnvironmentRecord* record = picked->Get();
            // A pending refresh forces the record to be applied again even though it equals the
            // last one.
            const bool dirty = m_manager != nullptr && m_manager->environmentRefresh != 0;
            // The shared record the last change took is that change's record still, also when a
            // value in it is not a number (which compares unequal even to itself): only another
            // record is compared.
            if (last != nullptr && record != nullptr && !dirty &&
                (last == record || EnvironmentRecord::Equals(*last, *record))) {
                // An unchanged record uses up a pending restart, so that the next different record
                // gets its normal duration instead of jumping.
                environmentRestart = 0;
            } else if (record != nullptr) {
                // Keeps the record as the square holds it, without the override, because that is
                // what the next frame compares. Storing the overridden copy would look like a
                // change each frame and start the transitions over and over. An empty record
                // reaches neither branch and leaves the last environment in place.
                lastRegionEnvironment = *picked;
                ApplyEnvironment(WithOverride(*picked), host, viewDistance, nowMs);
            }
        }
    }

    // AdvanceEnvironment hands the current environment on by reference, so it must not run without
    // one.
    if (!currentEnvironment) {
        m_environmentFrame.settled = false;
        return;
    }
    AdvanceEnvironment(host, nowMs);
}

void Scene::AdvanceEnvironment(SceneEnvironmentHost& host, uint64_t nowMs)
{
    ShaderEffectRegistry* effects = host.Effects();
    // The memo holds bare pointers to the effects. They are followed only after the host, the
    // registry epoch and the requested switches have been found unchanged, so the order of the
    // tests below matters.
    EnvironmentFrameMemo& memo = m_environmentFrame;
    // The transitions are read as they stand, not as the last frame left them: one started or
    // moved since (or a time that went back before an end) is not settled.
    if (memo.settled && effects != nullptr && memo.host == &host && memo.registry == effects->Epoch() &&
        (effects->Requested() & kFrameEffects) == memo.switches &&
        FrameValuesSettled(memo.fog, memo.sun, memo.scattering, memo.timed ? nowMs : Vec3Ramp::kSettled)) {
        // Once all ramps stand at their targets, the fog and sun updates and the scattering block
        // would only repeat the last full frame, so they are skipped. The frame time is still
        // passed on, and the clear colour is put back from the memo for the cube and the horizon.
        if (memo.fog != nullptr) {
            memo.fog->SetFrameTime(nowMs, memo.timed);
            clearColour = memo.clearColour;
        }
        // The cube's fade has its own clock and restarts while its cube loads: it is stepped
        // every frame.
        if (memo.switches.Has(kEffectGlobalEnvironmentmapping))
            host.BlendEnvironmentCube(*currentEnvironment, clearColour, nowMs);
        if (memo.sun != nullptr)
            memo.sun->SetFrameTime(nowMs, memo.timed);
        host.SetHorizonColour(clearColour);
        return;
    }

    // A null registry gives an empty set, which keeps the three effect pointers below null and the
    // registry untouched.
    const ShaderEffectSet switches = effects != nullptr ? effects->Requested() & kFrameEffects : ShaderEffectSet {};
    const bool timed = switches.Has(kEffectTransitions);
    // With transitions off, the settled time makes each ramp sample as its target straight away.
    const uint64_t sampleTime = timed ? nowMs : Vec3Ramp::kSettled;
    DistanceFogEffect* fog =
        switches.Has(kEffectFogDistance) ? &effects->EffectAs<DistanceFogEffect>(kEffectFogDistance) : nullptr;
    SunlightEffect* sun = switches.Has(kEffectSunlightDirectLighting)
                              ? &effects->EffectAs<SunlightEffect>(kEffectSunlightDirectLighting)
                              : nullptr;
    LightScatteringEffect* scattering = switches.Has(kEffectLightScattering)
                                            ? &effects->EffectAs<LightScatteringEffect>(kEffectLightScattering)
                                            : nullptr;
    // Fog goes first because its present colour becomes the clear colour, which the cube blend and
    // the horizon use further down. Without fog the clear colour keeps its earlier value.
    if (fog != nullptr) {
        fog->SetFrameTime(nowMs, timed);
        fog->Update();
        clearColour = fog->PresentColour();
    }
    if (switches.Has(kEffectGlobalEnvironmentmapping))
        host.BlendEnvironmentCube(*currentEnvironment, clearColour, nowMs);
    if (sun != nullptr) {
        sun->SetFrameTime(nowMs, timed);
        sun->Update();
    }
    if (scattering != nullptr)
        scattering->WriteBlock(scattering->state.BlockAt(sampleTime));
    host.SetHorizonColour(clearColour);

    memo.host = &host;
    memo.registry = effects != nullptr ? effects->Epoch() : 0;
    memo.switches = switches;
    memo.timed = timed;
    memo.fog = fog;
    memo.sun = sun;
    memo.scattering = scattering;
    // Judged after this frame's values are written, so skipping begins only once the targets
    // themselves have gone out. With the last ramp ending at 5000, a frame at 4990 stays
    // unsettled; one at 5010 writes the final values and lets the next frame take the short path.
    memo.settled = effects != nullptr && FrameValuesSettled(fog, sun, scattering, sampleTime);
    memo.clearColour = clearColour;
}

} // namespace hvn
