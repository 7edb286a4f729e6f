#include "renderer/map/MapView.h"

#include "gl/FrameBuffer.h"
#include "gl/GlEnums.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

// Raised by device release and reset, taken by the next minimap frame. Main thread only.
bool g_rebuildRequested = false;

}

MapView::MapView(RenderTargetSet* targets, MapDefinitionSource& definitions, MapCanvas& canvas,
                 int32_t componentWidth, int32_t componentHeight, int32_t glMajor)
    : GpuResource(GpuResourceKind::Device)
    , m_targets(targets)
    , m_definitions(definitions)
    , m_canvas(canvas)
    , m_pass(MapPass::kMapPassId)
    , m_componentWidth(componentWidth)
    , m_componentHeight(componentHeight)
{
    m_view.Init();
    m_view.AddPass(&m_pass);
    m_view.clearFlags = 0;
    // Old GL versions render into RGB565 badly or not at all; they get RGB8.
    m_colourFormat = glMajor <= 3 ? kOldGlColourFormat : kColourFormat;
    SetZoomSquares(WindowSquaresFor(componentWidth, componentHeight));
    CreateMapBuffer();
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

MapView::~MapView()
{
    ReleaseTargets();
}

int32_t MapView::RoundUpToPowerOfTwo(int32_t value)
{
    int32_t result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

int32_t MapView::WindowSquaresFor(int32_t componentWidth, int32_t componentHeight)
{
    const int32_t side = std::max({componentWidth, componentHeight, 0});
    const int32_t k = (side + kSquarePixels - 1) / kSquarePixels;
    const int32_t diagonal = int32_t(std::ceil(std::sqrt(2.0 * double(k) * double(k))));
    return std::min(diagonal + 1, kMaxWindowSquares);
}

void MapView::SetZoomSquares(int32_t n)
{
    m_bufferSize = RoundUpToPowerOfTwo(std::max(n, 1) * kSquarePixels);
    m_windowSquares = m_bufferSize / kSquarePixels;
    rebuild = true;
}

void MapView::RebuildForZoom()
{
    levelChanged = false;
    ResetSquares(m_centreCopy, int32_t(m_centreCopy.x) >> 15, int32_t(m_centreCopy.z) >> 15);
    SetZoomSquares(m_windowSquares);
    clearDepth = true;
    clearColour = true;
}

void MapView::Resize(int32_t componentWidth, int32_t componentHeight)
{
    if (componentWidth == m_componentWidth && componentHeight == m_componentHeight)
        return;
    m_componentWidth = componentWidth;
    m_componentHeight = componentHeight;
    // A pending batch may still read the old "mc": it is drawn before the target goes back.
    m_canvas.Flush();
    if (m_targets && m_composeTarget)
        m_targets->Release(m_composeTarget);
    m_composeTarget.Reset();
    CreateComposeTarget();
    const int32_t squares = RoundUpToPowerOfTwo(m_windowSquares * kSquarePixels) / kSquarePixels;
    if (squares != m_windowSquares) {
        m_windowSquares = squares;
        RebuildForZoom();
    }
    contentChanged = true;
}

MapWindow MapView::ComputeWindow(int32_t windowSquares, float x, float z)
{
    MapWindow window;
    const float half = float(windowSquares) * 16384.0f;
    window.worldSize = windowSquares * kSquareWorldSize;
    // The +32 tiles move the bounds to the nearest square boundaries: the window is centred on
    // the square corner nearest the player.
    window.minTileX = int32_t((x - half) / 512.0f + 32.0f);
    window.maxTileX = int32_t((x + half) / 512.0f + 32.0f);
    window.minTileZ = int32_t((z - half) / 512.0f + 32.0f);
    window.maxTileZ = int32_t((z + half) / 512.0f + 32.0f);
    window.minSquareX = window.minTileX / 64;
    window.maxSquareX = window.maxTileX / 64;
    window.minSquareZ = window.minTileZ / 64;
    window.maxSquareZ = window.maxTileZ / 64;
    const float halfSquares = float(windowSquares) / 2.0f;
    window.centreX = (float(window.minSquareX) + halfSquares) * float(kSquareWorldSize);
    window.centreZ = (float(window.minSquareZ) + halfSquares) * float(kSquareWorldSize);
    return window;
}

void MapView::ApplyWindow(int32_t level, float x, float height, float z)
{
    m_window = ComputeWindow(m_windowSquares, x, z);
    m_centre = MapViewState {level, m_window.centreX, height, m_window.centreZ};
    m_centreCopy = m_centre;
}

MapSquareRecord MapView::AllocSquareRecord(int32_t squareX, int32_t squareZ, int32_t level)
{
    return MapSquareRecord(squareX, squareZ, level);
}

void MapView::ReleaseDrawRecord(MapIconRecord& record)
{
    record.definition.Reset();
    record.transform.Reset();
}

void MapView::ResetSquares(const MapViewState& centre, int32_t centreSquareX, int32_t centreSquareZ)
{
    m_pending.Clear();
    m_finished.Clear();
    for (int32_t x = m_window.minSquareX; x < m_window.maxSquareX; ++x) {
        for (int32_t z = m_window.minSquareZ; z < m_window.maxSquareZ; ++z)
            m_pending.Append(AllocSquareRecord(x, z, centre.level));
    }
    m_pending.SortByPriority(centreSquareX, centreSquareZ, m_windowSquares);
    contentChanged = true;
}

bool MapView::FootprintRect(const MapPlacementChange& change, const MapObjectTraits& traits, MapDirtyRect& out) const
{
    const int64_t worldX = int64_t(change.tileX) * kTileWorldSize;
    const int64_t worldZ = int64_t(change.tileZ) * kTileWorldSize;
    const int64_t pixelsPerWorld = kTileWorldSize / kTilePixels;
    int64_t x = (worldX - int64_t(m_window.minSquareX) * kSquareWorldSize) / pixelsPerWorld;
    int64_t y = (worldZ - int64_t(m_window.minSquareZ) * kSquareWorldSize) / pixelsPerWorld;
    const bool odd = (change.rotation & ~2) != 0;
    int64_t width = int64_t(odd ? traits.sizeZ : traits.sizeX) * kTilePixels;
    int64_t height = int64_t(odd ? traits.sizeX : traits.sizeZ) * kTilePixels;
    // Definitions are outside data: a footprint may be negative or reach past the buffer, and a
    // scissor with a negative size is a GL error.
    int64_t right = x + width;
    int64_t bottom = y + height;
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    right = std::min<int64_t>(right, m_bufferSize);
    bottom = std::min<int64_t>(bottom, m_bufferSize);
    if (right <= x || bottom <= y)
        return false;
    out = MapDirtyRect {int32_t(x), int32_t(y), int32_t(right - x), int32_t(bottom - y)};
    return true;
}

void MapView::OnObjectChanged(const MapPlacementChange& change)
{
    const int32_t squareX = change.tileX >> 6;
    const int32_t squareZ = change.tileZ >> 6;
    if (m_pending.Find(squareX, squareZ) == nullptr && m_finished.Find(squareX, squareZ) == nullptr)
        return;
    if (change.objectId < 0) {
        // A removal names no object, so no definition will ever give its footprint: rather than
        // wait for one for good, the whole buffer's depth goes and the window is drawn again.
        ResetSquares(m_centreCopy, int32_t(m_centreCopy.x) >> 15, int32_t(m_centreCopy.z) >> 15);
        clearDepth = true;
        return;
    }
    MapObjectTraits traits;
    if (!m_definitions.FindObject(change.objectId, change.level, traits)) {
        m_pendingChanges.push_back(change);
        return;
    }
    ResetSquares(m_centreCopy, int32_t(m_centreCopy.x) >> 15, int32_t(m_centreCopy.z) >> 15);
    MapDirtyRect rect;
    if (FootprintRect(change, traits, rect))
        m_dirtyRects.push_back(rect);
}

// ---- Targets and device

void MapView::CreateMapBuffer()
{
    if (m_targets != nullptr) {
        TextureDesc colour;
        colour.width = uint32_t(m_bufferSize);
        colour.height = uint32_t(m_bufferSize);
        colour.format = m_colourFormat;
        colour.samples = 1;
        colour.autoMips = true;
        TextureDesc depth;
        depth.width = uint32_t(m_bufferSize);
        depth.height = uint32_t(m_bufferSize);
        depth.format = kDepthFormat;
        depth.samples = 1;
        // The buffer is drawn a little each frame and read every frame: it must keep its
        // contents from one frame to the next.
        m_mapBuffer = m_targets->Acquire("mb", GlEnum::Texture2D, colour, 1, depth, FrameBuffer::kPersistent);
    }
    bufferWritten = true;
    CreateComposeTarget();
}

void MapView::CreateComposeTarget()
{
    // A component without area still gets a one-pixel target rather than an undefined size.
    m_composeSize = RoundUpToPowerOfTwo(std::max({m_componentWidth, m_componentHeight, 1}));
    if (m_targets == nullptr)
        return;
    TextureDesc colour;
    colour.width = uint32_t(m_composeSize);
    colour.height = uint32_t(m_composeSize);
    colour.format = m_colourFormat;
    colour.samples = 1;
    // The component shows the last picture again on frames that compose nothing (the scene not
    // ready, a position in the first square): it must outlive the frame end's discard.
    m_composeTarget = m_targets->Acquire("mc", GlEnum::Texture2D, colour, 1, TextureDesc {}, FrameBuffer::kPersistent);
}

void MapView::ReleaseTargets()
{
    if (m_targets != nullptr) {
        if (m_mapBuffer)
            m_targets->Release(m_mapBuffer);
        if (m_composeTarget)
            m_targets->Release(m_composeTarget);
    }
    m_mapBuffer.Reset();
    m_composeTarget.Reset();
    m_view.target.Reset();
}

void MapView::ReleaseGLObjects()
{
    ReleaseTargets();
    RequestRebuild();
}

void MapView::OnDeviceReset(int32_t phase)
{
    if (phase == 0) {
        ReleaseTargets();
    } else if (phase == 1) {
        CreateMapBuffer();
        RequestRebuild();
    }
}

bool MapView::RebuildRequested()
{
    return g_rebuildRequested;
}

void MapView::RequestRebuild()
{
    g_rebuildRequested = true;
}

bool MapView::ConsumeRebuildRequest()
{
    return std::exchange(g_rebuildRequested, false);
}

}
