#pragma once

#include "gl/DrawStateRecords.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <initializer_list>

namespace hvn {

struct DrawState;
struct VertexLayout;
class FrameBuffer;
struct PostProcessFrame;
class GpuBuffer;
class GpuTexture;
class RenderContext;
class ShaderProgram;
enum class PostProcessProgram : uint8_t;

// What one run of a full-screen effect draws with: where it draws, what it reads (the colour,
// and the scene depth when the chain copied it), the quad whose vertex buffer feeds the effect's
// vertex layout, and what the chain prepared for the run (null outside a chain).
struct PostProcessRunArgs {
    RenderContext* context = nullptr;
    FrameBuffer* target = nullptr;
    GpuTexture* source = nullptr;
    ViewportRect viewport;
    GpuBuffer* quadVertices = nullptr;
    GpuTexture* depth = nullptr;
    const PostProcessFrame* frame = nullptr;
};

// One full-screen effect of the post-processing chain. Made once by the renderer's
// post-processing set-up (one allocation with its shared-ownership block, MakeHeapShared), held
// by the renderer and the chain. An effect owns the programs it draws with, taken from the
// source-program cache and given back there. Recording thread only.
class PostProcessEffect {
public:
    virtual ~PostProcessEffect() = default;
    PostProcessEffect(const PostProcessEffect&) = delete;
    PostProcessEffect& operator=(const PostProcessEffect&) = delete;

    virtual void Run(const PostProcessRunArgs& args) = 0;
    // Whether the chain runs the effect.
    [[nodiscard]] virtual bool IsEnabled() const { return m_enabled; }
    // Obtains the effect's programs; true when they exist.
    virtual bool CreatePrograms() = 0;
    // Gives programs and other resources back; CreatePrograms may obtain them again.
    virtual void ReleaseResources() = 0;
    // The inputs the chain must prepare for the effect (depth, down-sampled depth, ...).
    [[nodiscard]] virtual uint32_t Requirements() const = 0;

    [[nodiscard]] bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] uint32_t Kind() const { return m_kind; }
    // The value the chain reads beside the kind.
    [[nodiscard]] uint32_t ChainValue() const { return m_chainValue; }

    // Gives the program back to the source-program cache; the handle is empty afterwards when the
    // cache knew it. (Public for the chain's blur and down-sample holders.)
    static void GiveBack(SharedPtr<ShaderProgram>& program);
    // GiveBack, then drops the reference whatever the cache did with it.
    static void GiveBackAndDrop(SharedPtr<ShaderProgram>& program);
    // The program of a library file with its define lines from the source-program cache, for the
    // current device; empty without a device or a cache.
    [[nodiscard]] static SharedPtr<ShaderProgram> ObtainProgram(PostProcessProgram program);
    // Whether a program handed out is usable or may still become so: false for none and for one
    // whose build failed (a program still building on a worker counts as built).
    [[nodiscard]] static bool ProgramBuilt(const SharedPtr<ShaderProgram>& program);
    // False only for a handle whose build failed; no program at all is not a failure.
    [[nodiscard]] static bool ProgramNotFailed(const SharedPtr<ShaderProgram>& program);

protected:
    PostProcessEffect(uint32_t kind, uint32_t chainValue)
        : m_kind(kind)
        , m_chainValue(chainValue)
    {
    }

    // Points a draw state at the full-screen presets (blend 0, depth-stencil 6, raster 0), the
    // program, the viewport and the target.
    static void PrepareFullscreenState(DrawState& state, ShaderProgram& program, const PostProcessRunArgs& args);

    // A texture and the name of the sampler uniform it is bound to.
    struct NamedTexture {
        const char* sampler;
        GpuTexture* texture;
    };
    // One full-screen pass of `program` into `target` within `viewport` with the named textures
    // (null ones are left out); `layout`, the effect's own, is re-bound to the program and the
    // run's quad. The program's uniforms are set beforehand.
    static void DrawFullScreenPass(const PostProcessRunArgs& args, ShaderProgram& program, VertexLayout& layout,
                                   FrameBuffer* target, const ViewportRect& viewport, std::initializer_list<NamedTexture> textures);

    bool m_enabled = false;
    uint32_t m_kind;
    uint32_t m_chainValue;
};

}
