#pragma once

#include "gl/GpuObject.h"
#include "gl/SamplerState.h"
#include "gl/TextureDesc.h"

#include "core/SharedPtr.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace hvn {

class RenderContext;

// One GL texture object with its creation descriptor, mip count and sampler state.
//
// Threads: creation and sampler changes issue their GL calls on the calling thread under its
// current context (the render thread, a pool worker with its secondary context, or a direct main
// context's owner). Uploads, mipmap generation and release run at once where the caller may issue
// GL for the main context; on a deferred main context's other threads they are recorded for its
// render thread (an upload then copies the pixels, so the caller may free them at once).
// Creation, uploads and parameter changes bind the texture on the context's active unit and
// afterwards restore that unit's binding from the context's state shadow.
class GpuTexture : public GpuObject {
public:
    static constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

    // Stamps the generation; no GL call.
    GpuTexture();
    // Releases the GL texture.
    virtual ~GpuTexture();
    GpuTexture(const GpuTexture&) = delete;
    GpuTexture& operator=(const GpuTexture&) = delete;

    // Drops the GL texture and keeps the object for a new creation.
    virtual void Release();

    // A shared 2D texture whose GL objects carry `label` for debuggers and driver messages.
    // `label` must outlive the texture (a string literal). No GL call; any thread.
    [[nodiscard]] static SharedPtr<GpuTexture> MakeShared2D(const char* label);
    // The debug label given to every GL texture this object creates from now on (null: none).
    void SetDebugLabel(const char* label) { m_debugLabel = label; }
    [[nodiscard]] const char* DebugLabel() const { return m_debugLabel; }

    // 2D or 2D multisample storage (the sample count decides) without pixels.
    [[nodiscard]] bool CreateStorage(const TextureDesc& desc);
    // The same with pixels: one record per level, `byteCount` bytes available over all levels.
    // False, with no GL name left, for an unknown format or when level 0 needs more bytes than
    // `byteCount` offers.
    [[nodiscard]] bool CreateStorage2D(const TextureDesc& desc, const TextureLevelData* levels, uint64_t byteCount);
    // A 2D texture from one block that holds its levels one after another, the format chosen by
    // `formatFlags`, with a clamping or repeating trilinear sampler. The caller tests Name().
    void CreateFromPixels(uint32_t width, uint32_t height, const void* pixels, uint32_t mipLevels, uint64_t byteCount,
                          bool autoMips, bool repeat, uint32_t formatFlags, uint32_t maxLevelCount);
    // The format id that CreateFromPixels picks for its flags on the probed device.
    [[nodiscard]] static uint32_t FormatFromFlags(uint32_t formatFlags);

    // Replaces a rectangle of one level; any thread. With a pixel-unpack buffer bound on the
    // calling thread's context `data` is an offset into it and the upload runs at once.
    virtual void UploadRegion(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                              const void* data);
    // The upload itself, on a thread with a current context.
    void UploadSubImageNow(int32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t format,
                           const void* data);
    // Regenerates every level from the base level (when the device can).
    void GenerateMipmaps();

    // Under the texture lock: while a draw state overrides the sampler the state is only saved
    // for later; otherwise it is applied (with `force`, whatever GL holds).
    void SetSamplerState(const SamplerState& state, bool force);
    void UpdateSamplerDesc(const SamplerState& state) { SetSamplerState(state, false); }
    // A draw state's own sampler: applied at once, the texture's state parked until the override
    // ends. Render thread.
    void BeginSamplerOverride(const SamplerState& state);
    void EndSamplerOverride();

    // Drops the GL texture (deleted by the main context, which also unbinds it from the units
    // above 0) and resets the descriptor.
    void ReleaseGLTexture();

    // The clear flags of a depth target with this texture: 6 (depth and stencil) for format 14,
    // else 2; 2 for no texture.
    [[nodiscard]] static uint32_t DepthClearFlags(const GpuTexture* texture);
    [[nodiscard]] uint32_t DepthClearFlags() const { return DepthClearFlags(this); }

    // Attach to the framebuffer bound as GL_FRAMEBUFFER on the calling thread.
    void AttachAsColour(int32_t level, int32_t layer, uint32_t faceTarget) const;
    void AttachAsDepth(bool withStencil) const;

    // Binds a level to an image unit (recorded while the main context records); access ids
    // 0 to 5 map to read-only, write-only, read-write, write-only, none, write-only. When the
    // texture is gone by then the next draw is skipped.
    void BindImage(RenderContext& context, uint32_t unit, int32_t level, uint32_t accessId);
    // Discards the contents of every level (when the device can).
    void Invalidate();

    // GL_TEXTURE_MAX_LEVEL from a level count and the anisotropy.
    void ApplyMaxLevel(uint32_t count);

    [[nodiscard]] uint32_t Target() const { return m_target; }
    [[nodiscard]] uint32_t Name() const { return m_name.load(std::memory_order_acquire); }
    [[nodiscard]] const TextureDesc& Desc() const { return m_desc; }
    [[nodiscard]] uint32_t MipCount() const { return m_mipCount; }
    [[nodiscard]] const SamplerState& CurrentSampler() const { return m_sampler; }
    [[nodiscard]] const SamplerState& SavedSampler() const { return m_savedSampler; }
    [[nodiscard]] bool SamplerOverridden() const { return m_samplerOverridden; }
    // Held for GL work on the texture that may meet an upload from a pool thread.
    [[nodiscard]] std::mutex& Mutex() { return m_mutex; }

protected:
    // Binds texture 0 on the target, makes a GL name, binds it and stamps the generation.
    void CreateName(uint32_t target);
    void Bind() const;
    // Base level, max level, default sampler, tracking; answers whether a GL texture exists.
    // A failure deletes the name.
    [[nodiscard]] bool FinishCreation();
    [[nodiscard]] uint32_t ComputeMipCount(const TextureDesc& desc) const;
    // Deletes a name that creation made and could not complete, on the calling thread.
    void AbandonName();
    // Levels 1 to count - 1 of a 2D texture.
    void UploadMipChain(uint32_t count, const TextureLevelData* levels, uint64_t byteCount);
    // Applies a sampler state to GL (texture lock held or not needed).
    void ApplySamplerState(const SamplerState& state, bool force);

    uint32_t m_target = kNoTarget;
    const char* m_debugLabel = nullptr;
    TextureDesc m_desc;
    uint32_t m_mipCount = 0;
    std::atomic<int32_t> m_uploadsInFlight {0};
    std::atomic<uint32_t> m_name {0};
    // The device's context losses when the name was made.
    uint64_t m_nameLosses = 0;
    SamplerState m_sampler;
    std::mutex m_mutex;
    bool m_samplerOverridden = false;
    SamplerState m_savedSampler;
};

// GL_TEXTURE_2D, or GL_TEXTURE_2D_MULTISAMPLE for two samples or more.
class Texture2D : public GpuTexture {
public:
    ~Texture2D() override = default;
};

// A cube map; its storage comes with pixels for any of the six faces.
class TextureCube final : public GpuTexture {
public:
    // `faces` holds six level arrays (+X, -X, +Y, -Y, +Z, -Z), each or all of them may be null.
    [[nodiscard]] bool CreateStorage(const TextureDesc& desc, const TextureLevelData* const* faces);
};

// A 3D texture of desc.depth slices.
class Texture3D final : public GpuTexture {
public:
    [[nodiscard]] bool CreateStorage(const TextureDesc& desc, const TextureLevelData* levels);
};

// A 2D array of desc.depth layers, single- or multisampled; frame buffers make these.
class Texture2DArray final : public GpuTexture {
public:
    [[nodiscard]] bool CreateStorage(const TextureDesc& desc);
};

}
