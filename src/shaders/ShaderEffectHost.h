#pragma once

#include "gl/RenderTargetSet.h"

#include <cstdint>

namespace hvn {

struct DeviceCapabilities;
class GpuTexture;
class SkyBoxTable;
struct SunlightShadowSettings;

// What the shader effects need of the renderer that owns them: the device's capabilities, its
// sampler-slot table, keep-alive list and render-target set, and the passes whose GPU objects
// belong to the renderer's own code (shadow atlas, caustics technique, volumetric programs, the
// environment quad). The renderer implements it; tests give a recording fake. Main thread.
class ShaderEffectHost {
public:
    virtual ~ShaderEffectHost() = default;

    [[nodiscard]] virtual const DeviceCapabilities& Capabilities() const = 0;
    // The texture unit reserved under a fixed sampler slot (the same unit on every call for one
    // slot), or -1 when no unit is free.
    [[nodiscard]] virtual int32_t ReserveSamplerSlot(int32_t slot) = 0;
    // Keeps a render target alive until the frames that may still use it have executed.
    virtual void KeepAlive(const RenderTargetPtr& target) = 0;
    // A render target of the renderer's set with one colour texture and an optional depth
    // texture (format 0 = none); empty when creation failed.
    [[nodiscard]] virtual RenderTargetPtr AcquireRenderTarget(const char* name, uint32_t target, uint32_t width,
                                                              uint32_t height, uint32_t colourFormat,
                                                              uint32_t depthFormat) = 0;
    // The main render context's current drawable size.
    virtual void MainContextSize(int32_t& width, int32_t& height) const = 0;
    [[nodiscard]] virtual SkyBoxTable& SkyBoxes() = 0;

    // Sunlight shadows: drops the atlas's textures (kept alive) and its description, then
    // allocates an atlas of `atlasSize` texels square with the record's depth bits and hands the
    // record to the atlas and its cascades. False when the atlas could not be made.
    [[nodiscard]] virtual bool AllocateShadowAtlas(int32_t atlasSize, const SunlightShadowSettings& settings) = 0;
    // Sunlight shadows: the atlas texture the shadow lookups sample (the depth texture, or the
    // packed-depth colour texture on devices without depth textures); null while there is none.
    [[nodiscard]] virtual GpuTexture* ShadowAtlasTexture() = 0;
    // Caustics: hands the technique's textures to the keep-alive list.
    virtual void ReleaseCausticsTechnique() = 0;
    // Caustics: creates the technique's textures for the size pair; false on failure.
    [[nodiscard]] virtual bool CreateCausticsTechnique(int32_t width, int32_t height) = 0;
    // Volumetric scattering: replaces the dither texture by a square one of `size` texels (one
    // byte each, row order); false when it could not be made.
    [[nodiscard]] virtual bool CreateDitherTexture(int32_t size, const uint8_t* texels) = 0;
    // Volumetric scattering: fetches or builds the four auxiliary programs (ray marching, depth
    // downsample, bilateral blur, bilateral upsample) for the dither size, stopping at the first
    // that fails; false unless all four exist.
    [[nodiscard]] virtual bool BuildVolumetricPrograms(int32_t ditherSize) = 0;
    // Volumetric scattering: removes the four programs from the program table.
    virtual void ReleaseVolumetricPrograms() = 0;
    // Volumetric scattering: the programs as above, the auxiliary render objects kept alive and
    // the dither texture destroyed.
    virtual void ReleaseVolumetricResources() = 0;
    // Environment mapping: the 80-byte quad vertex buffer and the parameter block; false when
    // either is missing.
    [[nodiscard]] virtual bool CreateEnvironmentResources() = 0;
    virtual void ReleaseEnvironmentResources() = 0;
};

}
