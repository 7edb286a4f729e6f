#pragma once

#include "shaders/ShaderEffectSet.h"

#include <cstdint>

namespace hvn {

struct DeviceCapabilities;
struct PipelineState;
class ShaderEffectHost;
class ShaderProgram;

// One draw as the effects see it: the pipeline state of the draw they append bindings to,
// the program and the features it was compiled with. Lives on the recording thread's stack.
struct EffectDraw {
    PipelineState& pipeline;
    ShaderProgram& program;
    const ShaderEffectSet& programEffects;
};

// A shader feature with behaviour: GPU data it creates on the device, binds for every draw of a
// program compiled with the feature and releases when the device is lost. Owned by the registry
// slot of its id; built with no quality level (-1). Main thread, except BindUniformBlocks, which
// runs on the thread that creates the program.
class ShaderEffect {
public:
    explicit ShaderEffect(ShaderEffectHost* host) : m_host(host) {}
    virtual ~ShaderEffect() = default;
    ShaderEffect(const ShaderEffect&) = delete;
    ShaderEffect& operator=(const ShaderEffect&) = delete;

    // First switch-on: Restore by default.
    [[nodiscard]] virtual bool Init() { return Restore(); }
    [[nodiscard]] virtual bool IsSupported() const { return true; }
    virtual void Update() {}
    // Appends the draw's bindings and sets plain uniforms; nothing is bound to GL here. True when
    // the effect bound something for the draw, false when it had nothing to bind (no data for
    // this device or program).
    virtual bool Apply(EffectDraw&) { return false; }
    virtual void BindUniformBlocks(ShaderProgram&) {}
    // Rebuilds GPU data after the device came back: re-applies the stored level by default.
    [[nodiscard]] virtual bool Restore() { return Configure(m_level); }
    // Drops GPU data when the device is lost.
    virtual void Release() { (void)Configure(-1); }
    virtual void DebugPanel() {}
    // Applies a quality level (-1 = off) the caller stored in `level` first.
    [[nodiscard]] virtual bool Configure(int32_t) { return true; }

    [[nodiscard]] int32_t Level() const { return m_level; }
    void SetLevel(int32_t level) { m_level = level; }
    [[nodiscard]] ShaderEffectHost* Host() const { return m_host; }

protected:
    // The owning renderer's device capabilities (effects with behaviour only).
    [[nodiscard]] const DeviceCapabilities& Caps() const;
    [[nodiscard]] bool UsesUniformBuffers() const;
    // Tier tests shared by several IsSupported answers.
    [[nodiscard]] bool ShaderTierAbove2() const;

private:
    ShaderEffectHost* m_host = nullptr;
    int32_t m_level = -1;
};

// The object of every feature id without behaviour; Configure is never called on it.
class NullEffect final : public ShaderEffect {
public:
    NullEffect() : ShaderEffect(nullptr) {}
};

}
