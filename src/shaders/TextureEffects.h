#pragma once

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/SharedPtr.h"
#include "gl/RenderTargetSet.h"
#include "gl/UniformKey.h"
#include "shaders/ShaderEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class GpuTexture;

// Fixed sampler slots of the renderer's sampler-slot table that effects reserve units under.
namespace EffectSamplerSlot {
inline constexpr int32_t kRefractionColour = 0;
inline constexpr int32_t kRefractionDepth = 1;
inline constexpr int32_t kReflection = 2;
inline constexpr int32_t kEnvironmentCube = 3;
inline constexpr int32_t kViewportMap = 4;
inline constexpr int32_t kSunlightShadow0 = 5;
inline constexpr int32_t kSunlightShadow1 = 6;
inline constexpr int32_t kDeferredShadows = 8;
inline constexpr int32_t kCaustics = 9;
inline constexpr int32_t kSsao = 10;
inline constexpr int32_t kPointLightShadows = 13;
}

// Appends the texture binding {texture, no sampler object, unit, the sampler's location in the
// program (also -1), binding flag} to the draw.
void AppendEffectTexture(EffectDraw& draw, int32_t unit, GpuTexture* texture, const UniformKey& sampler);

// DEFERRED_SHADOWS: the deferred-shadow buffer the renderer's shadow code renders.
class DeferredShadowsEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    [[nodiscard]] bool Init() override;
    bool Apply(EffectDraw& draw) override;

    RenderTargetPtr target;
    [[nodiscard]] int32_t Unit() const { return m_unit; }

private:
    int32_t m_unit = -1;
};

// REFRACTION: colour and depth of the scene behind water, from the renderer's refraction target.
class RefractionEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    ~RefractionEffect() override;
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override;
    void Release() override;
    bool Apply(EffectDraw& draw) override;

    RenderTargetPtr target;

private:
    std::array<int32_t, 2> m_units {-1, -1};
};

// SSAO: the ambient-occlusion map.
class SsaoEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override;
    bool Apply(EffectDraw& draw) override;

    RenderTargetPtr target;

private:
    int32_t m_unit = -1;
};

// REFLECTION: the water reflection target, sized by the quality level.
class ReflectionEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    ~ReflectionEffect() override;
    [[nodiscard]] bool IsSupported() const override;
    [[nodiscard]] bool Init() override;
    // Level 0 to 3 and any other level but -1 pick a size; -1 drops the target and answers false.
    [[nodiscard]] bool Configure(int32_t level) override;
    bool Apply(EffectDraw& draw) override;

    [[nodiscard]] const RenderTargetPtr& Target() const { return m_target; }
    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    // Written by the water code.
    float contribution = 1.0f;
    // The reflected camera of the last water set-up, and where the water in view lies on its
    // screen (BoundingBox::Empty() while none does).
    CameraMatrices reflectedCamera;
    BoundingBox waterScreenBox = BoundingBox::Empty();

private:
    int32_t m_unit = -1;
    RenderTargetPtr m_target;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_sizeValue = 0;
};

// GLOBAL_ENVIRONMENTMAPPING: a 128-texel cube the environment code captures into, with a fallback
// and an override cube the environment code sets.
class GlobalEnvironmentMappingEffect final : public ShaderEffect {
public:
    using ShaderEffect::ShaderEffect;
    ~GlobalEnvironmentMappingEffect() override;
    [[nodiscard]] bool Init() override;
    [[nodiscard]] bool Restore() override;
    void Release() override;
    bool Apply(EffectDraw& draw) override;
    // The cube a draw samples: the override, else the captured cube while a capture is due or no
    // fallback exists, else the fallback.
    [[nodiscard]] GpuTexture* ChosenTexture();
    // Binds a drawable's own cube in place of the chosen one, reflected at `weight` times the
    // effect's strength (the first parameter); the other parameters stay. A null cube, or an
    // effect that got no texture unit, binds nothing and answers false.
    bool ApplyOwnMap(EffectDraw& draw, GpuTexture* cube, float weight);

    [[nodiscard]] const RenderTargetPtr& Target() const { return m_target; }

    std::array<float, 4> params {};
    std::array<float, 4> secondParams {0.125f, 0.125f, 0.125f, 0.125f};
    GpuTexture* overrideTexture = nullptr;
    GpuTexture* fallbackTexture = nullptr;
    int32_t capturedFaces = 0;
    int32_t facesToCapture = 0;
    bool updating = false;
    bool captureRequested = false;

private:
    int32_t m_unit = -1;
    RenderTargetPtr m_target;
};

// VIEWPORTMAP: a keyed map of the effect's own (key 0 and up) or a sky box of the renderer's
// table (negative keys).
class ViewportMapEffect final : public ShaderEffect {
public:
    struct KeyedMap {
        int32_t key = 0;
        SharedPtr<GpuTexture> texture;
        // Steady-clock milliseconds of the last draw that pointed the effect at this key.
        uint64_t lastUse = 0;
    };

    using ShaderEffect::ShaderEffect;
    [[nodiscard]] bool Init() override;
    bool Apply(EffectDraw& draw) override;
    // The texture the current key names, or null.
    [[nodiscard]] GpuTexture* ChosenTexture() const;
    // The sky-box key a negative map key reads: -1 for -2, -k - 3 for any other negative k.
    [[nodiscard]] static int32_t SkyBoxKey(int32_t mapKey) { return mapKey == -2 ? -1 : -mapKey - 3; }
    // Points the effect at a drawable's map before its draw applies the effect: the map key
    // becomes `id`; a key of 0 or more refreshes its entry's last use (an entry without a texture
    // is added when missing), a key of -3 or below makes the sky-box table find or create sky box
    // -id - 3 and refresh it; -1 and -2 change nothing more.
    void PointAt(int32_t id, uint64_t nowMs);

    int32_t mapKey = -1;
    std::vector<KeyedMap> maps;
    int32_t textureMode = 0;
    uint32_t formatFlags = 0;

private:
    int32_t m_unit = -1;
};

}
