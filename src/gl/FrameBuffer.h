#pragma once

#include "gl/InlineList.h"
#include "gl/TextureDesc.h"
#include "core/FixedString.h"
#include "core/SharedPtr.h"

#include <atomic>
#include <cstdint>

namespace hvn {

class GpuTexture;
class RenderContext;

// One GL framebuffer object with the textures (or renderbuffers) attached to it.
//
// All GL work runs on the render thread (the owner thread of the main context): creation hands
// its work to `RenderContext::RunAndWait` and blocks until it has run; changes are recorded
// commands that run at once on the render thread. The recording side keeps its own view of the
// attachments, so it sees its changes at once while the render thread sees them when the commands
// run; the getters pick the view by the calling thread. Held through shared references made by
// CreateShared; the last reference destroys the GL objects and the owned textures.
class FrameBuffer final : public WeakSelf<FrameBuffer> {
public:
    using TextureList = InlineList<GpuTexture*, 1>;

    // Flag bits.
    // The contents survive the end of the frame; without it the framebuffer is invalidated
    // after every frame that drew or copied into it.
    static constexpr uint32_t kPersistent = 1;
    // A render-target set holds it: keep-alive takes no reference, the set's own keeps it.
    static constexpr uint32_t kHeldBySet = 2;
    static constexpr uint32_t kPooled = 4;

    struct Options {
        bool autoMips = false;
        bool cpuMappable = false;
        uint32_t flags = 0;
    };

    // A framebuffer without GL objects; an empty reference when memory runs out.
    [[nodiscard]] static SharedPtr<FrameBuffer> CreateShared();
    // CreateShared followed by Create; an empty reference when either fails.
    [[nodiscard]] static SharedPtr<FrameBuffer> CreateShared(const char* name, uint32_t target,
                                                             const TextureDesc* colourDescs, uint32_t colourCount,
                                                             const TextureDesc& depthDesc, uint32_t flags);

    FrameBuffer() = default;
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Every creation expects a framebuffer without GL objects (new, or after DestroyGLObjects),
    // answers false when any texture cannot be made, a status check fails or the render thread
    // could not run the work, and leaves no partial attachments behind. Recording thread.
    //
    // `colourCount` new colour textures of one target (2D, 2D multisample, 3D, cube map, 2D array
    // or multisample 2D array) and a depth texture when depthDesc has a depth format.
    [[nodiscard]] bool Create(const char* name, uint32_t target, const TextureDesc* colourDescs, uint32_t colourCount,
                              const TextureDesc& depthDesc, uint32_t flags);
    // One 2D colour texture (when colourFormat is not 0) and depth and stencil of the given bits.
    [[nodiscard]] bool Create2D(uint32_t width, uint32_t height, uint32_t colourFormat, uint32_t depthBits,
                                uint32_t stencilBits, const Options& options);
    // Create2D after the caller destroyed the old GL objects: a new size for the same target.
    [[nodiscard]] bool Resize(uint32_t width, uint32_t height, uint32_t colourFormat, uint32_t depthBits,
                              uint32_t stencilBits, const Options& options)
    {
        return Create2D(width, height, colourFormat, depthBits, stencilBits, options);
    }
    // Over colour textures the caller owns, plus depth and stencil made here.
    [[nodiscard]] bool CreateFromTextures(GpuTexture* const* textures, uint32_t count, int32_t level, int32_t layer,
                                          uint32_t face, uint32_t depthBits, uint32_t stencilBits);
    // Over colour textures and a depth texture the caller owns.
    [[nodiscard]] bool CreateFromTexturesWithDepth(GpuTexture* const* textures, uint32_t count, int32_t level,
                                                   int32_t layer, uint32_t face, GpuTexture* depthTexture);

    // Made again over one caller-owned colour texture and an optional caller-owned depth
    // texture, in the order of the recorded commands: the old GL framebuffer goes and the new one
    // is made when the render thread reaches this command, so commands recorded before it still
    // use the old attachments and commands recorded after it the new ones. Recording thread; the
    // recording view shows the new attachments at once. A texture that is gone by then, or a
    // failed status, leaves the framebuffer without GL objects (commands that bind it skip it).
    void RemakeFromTextures(GpuTexture* colour, GpuTexture* depth);

    // Attachment changes, recorded; recording thread.
    bool SetDepthAttachment(GpuTexture* texture);
    // One caller-owned texture becomes the only colour attachment (level 0, layer 0, face +X).
    bool SetColourTexture(GpuTexture* texture);
    // Re-points colour attachment 0 at a face of its cube map.
    void SelectCubeFace(uint32_t face) { SelectCubeFace(0, face); }
    void SelectCubeFace(uint32_t index, uint32_t face);
    void SelectLevelLayer(uint32_t index, int32_t level, int32_t layer);
    // Uses the source's depth and stencil renderbuffers; the source keeps owning them.
    void ShareRenderbuffers(FrameBuffer& source);
    void DetachAll();
    // Discards the contents (the objects stay).
    void Invalidate();
    // Deletes the GL framebuffer, its renderbuffers and owned textures; the framebuffer can be
    // created again. Any thread; off the render thread the deletion is recorded.
    void DestroyGLObjects();

    // The calling thread's view: the render thread sees the render view, others the recording
    // view. The framebuffer is kept alive for the frame.
    [[nodiscard]] GpuTexture* GetDepthTexture();
    [[nodiscard]] const TextureList& GetColourTextures();
    [[nodiscard]] bool HasDepthStencil();

    // Keeps the framebuffer alive until the frame being recorded on `context` has executed,
    // unless a render-target set holds it.
    void KeepAliveIn(RenderContext& context);
    // The same for the main context, when one exists.
    void KeepAliveForFrame();

    [[nodiscard]] uint32_t Name() const { return m_name.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t Flags() const { return m_flags.load(std::memory_order_acquire); }
    void SetFlags(uint32_t flags) { m_flags.store(flags, std::memory_order_release); }
    void ClearFlags(uint32_t bits) { m_flags.fetch_and(~bits, std::memory_order_acq_rel); }
    [[nodiscard]] bool IsPersistent() const { return (Flags() & kPersistent) != 0; }
    [[nodiscard]] const char* DebugName() const { return m_debugName.CStr(); }
    void Rename(const char* name);
    [[nodiscard]] uint32_t Width() const { return m_width; }
    [[nodiscard]] uint32_t Height() const { return m_height; }
    [[nodiscard]] uint32_t DepthRenderbuffer() const { return m_depthRenderbuffer; }
    [[nodiscard]] uint32_t StencilRenderbuffer() const { return m_stencilRenderbuffer; }
    [[nodiscard]] bool UsesRenderbuffers() const { return m_usesRenderbuffers; }

private:
    // Render-thread bodies.
    bool CreateBody(RenderContext& context, uint32_t target, const TextureDesc* colourDescs, uint32_t colourCount,
                    const TextureDesc& depthDesc);
    bool Create2DBody(RenderContext& context, uint32_t colourFormat, uint32_t depthBits, uint32_t stencilBits,
                      const Options& options);
    bool CreateFromTexturesBody(RenderContext& context, GpuTexture* const* textures, uint32_t count, int32_t level,
                                int32_t layer, uint32_t face, bool withDepthTexture, uint32_t depthBits,
                                uint32_t stencilBits, GpuTexture* depthTexture, bool copyViews = true);
    bool CreateDepthStencil(RenderContext& context, uint32_t width, uint32_t height, uint32_t depthBits,
                            uint32_t stencilBits);
    void DestroyOnRenderThread(RenderContext& context);
    void GenerateName(RenderContext& context);
    void BindForAttachment(RenderContext& context) const;
    void Rebind(RenderContext& context) const;
    [[nodiscard]] bool StatusComplete(RenderContext& context) const;
    void CopyRenderViews();
    void DeleteOwnedDepthTexture();
    void DeleteOwnedColourTextures();
    [[nodiscard]] bool OnRenderThread() const;

    uint64_t m_generation = 0;
    TextureList m_colourTextures;
    TextureList m_renderColourTextures;
    TextureList m_ownedColourTextures;
    GpuTexture* m_depthTexture = nullptr;
    GpuTexture* m_renderDepthTexture = nullptr;
    GpuTexture* m_ownedDepthTexture = nullptr;
    std::atomic<uint32_t> m_flags {0};
    FixedString<64> m_debugName;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::atomic<uint32_t> m_name {0};
    uint32_t m_depthRenderbuffer = 0;
    uint32_t m_stencilRenderbuffer = 0;
    bool m_usesRenderbuffers = false;
};

}
