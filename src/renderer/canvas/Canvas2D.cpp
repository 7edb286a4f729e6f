/*
 * Gathers 2D quads, lines and triangles in CPU arrays and draws them in batches under the draw
 * state on top of a stack. One batch is open at a time: the Open calls flush it when the next
 * shape cannot join, and FlushBatch streams its vertices, picks a program and issues one draw.
 * Pushing or popping a state flushes first, so a shape is drawn under the state it was added
 * under. Target size and visible region give the projection, while AppendQuad clips on the CPU.
 * Init comes before the first shape, and EndFrame retires streamed index buffers.
 */
#include "renderer/canvas/Canvas2D.h"

#include "gl/DrawState.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/CachedProgram.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "shaders/UniformEffects.h"
#include "core/DisplayScale.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvn {

namespace {

// Entries of the preset tables: blending off, alpha blending, depth and stencil off, filled
// without culling.
constexpr size_t kBlendOpaque = 0;
constexpr size_t kBlendAlpha = 2;
constexpr size_t kDepthStencilOff = 6;
constexpr size_t kRasterFilled = 3;

// The fixed far elements of the 2D projection, as bit patterns so that they stay exact.
constexpr uint32_t kProjectionM10 = 0x3951b82au;
constexpr uint32_t kProjectionM14 = 0xb7a7c689u;
constexpr uint32_t kProjectionM15 = 0x3f800000u;

// The copy through memcpy keeps the exact bits; reading the integer through a float pointer would
// break the aliasing rules.
float FloatBits(uint32_t bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

size_t Index(Canvas2D::BatchKind kind)
{
    return size_t(kind);
}

} // namespace

Canvas2D::Canvas2D(RenderContext& context, ClipRect& clip, const DisplayScale& scale, ShaderProgramCache& programs,
                   ShaderEffectRegistry& effects)
    : m_context(context)
    , m_clip(clip)
    , m_scale(scale)
    , m_programs(programs)
    , m_registry(effects)
{
    m_states.reserve(8);
    for (size_t id : {size_t(kEffectDiffuseMap), size_t(kEffectGuiMipmap), size_t(kEffectVertexTransforms2d),
                      size_t(kEffectVertexColour)})
        m_effects.Set(id);
    // All bits set means that no effect is held back: FlushBatch ands this set with m_effects to
    // get the mask of a draw.
    m_activeEffects.words[0] = ~uint64_t(0);
    m_activeEffects.words[1] = ~uint64_t(0);
    m_projection[10] = FloatBits(kProjectionM10);
    m_projection[14] = FloatBits(kProjectionM14);
    m_projection[15] = FloatBits(kProjectionM15);
}

Canvas2D::~Canvas2D()
{
    while (!m_states.empty()) {
        m_states.back()->Release();
        m_states.pop_back();
    }
    for (InFlightIndexBuffer& entry : m_inFlight)
        entry.buffer->RecycleOrRelease();
}

// Makes the vertex formats, the CPU arrays and the fixed quad index buffer. Work goes on after a
// failure, so the arrays exist even when the answer is false.
bool Canvas2D::Init()
{
    m_formats[Index(BatchKind::Triangles)].Assign(CanvasVertexAttributes(), kCanvasAttributeCount);
    m_formats[Index(BatchKind::Quads)].Assign(CanvasVertexAttributes(), kCanvasAttributeCount);
    m_formats[Index(BatchKind::Lines)].Assign(LineVertexAttributes(), kLineAttributeCount);
    bool ok = true;
    for (size_t i = 0; i < m_layouts.size(); ++i) {
        m_layouts[i].Init();
        ok = ok && m_formats[i].Count() > 0 && m_formats[i].Stride(0) != 0;
    }
    m_quadVertices = std::make_unique<CanvasVertex[]>(size_t(kQuadCapacity) * 4);
    m_lineVertices = std::make_unique<LineVertex[]>(size_t(kLineCapacity) * 2);
    std::vector<uint16_t> indices(size_t(kQuadCapacity) * 6);
    for (uint32_t quad = 0; quad < kQuadCapacity; ++quad) {
        // The indices are 16 bits wide, so kQuadCapacity * 4 must not exceed 65536, or base would
        // wrap and quads would share the wrong vertices.
        const auto base = uint16_t(quad * 4);
        // Two triangles share the diagonal between corners 0 and 2. Quad 1 has base 4 and gets 6,
        // 5, 4 and 7, 6, 4.
        const uint16_t pattern[6] = {uint16_t(base + 2), uint16_t(base + 1), base, uint16_t(base + 3), uint16_t(base + 2), base};
        std::copy(pattern, pattern + 6, indices.begin() + std::ptrdiff_t(quad) * 6);
    }
    ok = m_quadIndices.Create(uint32_t(indices.size() * sizeof(uint16_t)), indices.data(), GL_UNSIGNED_SHORT) && ok;
    // The reserved capacity is also the size limit of a triangle batch, which OpenTriangleBatch
    // tests against.
    m_triangleVertices.reserve(kTriangleReserve);
    m_triangleIndices.reserve(kTriangleReserve);
    ClearPending();
    return ok;
}

// Gives up the GL objects but keeps the pushed states and the CPU arrays. The quad index buffer
// comes from Init, so Init has to run again before quads can be drawn. Shapes still pending are
// dropped.
void Canvas2D::ReleaseGpuObjects()
{
    for (InstanceBufferSet& stream : m_streams)
        stream.Flush();
    // The layouts point at stream buffers and index buffers that are being given up, so they go
    // back to their initial state.
    for (VertexLayout& layout : m_layouts)
        layout.Init();
    // Empty slots make SlotProgram ask the cache again rather than hand out a program pointer from
    // before the release.
    for (ProgramSlot& slot : m_slots)
        slot = ProgramSlot {};
    m_quadIndices.Release();
    for (InFlightIndexBuffer& entry : m_inFlight)
        entry.buffer->RecycleOrRelease();
    m_inFlight.clear();
    m_batchTexture = nullptr;
    m_kind = BatchKind::Quads;
    m_capacity = kQuadCapacity;
    m_lastAtlas = AtlasUnits {};
    ClearPending();
}

// Clearing the vectors keeps their capacity, so the next triangle batch fills the same memory. The
// quad and line arrays are only rewound by their counts.
void Canvas2D::ClearPending()
{
    m_pending = 0;
    m_quadVertexCount = 0;
    m_lineVertexCount = 0;
    m_triangleVertices.clear();
    m_triangleIndices.clear();
}

// ---------------------------------------------------------------------------------------------
// Batches

void Canvas2D::OpenQuadBatch(GpuTexture* texture, bool opaque)
{
    const bool running = m_kind == BatchKind::Quads && m_pending < m_capacity;
    // A quad without a texture joins whatever quad batch is open: its coordinates are set to
    // kUntextured, so it needs no batch of its own.
    if (running && (texture == nullptr || texture == m_batchTexture))
        return;
    // An empty batch has nothing to draw under its old texture, so it just takes the new one.
    if (running && m_pending == 0) {
        m_capacity = kQuadCapacity;
        m_batchTexture = texture;
        m_opaque = opaque;
        return;
    }
    FlushIfPending();
    m_kind = BatchKind::Quads;
    m_capacity = kQuadCapacity;
    // Without a texture the previous one stays, so a later quad with that image can still join
    // this batch.
    if (texture)
        m_batchTexture = texture;
    m_opaque = opaque;
}

// Lines of different widths never share a batch. The width is compared exactly, so the smallest
// difference starts a new one.
void Canvas2D::OpenLineBatch(float width, bool opaque)
{
    if (m_kind == BatchKind::Lines && m_pending < kLineCapacity && width == m_lineWidth)
        return;
    FlushIfPending();
    m_kind = BatchKind::Lines;
    m_capacity = kLineCapacity;
    m_lineWidth = width;
    m_opaque = opaque;
}

void Canvas2D::OpenTriangleBatch(size_t vertexCount, size_t indexCount, bool opaque)
{
    // The limit is the vectors' current capacity. Appending within it never reallocates, and a
    // mesh that once made them grow leaves that larger room for later batches.
    const bool fits = m_triangleVertices.size() + vertexCount <= m_triangleVertices.capacity() &&
                      m_triangleIndices.size() + indexCount <= m_triangleIndices.capacity();
    if (m_kind == BatchKind::Triangles && fits)
        return;
    FlushIfPending();
    m_kind = BatchKind::Triangles;
    m_capacity = uint32_t(m_triangleVertices.size());
    m_opaque = opaque;
    // A mesh larger than the reserve gets a batch with enough room instead of being split. The
    // flush above has already drawn what was pending.
    if (vertexCount > m_triangleVertices.capacity())
        m_triangleVertices.reserve(vertexCount);
    if (indexCount > m_triangleIndices.capacity())
        m_triangleIndices.reserve(indexCount);
}

void Canvas2D::AppendQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, float s1, float t1, float s2,
                          float t2, GpuTexture* texture, bool opaque, uint32_t repeatX, uint32_t repeatY)
{
    OpenQuadBatch(texture, opaque);

    // Origin and extent describe one copy of the image, so they are taken before repeats stretch
    // s2 and t2 and before clipping moves the edges. The sign of the extent records the repeat per
    // axis: negative for a single copy, positive otherwise.
    const float ds = s2 - s1;
    const float dt = t2 - t1;
    const FloatPoint origin {std::min(s1, s2), std::min(t1, t2)};
    const FloatPoint extent {repeatX == 1 ? -std::fabs(ds) : std::fabs(ds), repeatY == 1 ? -std::fabs(dt) : std::fabs(dt)};
    // The far coordinate moves on by one image width per extra copy: s1 = 0.25, s2 = 0.5 and three
    // repeats give s2 = 0.5 + 2 x 0.25 = 1.0, while the extent stays 0.25. The count is converted
    // to double before 1 is taken off, so 0 gives -1 rather than wrapping round.
    if (repeatX != 1)
        s2 += float(double(repeatX) - 1.0) * ds;
    if (repeatY != 1)
        t2 += float(double(repeatY) - 1.0) * dt;

    double left = x1;
    double right = x2;
    double top = y1;
    double bottom = y2;
    if (!m_clip.IsOff()) {
        const double width = right - left;
        // The width is a divisor below, so an axis without positive width is left as it is.
        if (width > 0) {
            // Width, span and the first coordinate are fixed before either edge moves, so both
            // cuts are measured on the whole quad. A quad from 0 to 100 with s from 0 to 1 and the
            // clip's left at 25 starts at 25 with s1 = 0.25, so the image does not shift or
            // shrink.
            const double span = double(s2) - s1;
            const double s1Before = s1;
            if (left < m_clip.left) {
                s1 = float(s1Before + (m_clip.left - left) / width * span);
                left = m_clip.left;
            }
            if (right > m_clip.right) {
                s2 = float(double(s2) - (right - m_clip.right) / width * span);
                right = m_clip.right;
            }
        }
        const double height = bottom - top;
        if (height > 0) {
            const double span = double(t2) - t1;
            const double t1Before = t1;
            if (top < m_clip.top) {
                t1 = float(t1Before + (m_clip.top - top) / height * span);
                top = m_clip.top;
            }
            if (bottom > m_clip.bottom) {
                t2 = float(double(t2) - (bottom - m_clip.bottom) / height * span);
                bottom = m_clip.bottom;
            }
        }
    }
    if (!texture)
        s1 = t1 = s2 = t2 = kUntextured;

    // The corners share their edges: each edge is converted once. Corner order (x1, y1),
    // (x2, y1), (x2, y2), (x1, y2).
    const float height = float(m_targetHeight);
    const int16_t vx1 = ToVertexCoordinate(float(left));
    const int16_t vx2 = ToVertexCoordinate(float(right));
    // Canvas y runs down from the top and vertex y runs up from the bottom: in a target 600 high,
    // y1 = 10 becomes 590. BuildProjection flips the visible region the same way, so the two have
    // to change together.
    const int16_t vy1 = ToVertexCoordinate(height - float(top));
    const int16_t vy2 = ToVertexCoordinate(height - float(bottom));
    // Locals, so that the vertex stores below cannot be taken to change them.
    const AtlasUnits& atlas = AtlasUnitsOf(origin, extent);
    const int16_t originU = atlas.originU;
    const int16_t originV = atlas.originV;
    const int16_t extentU = atlas.extentU;
    const int16_t extentV = atlas.extentV;
    uint8_t colourBytes[4];
    StoreCanvasColour(colourBytes, colour);
    // Every field is stored in place: building one vertex on the stack and copying it costs a
    // stalled wide load after narrow stores on every quad.
    auto put = [&](CanvasVertex& out, int16_t x, int16_t y, float u, float v) {
        out.x = x;
        out.y = y;
        std::memcpy(out.colour, colourBytes, sizeof colourBytes);
        out.u = u;
        out.v = v;
        out.originU = originU;
        out.originV = originV;
        out.extentU = extentU;
        out.extentV = extentV;
    };
    // OpenQuadBatch has made sure of room for four more vertices, since it flushes once m_pending
    // reaches the capacity. The vertex count has to stay four times m_pending, because FlushBatch
    // sizes the upload from m_pending alone.
    CanvasVertex* vertex = m_quadVertices.get() + m_quadVertexCount;
    put(vertex[0], vx1, vy1, s1, t1);
    put(vertex[1], vx2, vy1, s2, t1);
    put(vertex[2], vx2, vy2, s2, t2);
    put(vertex[3], vx1, vy2, s1, t2);
    m_quadVertexCount += 4;
    ++m_pending;
}

// Converts an image's origin and extent to integer units. The answer refers to the single kept
// entry, so it holds only until the next call with another image.
const Canvas2D::AtlasUnits& Canvas2D::AtlasUnitsOf(FloatPoint origin, FloatPoint extent)
{
    // Runs of quads mostly share their image (every fill has the same one): the units of the
    // previous quad are kept for the next.
    AtlasUnits& atlas = m_lastAtlas;
    // All four values have to be equal for a hit. Written as a negated equality, so that a NaN
    // counts as different and is converted again.
    if (!(origin.x == atlas.origin.x && origin.y == atlas.origin.y && extent.x == atlas.extent.x &&
          extent.y == atlas.extent.y)) {
        atlas.origin = origin;
        atlas.extent = extent;
        atlas.originU = ToAtlasUnit(origin.x);
        atlas.originV = ToAtlasUnit(origin.y);
        atlas.extentU = ToAtlasUnit(extent.x);
        atlas.extentV = ToAtlasUnit(extent.y);
    }
    return atlas;
}

// Writes four free corners with their own coordinates, for shapes AppendQuad cannot express. It
// neither opens a batch nor clips: the caller has to call OpenQuadBatch before each quad, or the
// array could run over its end.
void Canvas2D::WriteQuad(const std::array<FloatPoint, 4>& corners, const std::array<FloatPoint, 4>& uv, uint32_t colour,
                         FloatPoint origin, FloatPoint extent)
{
    const AtlasUnits& atlas = AtlasUnitsOf(origin, extent);
    uint8_t colourBytes[4];
    StoreCanvasColour(colourBytes, colour);
    const float height = float(m_targetHeight);
    CanvasVertex* vertex = m_quadVertices.get() + m_quadVertexCount;
    for (size_t i = 0; i < 4; ++i) {
        CanvasVertex& out = vertex[i];
        out.x = ToVertexCoordinate(corners[i].x);
        out.y = ToVertexCoordinate(height - corners[i].y);
        std::memcpy(out.colour, colourBytes, sizeof colourBytes);
        out.u = uv[i].x;
        out.v = uv[i].y;
        out.originU = atlas.originU;
        out.originV = atlas.originV;
        out.extentU = atlas.extentU;
        out.extentV = atlas.extentV;
    }
    m_quadVertexCount += 4;
    ++m_pending;
}

void Canvas2D::FlushIfPending(SamplerState* sampler)
{
    if (m_pending != 0)
        FlushBatch(sampler);
}

// Each batch kind remembers the program of its last mask, so the cache is asked only when the mask
// changes. A failed program is remembered too, and null is answered for it.
ShaderProgram* Canvas2D::SlotProgram(BatchKind kind, const ShaderEffectSet& mask)
{
    ProgramSlot& slot = m_slots[Index(kind)];
    if (!slot.filled || !(slot.mask == mask)) {
        const ProgramKind programKind = kind == BatchKind::Lines ? ProgramKind::VertexColour2D : ProgramKind::Gui;
        // Made on this thread at once: the batch is drawn now or not at all.
        slot.program = m_programs.GetOrCreate(uint32_t(programKind), &m_registry, mask, m_formats[Index(kind)], 0, 0);
        slot.mask = mask;
        slot.filled = true;
    }
    // A program that failed stays failed in the cache; its batches are dropped.
    return slot.program && slot.program->ready != 0 ? &slot.program->program : nullptr;
}

// Gives the triangle batch an index buffer of its own, from the pool if it has one and newly made
// otherwise. m_inFlight owns it and the caller only borrows it; null means that neither way worked
// and the batch is not drawn.
IndexBuffer* Canvas2D::StreamTriangleIndices()
{
    const auto size = uint32_t(m_triangleIndices.size() * sizeof(uint16_t));
    auto buffer = std::make_unique<IndexBuffer>();
    if (IndexBufferPool::Instance().Acquire(size, *buffer)) {
        buffer->Upload(GL_ELEMENT_ARRAY_BUFFER, GL_DYNAMIC_DRAW, 0, size, m_triangleIndices.data(), 0);
        // FlushBatch works out the index count from Size(), so the size has to be that of this
        // batch's data.
        buffer->SetSize(size);
    } else if (!buffer->CreateStreamed(size, m_triangleIndices.data())) {
        return nullptr;
    }
    // The buffer is held for some frames after its draw, so it is not handed out again while the
    // GPU may still be reading it.
    m_inFlight.push_back({std::move(buffer), kIndexBufferFrames});
    return m_inFlight.back().buffer.get();
}

// Turns the open batch into one draw call. Every way out ends in ClearPending, so a batch that
// cannot be drawn is dropped and not tried again later.
void Canvas2D::FlushBatch(SamplerState* sampler)
{
    // Follows a resized window first, so that the area test and the projection below use the
    // current size.
    UpdateViewportSize(false);
    // Nothing is drawn before a target state has been pushed, nor into a target without area.
    if (m_states.empty() || m_pending == 0 || m_targetWidth <= 0 || m_targetHeight <= 0) {
        ClearPending();
        return;
    }

    const bool lines = m_kind == BatchKind::Lines;
    // A line batch leaves m_batchTexture in place but never samples it, so the texture effect has
    // to be off for lines.
    if (m_batchTexture && !lines) {
        m_effects.Set(kEffectDiffuseMap);
        if (m_batchTexture->Desc().mipLevels > 1)
            m_effects.Set(kEffectGuiMipmap);
        else
            m_effects.Clear(kEffectGuiMipmap);
    } else {
        m_effects.Clear(kEffectDiffuseMap);
    }
    // An effect takes part only if the batch wants it and it is active. The mask picks the program
    // and also decides below whether the texture is bound.
    const ShaderEffectSet mask = m_effects & m_activeEffects;
    m_lastMask = mask;

    ShaderProgram* program = SlotProgram(m_kind, mask);
    if (!program) {
        ClearPending();
        return;
    }

    // The draw works on a copy, so the presets, program and texture set here do not leak into the
    // pushed state that later batches start from.
    DrawState working;
    working.CopyFrom(*m_states.back());
    PredefinedStates* presets = PredefinedStates::Instance();
    PipelineState& pipeline = working.MutablePipelineState();
    if (presets) {
        pipeline.blend = &presets->blendStates[m_opaque ? kBlendOpaque : kBlendAlpha].state;
        pipeline.depthStencil = &presets->depthStencilStates[kDepthStencilOff].state;
        pipeline.raster = &presets->rasterStates[kRasterFilled].state;
    }
    pipeline.program = program;
    // The effect object lives in the registry and not in this canvas, so the current projection is
    // stored in it for each draw, before ForEachActive runs over the mask.
    m_registry.EffectAs<VertexTransforms2DEffect>(kEffectVertexTransforms2d).projection = m_projection;
    m_registry.ForEachActive(working, *program, mask);

    InstanceBufferSet& stream = m_streams[Index(m_kind)];
    VertexLayout& layout = m_layouts[Index(m_kind)];
    const VertexAttributeSet& format = m_formats[Index(m_kind)];
    bool drawable = true;
    // Three quads mean 12 vertices here and 18 indices in the draw below.
    if (m_kind == BatchKind::Quads)
        drawable = stream.Append(m_pending * 4 * uint32_t(sizeof(CanvasVertex)), m_quadVertices.get());
    else if (lines)
        drawable = stream.Append(m_pending * 2 * uint32_t(sizeof(LineVertex)), m_lineVertices.get());
    else
        drawable = stream.Append(uint32_t(m_triangleVertices.size() * sizeof(CanvasVertex)), m_triangleVertices.data());
    IndexBuffer* indices = nullptr;
    // Quads share the fixed index pattern from Init, triangles stream their own indices and lines
    // have none, so a missing index buffer stops the draw for the first two kinds only.
    if (m_kind == BatchKind::Quads)
        indices = &m_quadIndices;
    else if (m_kind == BatchKind::Triangles && drawable)
        indices = StreamTriangleIndices();
    drawable = drawable && (lines || indices != nullptr);

    if (drawable) {
        // Append's data is in the stream's last buffer, so the layout is pointed at that one for
        // each draw.
        layout.Assign(&format, &stream.Buffer(stream.Count() - 1));
        layout.indexBuffer = indices;
        working.SetVertexLayout(&layout);
        if (m_batchTexture && !lines && mask.Has(kEffectDiffuseMap))
            pipeline.AddTexture(0, m_batchTexture, program->GetUniformLocation(MakeUniformKey("uDiffuseMap")), sampler);
        m_context.ApplyDrawState(working);
        if (m_kind == BatchKind::Quads) {
            m_context.DrawIndexed(GL_TRIANGLES, int32_t(m_pending * 6), 0, GL_UNSIGNED_SHORT);
        } else if (lines) {
            m_context.DrawArrays(GL_LINES, 0, int32_t(m_pending * 2));
        } else {
            const uint32_t type = indices->IndexType();
            const uint32_t indexSize = type == GL_UNSIGNED_INT ? 4 : type == GL_UNSIGNED_BYTE ? 1 : 2;
            // For triangles m_pending counts indices. A buffer of 240 bytes with 16-bit indices
            // holds 120, and the draw never asks for more than the buffer has.
            const auto count = int32_t(indices->Size() / indexSize);
            m_context.DrawIndexed(GL_TRIANGLES, std::min(count, int32_t(m_pending)), 0, type);
        }
        // GL records an index buffer binding in the bound vertex array. Going back to the default
        // one keeps later buffer work from changing the layout just drawn.
        m_context.BindDefaultVertexArray();
        // The pushed state's one-shot target requests (its clears) were carried out with this
        // draw; later batches on the same state must not clear what this one drew.
        if (m_states.back()->target != nullptr)
            m_states.back()->target->ConsumeClears();
    }
    // The layout belongs to the canvas and serves later batches, so it is detached before the
    // working copy is released.
    working.SetVertexLayout(nullptr);
    working.Release();
    ClearPending();
}

void Canvas2D::PushState(const DrawState& state)
{
    // Pending shapes belong to the state that is on top now, so they are drawn before it is
    // covered.
    FlushIfPending();
    auto copy = std::make_unique<DrawState>();
    copy->CopyFrom(state);
    m_states.push_back(std::move(copy));
}

void Canvas2D::PopState()
{
    // Flushed while the old state is still on the stack; after the pop these shapes would be drawn
    // under the wrong one, or dropped if the stack became empty.
    FlushIfPending();
    m_opaque = false;
    if (m_states.empty())
        return;
    m_states.back()->Release();
    m_states.pop_back();
}

// Converts the clip rectangle from canvas units to target pixels, with y counted from the bottom
// as GL scissors need. False means that there is no clip to apply or no area to measure it
// against, and the arguments are then left untouched.
bool Canvas2D::ClipInPixels(int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    UpdateViewportSize(false);
    if (m_clip.IsOff() || m_states.empty() || m_visible.width <= 0 || m_visible.height <= 0)
        return false;
    double viewX = 0.0;
    double viewY = 0.0;
    double viewWidth = m_targetWidth;
    double viewHeight = m_targetHeight;
    const TargetState* target = m_states.back()->target;
    // The state's own viewport decides the pixel area. Failing that, the window's real pixel size
    // is used in window mode, because m_targetWidth and m_targetHeight are unscaled there.
    if (target != nullptr && !target->viewports.IsEmpty()) {
        const ViewportRect& viewport = target->viewports[0];
        viewX = viewport.x;
        viewY = viewport.y;
        viewWidth = viewport.width;
        viewHeight = viewport.height;
    } else if (m_targetMode == kWindowTarget) {
        viewWidth = m_scale.WindowWidth();
        viewHeight = m_scale.WindowHeight();
    }
    if (viewWidth <= 0.0 || viewHeight <= 0.0)
        return false;
    // With 800 x 600 visible from 0, 0 in a viewport of 1600 x 1200, there are 2 pixels per unit.
    // A clip from 100 to 300 across and 50 to 150 down gives x = 200, y = (600 - 150) x 2 = 900,
    // width 400 and height 200.
    const double perUnitX = viewWidth / m_visible.width;
    const double perUnitY = viewHeight / m_visible.height;
    const double visibleBottom = double(m_visible.top) + m_visible.height;
    const double left = viewX + (double(m_clip.left) - m_visible.left) * perUnitX;
    const double right = viewX + (double(m_clip.right) - m_visible.left) * perUnitX;
    const double bottom = viewY + (visibleBottom - m_clip.bottom) * perUnitY;
    const double top = viewY + (visibleBottom - m_clip.top) * perUnitY;
    // The edges are rounded and the size is taken from the rounded edges, so clips that touch in
    // canvas units share a pixel edge without a gap or an overlap.
    x = int32_t(std::lround(left));
    y = int32_t(std::lround(bottom));
    // An inverted clip (nothing visible) becomes an empty scissor, which cuts everything.
    width = std::max(int32_t(std::lround(right)) - x, 0);
    height = std::max(int32_t(std::lround(top)) - y, 0);
    return true;
}

// Pushes a copy of the top state with the clip rectangle as its scissor, to be undone by PopState.
// The rectangle is read at this moment; changing the clip later does not move the scissor.
void Canvas2D::PushClipScissor()
{
    FlushIfPending();
    // Without a state nothing is drawn, and PopState on the empty stack does nothing either.
    if (m_states.empty())
        return;
    auto copy = std::make_unique<DrawState>();
    copy->CopyFrom(*m_states.back());
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    if (ClipInPixels(x, y, width, height)) {
        const ScissorRect scissor {x, y, width, height};
        copy->MutableTargetState().SetScissors(&scissor, 1);
    }
    // The copy is pushed even when no scissor was set, so that the caller's PopState still takes
    // off this entry and not the one below.
    m_states.push_back(std::move(copy));
}

// Shapes still pending are dropped and not drawn, so the last batch has to be flushed before this
// call.
void Canvas2D::EndFrame()
{
    for (InstanceBufferSet& stream : m_streams)
        stream.Age();
    // A countdown starting at 3 reaches -1 on the fourth EndFrame, and the buffer goes then. Each
    // entry starts from the same number and joins at the back, so the front is always the first to
    // expire and the loop can stop at the first one that stays.
    for (InFlightIndexBuffer& entry : m_inFlight)
        --entry.countdown;
    while (!m_inFlight.empty() && m_inFlight.front().countdown < 0) {
        // Buffers of an older device generation are released rather than pooled.
        m_inFlight.front().buffer->RecycleOrRelease();
        m_inFlight.pop_front();
    }
    ClearPending();
    // Textures may go between frames (an evicted or released image): an empty batch must not
    // keep pointing at one.
    m_batchTexture = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Target and projection

void Canvas2D::UpdateViewportSize(bool force)
{
    if (m_targetMode == kWindowTarget) {
        const int32_t width = m_scale.Unscale(m_scale.WindowWidth());
        const int32_t height = m_scale.Unscale(m_scale.WindowHeight());
        if (!force && width == m_targetWidth && height == m_targetHeight)
            return;
        m_targetWidth = width;
        m_targetHeight = height;
    } else if (!force) {
        return;
    }
    // A target without area has no aspect and no projection: the previous one stays.
    if (m_targetWidth <= 0 || m_targetHeight <= 0)
        return;

    // Without a fixed canvas the whole target is visible, one unit per target unit.
    Region region {0, 0, m_targetWidth, m_targetHeight};
    m_overflow = false;
    // A fixed canvas without height has no aspect either; it counts as no fixed canvas.
    if (m_targetMode == kWindowTarget && m_fixed.width >= 0 && m_fixed.height > 0) {
        const double aspect = double(m_targetWidth) / double(m_targetHeight);
        // The whole fixed canvas stays visible, centred, and the longer side shows more around it.
        // A canvas of 800 x 600 at 0, 0 in a target of 1600 x 800 (aspect 2) sees 1200 x 600 from
        // left -200. In a 600 x 600 target it sees 800 x 800 from top -100.
        if (aspect > double(m_fixed.width) / double(m_fixed.height)) {
            const int32_t visible = ToCanvasInteger(aspect * m_fixed.height);
            region = {m_fixed.left - (visible - m_fixed.width) / 2, m_fixed.top, visible, m_fixed.height};
        } else {
            const int32_t visible = ToCanvasInteger(m_fixed.width / aspect);
            region = {m_fixed.left, m_fixed.top - (visible - m_fixed.height) / 2, m_fixed.width, visible};
        }
        // Set when the visible region reaches beyond the target's own rectangle, as both examples
        // do with their negative left or top. The sums are made in 64 bits so that they cannot
        // overflow.
        m_overflow = region.left < 0 || region.top < 0 || int64_t(region.left) + region.width > m_targetWidth ||
                     int64_t(region.top) + region.height > m_targetHeight;
    }
    if (region.width <= 0 || region.height <= 0)
        return;
    m_visible = region;
    BuildProjection();
}

// Builds an orthographic matrix, stored by columns, that maps the visible region to -1 to 1 on
// both axes. For a region from -200 to 1000, element 0 is 2 / 1200 and element 12 is 800 / -1200,
// so x = -200 lands on -1 and x = 1000 on 1.
void Canvas2D::BuildProjection()
{
    const double left = m_visible.left;
    const double right = double(m_visible.left) + m_visible.width;
    const double top = double(m_targetHeight) - m_visible.top;
    const double bottom = double(m_targetHeight) - (double(m_visible.top) + m_visible.height);
    m_projection.fill(0.0f);
    m_projection[0] = float(2.0 / (right - left));
    m_projection[5] = float(2.0 / (top - bottom));
    // The fill above wiped the fixed elements that the constructor had set, so they are put back.
    m_projection[10] = FloatBits(kProjectionM10);
    m_projection[12] = float((right + left) / (left - right));
    m_projection[13] = float((top + bottom) / (bottom - top));
    m_projection[14] = FloatBits(kProjectionM14);
    m_projection[15] = FloatBits(kProjectionM15);
}

void Canvas2D::SetTargetMode(int32_t mode, int32_t width, int32_t height)
{
    // Only a render target takes its size from the arguments; for other modes they are replaced by
    // the unscaled window size.
    if (mode != kRenderTarget) {
        width = m_scale.Unscale(m_scale.WindowWidth());
        height = m_scale.Unscale(m_scale.WindowHeight());
    }
    if (mode == m_targetMode && width == m_targetWidth && height == m_targetHeight)
        return;
    m_targetMode = mode;
    m_targetWidth = width;
    m_targetHeight = height;
    // Forced, because a change of mode alone can change the visible region: the fixed canvas
    // counts only in window mode.
    UpdateViewportSize(true);
}

void Canvas2D::SetTargetSize(int32_t width, int32_t height)
{
    const bool changed = width != m_targetWidth || height != m_targetHeight;
    m_targetWidth = width;
    m_targetHeight = height;
    // The same size still needs a new projection when the mode was not kRenderTarget yet.
    if (changed || m_targetMode != kRenderTarget) {
        m_targetMode = kRenderTarget;
        UpdateViewportSize(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Clip rectangle

void Canvas2D::SetClipRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_clip.left = x;
    m_clip.top = y;
    // Added in 64 bits, since a large x plus width would overflow a signed 32-bit sum. The edge
    // itself still has to fit in 32 bits.
    m_clip.right = int32_t(int64_t(x) + width);
    m_clip.bottom = int32_t(int64_t(y) + height);
    m_clip.width = width;
    m_clip.height = height;
}

// Narrows the clip to the part it shares with the new rectangle, or simply sets it when there is
// none yet or `replace` asks for it.
void Canvas2D::MergeClipRect(int32_t x, int32_t y, int32_t width, int32_t height, bool replace)
{
    if (replace || m_clip.IsOff()) {
        SetClipRect(x, y, width, height);
        return;
    }
    const auto right = int32_t(int64_t(x) + width);
    const auto bottom = int32_t(int64_t(y) + height);
    if (x == m_clip.left && y == m_clip.top && right == m_clip.right && bottom == m_clip.bottom)
        return;
    // A clip from 0 to 100 merged with x = 50 and width 100 becomes 50 to 100, width 50.
    // Rectangles that do not meet leave left beyond right: 0 to 10 with 20 to 30 gives left 20,
    // right 10 and width -10, so users of the clip have to expect negative sizes.
    m_clip.left = std::max(m_clip.left, x);
    m_clip.top = std::max(m_clip.top, y);
    m_clip.right = std::min(m_clip.right, right);
    m_clip.bottom = std::min(m_clip.bottom, bottom);
    m_clip.width = m_clip.right - m_clip.left;
    m_clip.height = m_clip.bottom - m_clip.top;
}

} // namespace hvn
