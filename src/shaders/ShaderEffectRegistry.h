#pragma once

#include "gl/GpuVendor.h"
#include "settings/OptionEffectSet.h"
#include "shaders/ShaderEffect.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/UniformBlockBinder.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

struct DrawState;
class ShaderEffectHost;

// The renderer's shader features: one effect object per feature id and four sets. Requested holds
// what someone switched on, registered the ids with an effect class, active the requested and
// registered ones (what draws apply), initialised the ids whose Init once succeeded (a bit never
// cleared). A feature is supported and initialised the first time it is switched on; later
// switches only change requested. Feature ids are 8-bit values; ids above 105 change nothing.
// The graphics options reach it as their OptionEffectSet, program creation as the
// UniformBlockBinder. Main thread.
class ShaderEffectRegistry final : public OptionEffectSet, public UniformBlockBinder {
public:
    // Fills every slot: the effect class of its id, or a NullEffect.
    explicit ShaderEffectRegistry(ShaderEffectHost& host);
    // Deletes the effects in ascending id order.
    ~ShaderEffectRegistry() override;
    ShaderEffectRegistry(const ShaderEffectRegistry&) = delete;
    ShaderEffectRegistry& operator=(const ShaderEffectRegistry&) = delete;

    // Switches a feature on when it is initialised or its support test and Init succeed now.
    void Enable(int32_t id) override;
    void Disable(int32_t id) override;
    // Whether the feature was initialised: only those take quality levels.
    [[nodiscard]] bool IsSupported(int32_t id) const override;
    [[nodiscard]] int32_t EffectLevel(int32_t id) const override;
    void SetStoredLevel(int32_t id, int32_t level) override;
    [[nodiscard]] bool Reconfigure(int32_t id, int32_t level) override;
    // The volumetric scattering's ray-march step count.
    void SetSampleCount(int32_t id, int32_t count) override;
    [[nodiscard]] int32_t TexturingMode() const override;
    void SetTexturingMode(int32_t mode, uint32_t formatFlags) override;
    void ReleaseTexturingEntries() override;

    // Device loss: Release of every initialised effect, in id order.
    void OnDeviceLost();
    // Device restoration: Restore of every initialised effect, in id order; answers ignored.
    void OnDeviceRestored();
    // Apply of every feature that is active and in the program's set, in id order; the last Apply's
    // answer, false when none ran.
    bool ForEachActive(DrawState& drawState, ShaderProgram& program, const ShaderEffectSet& programEffects);
    // The blocks of one feature's effect; ids above 105 bind nothing. Program-creating thread.
    void BindUniformBlocks(uint32_t effectId, ShaderProgram& program) override;

    // The start-up switches made right after the registry is built; the GPU maker decides the
    // model level-of-detail feature.
    void SwitchStartupEffects(GpuVendor vendor);
    // The developer console's camera toggle: refraction and ambient occlusion off while it is on
    // (those that were requested come back when it goes off) and the sunlight shadow distance
    // 25000 while on, 17500 while off.
    void SetCameraToggle(bool on);

    [[nodiscard]] ShaderEffect& Effect(size_t id) { return *m_effects[id]; }
    // The effect of an id with a class, as that class.
    template <typename T>
    [[nodiscard]] T& EffectAs(size_t id)
    {
        return static_cast<T&>(*m_effects[id]);
    }
    [[nodiscard]] const ShaderEffectSet& Requested() const { return m_requested; }
    [[nodiscard]] const ShaderEffectSet& Registered() const { return m_registered; }
    [[nodiscard]] const ShaderEffectSet& Active() const { return m_active; }
    [[nodiscard]] const ShaderEffectSet& Initialised() const { return m_initialised; }
    // The set a scene view draws with: the active features, plus the requested features that only
    // choose program text and need no effect object to feed them (the vertex colours, which the
    // model and terrain programs read straight from their vertex streams, the linear inputs,
    // which make those colours linear as the environment's are, and the global albedo, under
    // which texels give their colour).
    [[nodiscard]] ShaderEffectSet ViewEffects() const;
    // A number that no other registry of the process, nor this one before its last device loss
    // or restoration, has had: who keeps what the effects held (their blocks, which a restored
    // device has emptied) knows by it that they are still the same.
    [[nodiscard]] uint64_t Epoch() const { return m_epoch; }

private:
    void RecomputeActive() { m_active = m_requested & m_registered; }

    ShaderEffectSet m_requested;
    ShaderEffectSet m_registered;
    ShaderEffectSet m_active;
    ShaderEffectSet m_initialised;
    std::array<std::unique_ptr<ShaderEffect>, kShaderEffectCount> m_effects;
    // What the camera toggle switched off.
    bool m_cameraToggleOn = false;
    bool m_toggleRefraction = false;
    bool m_toggleSsao = false;
    uint64_t m_epoch;
};

}
