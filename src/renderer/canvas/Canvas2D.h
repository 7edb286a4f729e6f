#pragma once

#include "renderer/canvas/CanvasVertex.h"
#include "renderer/canvas/ClipRect.h"
#include "gl/IndexBuffer.h"
#include "gl/InstanceBufferSet.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "shaders/ShaderEffectSet.h"
#include "core/SharedPtr.h"

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace hvn {

class DisplayScale;
class GpuTexture;
class RenderContext;
class ShaderEffectRegistry;
class ShaderProgram;
class ShaderProgramCache;
struct CachedProgram;
struct DrawState;
struct NineSliceSkin;
struct SamplerState;
struct SpriteRef;

// The one 2D drawing context: every flat primitive (interface components, glyphs, sprites,
// fills, lines) is queued into a batch in main memory, and each batch becomes one GPU draw with
// its program, texture, blend state and projection. Quads and triangles share the canvas vertex
// format; solid fills carry the untextured marker so that they join a batch of any texture.
//
// Coordinates are canvas units, x to the right and y downward from the top left of the target;
// colours are 0xRRGGBBAA. The canvas reads the clip rectangle and the display scale it is given,
// takes its programs from the renderer's program cache and lets the renderer's shader effects
// upload their uniforms (the 2D projection goes through the VERTEX_TRANSFORMS2D effect); all of
// them outlive it.
//
// Main thread only.
class Canvas2D {
public:
    enum class BatchKind : uint32_t { Triangles = 0, Quads = 1, Lines = 2 };
    enum TargetMode : int32_t { kWindowTarget = 1, kRenderTarget = 2 };

    static constexpr uint32_t kQuadCapacity = 4096;
    static constexpr uint32_t kLineCapacity = 16384;
    static constexpr size_t kTriangleReserve = 2048;
    // The pivot argument of DrawRotatedQuad that asks for the rectangle's centre.
    static constexpr float kCentrePivot = -999999.0f;
    // Frames a triangle index buffer stays in flight before it goes back to the pool.
    static constexpr int32_t kIndexBufferFrames = 6;

    struct Region {
        int32_t left = 0;
        int32_t top = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    struct Point {
        int32_t x = 0;
        int32_t y = 0;
    };
    struct FloatPoint {
        float x = 0.0f;
        float y = 0.0f;
    };

    Canvas2D(RenderContext& context, ClipRect& clip, const DisplayScale& scale, ShaderProgramCache& programs,
             ShaderEffectRegistry& effects);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    // Creates the vertex formats and the static quad index buffer and reserves the vertex
    // storage; true only when every creation succeeded.
    [[nodiscard]] bool Init();
    // The device is lost or going: hands the batch streams and the retired index buffers back,
    // deletes the quad index buffer, forgets the programs and vertex arrays and drops what was
    // queued, so that Init can build everything again on the next device. A second call finds
    // nothing left to delete.
    void ReleaseGpuObjects();

    // The canvas's effect bits (DIFFUSE_MAP, GUI_MIPMAP, VERTEX_TRANSFORMS2D and VERTEX_COLOUR
    // after construction) and the renderer's active set they are masked with.
    [[nodiscard]] ShaderEffectSet& Effects() { return m_effects; }
    void SetActiveEffects(const ShaderEffectSet& active) { m_activeEffects = active; }

    // ---- Batches
    void AppendQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                    float t2, GpuTexture* texture, bool opaque, uint32_t repeatX, uint32_t repeatY);
    void FlushBatch(SamplerState* sampler = nullptr);
    void FlushIfPending(SamplerState* sampler = nullptr);
    // Drops the queued primitives and batch counters without drawing them: for 2D work that a
    // full-window world draw is about to cover.
    void DiscardPending() { ClearPending(); }
    // Flushes what is pending, then draws on top of a copy of `state` until PopState.
    void PushState(const DrawState& state);
    // Flushes what is pending, switches blending back on and drops the top state.
    void PopState();
    // PushState of a copy of the top state whose scissor is the clip rectangle in target pixels,
    // so that what is drawn until PopState is cut at the clip even where the canvas itself does
    // not clip (free quads). With the clip off or no state pushed, the copy has no scissor.
    void PushClipScissor();
    // The clip rectangle in the pixels of the top state's viewport, GL's bottom-up y; false with
    // the clip off, no state pushed or a target without area.
    [[nodiscard]] bool ClipInPixels(int32_t& x, int32_t& y, int32_t& width, int32_t& height);
    // End of frame: ages the vertex streams and the in-flight index buffers and drops whatever
    // is pending without drawing it.
    void EndFrame();

    // ---- Target and projection
    void UpdateViewportSize(bool force);
    void SetTargetMode(int32_t mode, int32_t width, int32_t height);
    void SetTargetSize(int32_t width, int32_t height);
    // The fixed interface canvas; a width of -1 = none.
    void SetFixedCanvas(const Region& region) { m_fixed = region; }
    [[nodiscard]] const Region& FixedCanvas() const { return m_fixed; }

    // ---- Clip rectangle
    void SetClipRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // With replace: SetClipRect. Otherwise a disabled clip takes the rectangle and any other is
    // intersected with it (width and height may come out negative).
    void MergeClipRect(int32_t x, int32_t y, int32_t width, int32_t height, bool replace);
    [[nodiscard]] const ClipRect& Clip() const { return m_clip; }

    // ---- Rectangles and images
    void DrawTexturedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                          float t2, GpuTexture* texture, bool opaque);
    void FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
    void FillRectReplace(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
    void FillRectWithBlend(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, bool opaque);
    void DrawRectOutline(int32_t x, int32_t y, int32_t width, int32_t height, int32_t thickness, uint32_t colour,
                         bool opaque);
    void DrawImage(int32_t x, int32_t y, int32_t width, int32_t height, GpuTexture* texture, float s1, float t1,
                   float s2, float t2);
    void DrawSprite(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, const SpriteRef& sprite,
                    bool opaque);
    void DrawTiledImage(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                        float t2, GpuTexture* texture, int32_t marginLeft, int32_t marginRight, int32_t marginBottom,
                        int32_t marginTop, bool fitX, bool fitY);
    // Fills the rectangle from its top-left corner with whole cells, each holding the part
    // (ua, va)-(ub, vb) of the texture turned by `angle` radians about its centre; a cell is the
    // turned tile's bounding box. What is left of the rectangle after the last whole cell stays
    // empty, so a rectangle narrower or lower than one cell draws nothing.
    void DrawTiledRotatedSprite(int32_t x1, int32_t y1, int32_t x2, int32_t y2, GpuTexture* sprite, float ua,
                                float va, float ub, float vb, float angle);
    // Matrices are column-major 4x4. Without divideByW the position is divided by its z.
    void DrawAtWorldPosition(float x, float y, float z, int32_t width, int32_t height, const float* viewProjection,
                             const float* world, float s1, float t1, float s2, float t2, uint32_t colour,
                             GpuTexture* texture, bool opaque, bool divideByW, int32_t offsetX, int32_t offsetY);

    // ---- Lines, quads and polygons
    void DrawLine(uint32_t colour, bool opaque, bool hairline, float x1, float y1, float x2, float y2, float thickness);
    void DrawQuad(uint32_t colour, GpuTexture* texture, bool opaque, const std::array<FloatPoint, 4>& corners, float s1,
                  float t1, float s2, float t2);
    void DrawRotatedQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                         float t2, float angle, GpuTexture* texture, bool opaque, float pivotX, float pivotY);
    // imageRect: s, t, width, height of the image in texture units.
    void DrawNineSlice(const NineSliceSkin& skin, int32_t x, int32_t y, int32_t width, int32_t height, float angle,
                       uint32_t tint, const std::array<float, 4>& imageRect, GpuTexture* texture);
    void DrawPolygon(const std::vector<Point>& points, const std::vector<int32_t>& indices, uint32_t colour,
                     bool skipClipTest);

    // Per channel c1 × c2 / 255; white leaves the other colour unchanged.
    [[nodiscard]] static uint32_t ModulateColour(uint32_t first, uint32_t second);

    // ---- Inspection
    [[nodiscard]] BatchKind Kind() const { return m_kind; }
    [[nodiscard]] uint32_t PendingCount() const { return m_pending; }
    [[nodiscard]] GpuTexture* BatchTexture() const { return m_batchTexture; }
    [[nodiscard]] bool Opaque() const { return m_opaque; }
    [[nodiscard]] float LineWidth() const { return m_lineWidth; }
    [[nodiscard]] int32_t TargetMode() const { return m_targetMode; }
    [[nodiscard]] int32_t TargetWidth() const { return m_targetWidth; }
    [[nodiscard]] int32_t TargetHeight() const { return m_targetHeight; }
    [[nodiscard]] bool Overflow() const { return m_overflow; }
    [[nodiscard]] const Region& Visible() const { return m_visible; }
    [[nodiscard]] const std::array<float, 16>& Projection() const { return m_projection; }
    [[nodiscard]] size_t StateDepth() const { return m_states.size(); }
    [[nodiscard]] const CanvasVertex* QuadVertices() const { return m_quadVertices.get(); }
    [[nodiscard]] uint32_t QuadVertexCount() const { return m_quadVertexCount; }
    [[nodiscard]] const LineVertex* LineVertices() const { return m_lineVertices.get(); }
    [[nodiscard]] uint32_t LineVertexCount() const { return m_lineVertexCount; }
    [[nodiscard]] const std::vector<CanvasVertex>& TriangleVertices() const { return m_triangleVertices; }
    [[nodiscard]] const std::vector<uint16_t>& TriangleIndices() const { return m_triangleIndices; }
    [[nodiscard]] size_t IndexBuffersInFlight() const { return m_inFlight.size(); }
    [[nodiscard]] const IndexBuffer& QuadIndices() const { return m_quadIndices; }
    [[nodiscard]] const ShaderEffectSet& LastBatchEffects() const { return m_lastMask; }

private:
    struct ProgramSlot {
        SharedPtr<CachedProgram> program;
        ShaderEffectSet mask;
        bool filled = false;
    };
    // The atlas origin and extent of the last queued quad with their 16-bit units. NaN never
    // compares equal, so an unset entry is always computed.
    struct AtlasUnits {
        FloatPoint origin {std::numeric_limits<float>::quiet_NaN(), 0.0f};
        FloatPoint extent;
        int16_t originU = 0;
        int16_t originV = 0;
        int16_t extentU = 0;
        int16_t extentV = 0;
    };
    struct InFlightIndexBuffer {
        std::unique_ptr<IndexBuffer> buffer;
        int32_t countdown = kIndexBufferFrames;
    };

    void OpenQuadBatch(GpuTexture* texture, bool opaque);
    void OpenLineBatch(float width, bool opaque);
    // Opens or continues a triangle batch with room for the given vertices and indices.
    void OpenTriangleBatch(size_t vertexCount, size_t indexCount, bool opaque);
    void WriteQuad(const std::array<FloatPoint, 4>& corners, const std::array<FloatPoint, 4>& uv, uint32_t colour,
                   FloatPoint origin, FloatPoint extent);
    // The 16-bit atlas units of an origin and extent (those of the previous quad when equal).
    [[nodiscard]] const AtlasUnits& AtlasUnitsOf(FloatPoint origin, FloatPoint extent);
    void AppendHairline(float x1, float y1, float x2, float y2, uint32_t colour);
    [[nodiscard]] bool TouchesClip(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    [[nodiscard]] ShaderProgram* SlotProgram(BatchKind kind, const ShaderEffectSet& mask);
    [[nodiscard]] IndexBuffer* StreamTriangleIndices();
    void ClearPending();
    void BuildProjection();

    RenderContext& m_context;
    ClipRect& m_clip;
    const DisplayScale& m_scale;
    ShaderProgramCache& m_programs;
    ShaderEffectRegistry& m_registry;

    int32_t m_targetMode = kWindowTarget;
    ShaderEffectSet m_effects;
    ShaderEffectSet m_activeEffects;
    ShaderEffectSet m_lastMask;
    int32_t m_targetWidth = -1;
    int32_t m_targetHeight = 0;
    std::vector<std::unique_ptr<DrawState>> m_states;
    BatchKind m_kind = BatchKind::Quads;
    uint32_t m_pending = 0;
    uint32_t m_capacity = kQuadCapacity;
    GpuTexture* m_batchTexture = nullptr;
    bool m_opaque = false;
    float m_lineWidth = 1.0f;
    std::array<ProgramSlot, 3> m_slots;
    std::array<VertexAttributeSet, 3> m_formats;
    std::array<VertexLayout, 3> m_layouts;
    AtlasUnits m_lastAtlas;
    std::unique_ptr<CanvasVertex[]> m_quadVertices;
    uint32_t m_quadVertexCount = 0;
    std::unique_ptr<LineVertex[]> m_lineVertices;
    uint32_t m_lineVertexCount = 0;
    std::array<InstanceBufferSet, 3> m_streams;
    IndexBuffer m_quadIndices;
    std::vector<CanvasVertex> m_triangleVertices;
    std::vector<uint16_t> m_triangleIndices;
    std::deque<InFlightIndexBuffer> m_inFlight;
    Region m_fixed {0, 0, -1, 0};
    Region m_visible;
    bool m_overflow = false;
    std::array<float, 16> m_projection {};
};

} // namespace hvn
