#pragma once

#include <cstdint>

namespace hvn {

// Shader effect ids that graphics options switch.
namespace EffectId {
inline constexpr int32_t SpecularLighting = 23;
inline constexpr int32_t PointLighting = 25;
inline constexpr int32_t TextureAlbedoGlobal = 26;
inline constexpr int32_t SunlightShadows = 29;
inline constexpr int32_t ShadowsQualityLow = 31;
inline constexpr int32_t PointLightShadows = 35;
inline constexpr int32_t PointLightShadowsPass = 36;
inline constexpr int32_t TranslucentShadows = 37;
inline constexpr int32_t SuppressLightFlicker = 40;
inline constexpr int32_t Caustics = 42;
inline constexpr int32_t LightScattering = 46;
inline constexpr int32_t SkyboxLightScattering = 47;
inline constexpr int32_t VolumetricScattering = 48;
inline constexpr int32_t TexturingState = 50;
inline constexpr int32_t PointLightingSpecular = 52;
inline constexpr int32_t FogDistance = 53;
inline constexpr int32_t NormalMap = 57;
inline constexpr int32_t CompressedNormals = 64;
inline constexpr int32_t EtcChannelSwizzle = 65;
inline constexpr int32_t WaterNormalMaps = 88;
inline constexpr int32_t WaterFoamMap = 90;
inline constexpr int32_t Reflection = 94;
inline constexpr int32_t Refraction = 95;
inline constexpr int32_t Transblurency = 96;
inline constexpr int32_t Ssao = 97;
inline constexpr int32_t StippleClipPlaneFade = 102;
inline constexpr int32_t StippleTransparencyCutout = 103;
}

// Texture-format flags of the texturing state.
namespace TexturingFormat {
inline constexpr uint32_t S3tc = 0x02;
inline constexpr uint32_t Etc2 = 0x04;
inline constexpr uint32_t Uncompressed = 0x20;
inline constexpr uint32_t Srgb = 0x80;
}

// The scene renderer's shader effect set as graphics options use it: switches by id, the
// supported mask, each effect object's level and reconfiguration, and the texturing state object.
// Main thread only.
class OptionEffectSet {
public:
    virtual ~OptionEffectSet() = default;

    virtual void Enable(int32_t id) = 0;
    virtual void Disable(int32_t id) = 0;
    void SetEffect(int32_t id, bool on)
    {
        if (on)
            Enable(id);
        else
            Disable(id);
    }
    [[nodiscard]] virtual bool IsSupported(int32_t id) const = 0;

    [[nodiscard]] virtual int32_t EffectLevel(int32_t id) const = 0;
    // Stores the level in the effect object.
    virtual void SetStoredLevel(int32_t id, int32_t level) = 0;
    [[nodiscard]] virtual bool Reconfigure(int32_t id, int32_t level) = 0;
    virtual void SetSampleCount(int32_t id, int32_t count) = 0;

    [[nodiscard]] virtual int32_t TexturingMode() const = 0;
    virtual void SetTexturingMode(int32_t mode, uint32_t formatFlags) = 0;
    // Releases every cached entry of the texturing state and empties its list.
    virtual void ReleaseTexturingEntries() = 0;

    // Unless the id is unsupported or already at the level: stores the level and reconfigures;
    // a failed reconfiguration disables the effect and answers false.
    bool SetEffectLevel(int32_t id, int32_t level);
};

}
