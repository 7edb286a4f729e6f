// The screen pass: the interfaces and the layers above them, the offscreen interface target and
// its composite, the cursor and the swap interval.

#include "ui/InterfaceManager.h"

#include "ui/ComponentDraw.h"
#include "ui/DecodedInterface.h"
#include "ui/FocusTarget.h"
#include "ui/InterfaceHost.h"

#include "core/DisplayScale.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"

#include <GL/glew.h>

#include <cstdio>
#include <vector>

namespace hvn {

namespace {

// The offscreen interface target's name: the two sizes joined without a separator, as the
// target set knows it.
void InterfaceTargetName(char (&name)[48], int32_t width, int32_t height)
{
    std::snprintf(name, sizeof(name), "Interface_%d%d", width, height);
}

void SetTarget(DrawState& state, RenderContext& context, FrameBuffer* frameBuffer, int32_t width, int32_t height)
{
    TargetState& target = state.MutableTargetState();
    const ViewportRect viewport {0, 0, width, height, 0.0f, 1.0f};
    target.SetViewports(&viewport, 1);
    target.SetFrameBuffer(context, frameBuffer);
}

} // namespace

void InterfaceManager::DrawScreen(float fraction)
{
    // 1: the request of the frame before; components set it again while they draw.
    m_swapRequestedBefore = m_swapRequested;
    m_swapRequested = false;
    if (m_canvas == nullptr || m_screen.context == nullptr || m_screen.scale == nullptr)
        return;
    RenderContext& context = *m_screen.context;
    const DisplayScale& scale = *m_screen.scale;

    // 2: the window in pixels and the canvas in canvas units.
    const int32_t windowWidth = scale.WindowWidth();
    const int32_t windowHeight = scale.WindowHeight();
    const float renderScale = scale.InterfaceRenderScale();
    const bool offscreen = renderScale != 1.0f && m_screen.targets != nullptr;

    // 3: the target the interfaces are drawn into.
    DrawState state;
    RenderTargetPtr interfaceTarget;
    if (offscreen) {
        const auto width = int32_t(float(windowWidth) * renderScale);
        const auto height = int32_t(float(windowHeight) * renderScale);
        char name[48];
        InterfaceTargetName(name, width, height);
        TextureDesc colour;
        colour.width = uint32_t(width);
        colour.height = uint32_t(height);
        colour.format = TextureFormatId::kRgba8;
        interfaceTarget = m_screen.targets->Acquire(name, GL_TEXTURE_2D, colour, 1, TextureDesc {});
        if (!interfaceTarget) {
            // Without the target the interfaces still reach the window, unscaled.
            SetTarget(state, context, nullptr, windowWidth, windowHeight);
        } else {
            SetTarget(state, context, interfaceTarget.Get(), width, height);
        }
    } else {
        SetTarget(state, context, nullptr, windowWidth, windowHeight);
    }

    // 4 and 5: black without a root interface or while the loading stage holds.
    if (!m_root || m_host.LoadingStageHolds()) {
        context.ClearColour(nullptr, 0.0f, 0.0f, 0.0f, 1.0f);
        // The target still holds an earlier frame's interfaces, which the composite would put
        // back over the black window.
        if (interfaceTarget)
            context.ClearColour(interfaceTarget.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
    } else
        DrawRootLayer(state, fraction, bool(interfaceTarget));

    // 6 to 11: the layers above the interfaces.
    DrawUpperLayers(state);

    // 12: the composite, flipped: the target's rows run bottom to top.
    if (interfaceTarget) {
        GpuTexture* texture = nullptr;
        const FrameBuffer::TextureList& colours = interfaceTarget->GetColourTextures();
        if (!colours.IsEmpty())
            texture = colours[0];
        if (texture != nullptr) {
            DrawState window;
            SetTarget(window, context, nullptr, windowWidth, windowHeight);
            m_canvas->PushState(window);
            m_canvas->SetTargetSize(windowWidth, windowHeight);
            m_canvas->DrawImage(0, 0, windowWidth, windowHeight, texture, 0.0f, 1.0f, 1.0f, 0.0f);
            m_canvas->FlushIfPending();
            m_canvas->PopState();
            if (m_canvas->BatchTexture() == texture)
                m_canvas->FlushBatch();
        }
        // Its contents are not needed after this frame; the frame being recorded keeps it alive.
        interfaceTarget->Invalidate();
        interfaceTarget->KeepAliveIn(context);
        m_screen.targets->Release(interfaceTarget);
    }

    // 13: the cursor.
    UpdateCursor(ChooseScreenCursor());

    // 14: the swap interval follows a change of the request only.
    if (m_swapRequested != m_swapRequestedBefore)
        m_host.SetSwapInterval(m_swapRequested ? m_host.VSyncSetting() : 1);
    // 15: the state goes with this scope.
}

void InterfaceManager::DrawRootLayer(const DrawState& state, float fraction, bool offscreen)
{
    const int32_t canvasWidth = m_screen.scale->Unscale(m_screen.scale->WindowWidth());
    const int32_t canvasHeight = m_screen.scale->Unscale(m_screen.scale->WindowHeight());
    m_canvas->PushState(state);
    m_canvas->SetTargetMode(Canvas2D::kWindowTarget, 0, 0);
    // Offscreen, and where a fixed canvas leaves bars, nothing else covers the target.
    if (offscreen || m_canvas->Overflow())
        m_screen.context->ClearColour(state.target ? state.target->frameBuffer : nullptr, 0.0f, 0.0f, 0.0f, 1.0f);
    const ClipRect saved = m_canvas->Clip();
    m_canvas->SetClipRect(0, 0, canvasWidth, canvasHeight);

    const SharedPtr<DecodedInterface> root = m_root;
    const Vector<ChildEntry>& list = root->alternativeRoots.IsEmpty() ? root->roots : root->alternativeRoots;
    m_path.push_back(m_rootId);
    DrawComponentList(list, 0, 0, 0, 0, canvasWidth, canvasHeight, fraction);
    m_path.pop_back();

    if (FocusTarget* focus = FocusOwner())
        focus->DrawOverlay(DrawPass { *m_canvas, *this, m_drawServices });

    if (m_drag.deferred) {
        const ClipRect dragClip = m_canvas->Clip();
        if (ComponentPtr source = m_drag.source.Lock()) {
            Vector<ChildEntry> one;
            one.PushBack(ChildEntry {0, source});
            DrawComponentList(one, int32_t(m_drag.deferredX), int32_t(m_drag.deferredY), 0, 0, canvasWidth,
                              canvasHeight, fraction);
        }
        m_drag.deferred = false;
        dragClip.Apply(*m_canvas);
    }

    m_canvas->FlushIfPending();
    m_canvas->PopState();
    saved.Apply(*m_canvas);
}

void InterfaceManager::DrawUpperLayers(const DrawState& state)
{
    m_canvas->PushState(state);
    m_canvas->SetTargetMode(Canvas2D::kWindowTarget, 0, 0);
    m_host.DrawOverlays(*m_canvas);
    DrawClickMarker();
    if (m_host.MenuShown())
        m_host.DrawMenu(*m_canvas);
    m_host.DrawConsole(*m_canvas);
    m_canvas->FlushIfPending();
    m_canvas->PopState();
}

void InterfaceManager::DrawClickMarker()
{
    if (m_clickMarker.Kind() == 0)
        return;
    std::vector<SharedPtr<SpriteRef>> images;
    // A marker sprite that is not there yet skips the marker for this frame; it keeps ageing.
    if (!m_host.ClickMarkerImages(m_clickMarker.CustomSprite(), images))
        return;
    ClickMarker::Frame frame;
    if (!m_clickMarker.CurrentFrame(int32_t(images.size()), frame))
        return;
    const SharedPtr<SpriteRef>& image = images[size_t(frame.image)];
    if (!image || !image->IsPlaced() || size_t(image->slot) >= image->page->slots.size())
        return;
    const SpriteAtlasSlot& slot = image->page->slots[size_t(image->slot)];
    const int32_t width = slot.rect.width - 2 * slot.inset;
    const int32_t height = slot.rect.height - 2 * slot.inset;
    const int32_t left = int32_t(m_clickMarker.X()) - width / 2;
    const int32_t top = int32_t(m_clickMarker.Y()) - height / 2;
    const bool opaque = (frame.colour & 0xff) == 0xff && m_canvas->Opaque();
    m_canvas->DrawTexturedRect(left, top, left + width, top + height, frame.colour, slot.uvLeft, slot.uvTop,
                               slot.uvLeft + slot.uvWidth, slot.uvTop + slot.uvHeight, image->page->texture.Get(),
                               opaque);
}

int32_t InterfaceManager::ChooseScreenCursor() const
{
    const bool consoleOpen = m_host.ConsoleOpen();
    auto interfaceCursor = [&] {
        return m_cursorToShow == -1 || consoleOpen ? m_defaultCursor : m_cursorToShow;
    };
    int32_t cursor = -1;
    if (m_drag.source.Lock()) {
        cursor = interfaceCursor();
    } else {
        cursor = m_host.MenuShown() ? m_host.MenuEntryCursor() : m_host.HoveredOptionCursor();
        if (cursor == -1)
            cursor = interfaceCursor();
        else if (consoleOpen)
            cursor = m_defaultCursor;
    }
    if (!m_host.CustomCursorsEnabled())
        return -1;
    return cursor;
}

} // namespace hvn
