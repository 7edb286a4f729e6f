#include "app/AppWorldView.h"

#include "app/AppEntityOverlay.h"
#include "app/AppMenuOptions.h"
#include "camera/WorldCamera.h"
#include "core/DisplayScale.h"
#include "core/PacketBuffer.h"
#include "gl/RenderContext.h"
#include "gl/RenderStateGuards.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "renderer/map/MapSceneSpriteCache.h"
#include "scene/SceneEntity.h"
#include "textures/images/DecodedImage.h"
#include "textures/images/SpriteFile.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/MiniMenu.h"
#include "world/WorldRenderHost.h"
#include "world/WorldState.h"

#include <cmath>
#include <limits>
#include <optional>

namespace hvn {

namespace {

// The camera keeps no limit of its own on the view's size yet: no view is larger than this, so
// no bars are drawn.
constexpr int32_t kUnlimitedView = std::numeric_limits<int32_t>::max() / 2;

} // namespace

AppWorldView::AppWorldView(Sources sources, AppWorldPickHost::Sources pick)
    : m_sources(std::move(sources))
    , m_pick(std::move(pick))
{
}

bool AppWorldView::TakeWorldViewDrawn()
{
    const bool drawn = m_worldViewDrawn;
    m_worldViewDrawn = false;
    return drawn;
}

void AppWorldView::SetCurrentWorldView(const SharedPtr<Component>& view)
{
    m_currentView = view;
}

void AppWorldView::SetSceneViewRect(const ViewRect& rect)
{
    m_sceneViewRect = rect;
}

void AppWorldView::MaxViewSize(int32_t& width, int32_t& height)
{
    width = kUnlimitedView;
    height = kUnlimitedView;
}

bool AppWorldView::MenuOpen()
{
    const MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr;
    return menu != nullptr && menu->IsOpen();
}

bool AppWorldView::MenuShowsOptions()
{
    // The open list is what shows the options: while it does, the pointer picks nothing.
    return MenuOpen();
}

void AppWorldView::KeepSceneHighlights()
{
    // The entities a pick walks are the scene's: each one the last stamp marked keeps its mark
    // at this one, its strength unchanged, so the highlight stays while the list is open.
    m_keptEntities.entities.clear();
    if (!m_pick.FillPickInput(m_keptEntities))
        return;
    const int32_t stamp = ++m_pickStamp;
    for (const SharedPtr<SceneEntity>& entity : m_keptEntities.entities)
        if (entity)
            entity->UpdateHighlight(stamp, false, -1.0f);
    m_keptEntities.entities.clear();
}

bool AppWorldView::TickPointer(float& x, float& y)
{
    return m_sources.tickPointer && m_sources.tickPointer(x, y);
}

void AppWorldView::WindowToCanvas(float& x, float& y)
{
    if (const DisplayScale* scale = m_sources.scale ? m_sources.scale() : nullptr)
        scale->WindowToCanvas(x, y, true);
}

WorldOptionContext AppWorldView::OptionContext(InterfaceManager*& interfaces) const
{
    interfaces = m_sources.interfaces ? m_sources.interfaces() : nullptr;
    const ConfigDefinitions* definitions = m_sources.definitions ? m_sources.definitions() : nullptr;
    return interfaces != nullptr ? MakeWorldOptionContext(*interfaces, definitions) : WorldOptionContext {};
}

void AppWorldView::PickInWorldView(int32_t x, int32_t y, int32_t width, int32_t height)
{
    MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr;
    if (menu == nullptr)
        return;
    m_lastPick = { true, x, y, width, height };
    InterfaceManager* interfaces = nullptr;
    const WorldOptionContext context = OptionContext(interfaces);
    menu->PickAtMouse(float(x), float(y), float(width), float(height), m_pick, context, interfaces, ++m_pickStamp);
}

void AppWorldView::OfferPickOptions()
{
    // The menu is refilled every tick; between picks it offers what the last pick found again
    // (the entities as they are now, the target mode of now), casting no ray.
    MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr;
    if (menu == nullptr)
        return;
    // An entity of the pick is gone (a stack the server put down again is a new entity): what
    // lies there now is picked where the last pick looked.
    if (!menu->KeptPickHolds() && m_lastPick.valid) {
        PickInWorldView(m_lastPick.x, m_lastPick.y, m_lastPick.width, m_lastPick.height);
        return;
    }
    InterfaceManager* interfaces = nullptr;
    const WorldOptionContext context = OptionContext(interfaces);
    menu->AddKeptPickOptions(m_pick, context, interfaces, ++m_pickStamp);
}

void AppWorldView::PointerLeftWorld()
{
    m_lastPick = {};
    if (MiniMenu* menu = m_sources.menu ? m_sources.menu() : nullptr)
        menu->ClearKeptPick();
}

bool AppWorldView::WorldViewSwitch()
{
    return true;
}

bool AppWorldView::HasScene()
{
    return m_sources.hasScene && m_sources.hasScene();
}

bool AppWorldView::WorldLoaded()
{
    return m_sources.worldLoaded && m_sources.worldLoaded();
}

void AppWorldView::CanvasRectToWindow(ViewRect& rect)
{
    const DisplayScale* scale = m_sources.scale ? m_sources.scale() : nullptr;
    if (scale == nullptr)
        return;
    DisplayScale::Rect window { rect.x, rect.y, rect.width, rect.height };
    scale->CanvasRectToWindow(window);
    rect = { window.x, window.y, window.width, window.height };
}

void AppWorldView::WindowSizeInCanvas(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    const DisplayScale* scale = m_sources.scale ? m_sources.scale() : nullptr;
    if (scale == nullptr)
        return;
    float right = float(scale->WindowWidth());
    float bottom = float(scale->WindowHeight());
    float left = 0.0f;
    float top = 0.0f;
    scale->WindowToCanvas(left, top, true);
    scale->WindowToCanvas(right, bottom, true);
    width = int32_t(std::lround(right - left));
    height = int32_t(std::lround(bottom - top));
}

void AppWorldView::RenderWorld(const ViewRect& windowRect)
{
    if (!m_sources.renderWorld)
        return;
    m_lastRenderRect = windowRect;
    // The interfaces may be drawn into an offscreen target (a scaled interface) while the world
    // frame belongs on the window: the default framebuffer is bound for it, and the target the
    // interfaces were drawing into and the canvas's clip are put back for the components after it.
    RenderContext* context = m_sources.context ? m_sources.context() : nullptr;
    Canvas2D* canvas = m_sources.canvas ? m_sources.canvas() : nullptr;
    const ClipRect clip = canvas != nullptr ? canvas->Clip() : ClipRect {};
    {
        std::optional<RenderTargetGuard> restore;
        if (context != nullptr) {
            restore.emplace(*context);
            context->SetFrameBuffer(nullptr);
        }
        m_sources.renderWorld({ windowRect.x, windowRect.y, windowRect.width, windowRect.height });
    }
    if (canvas != nullptr)
        clip.Apply(*canvas);
    m_sceneWorldDrawn = true;
}

EntityOverlay* AppWorldView::Overlay()
{
    AppEntityOverlay* overlay = m_sources.overlay ? m_sources.overlay() : nullptr;
    return overlay != nullptr ? &overlay->Overlay() : nullptr;
}

OverheadIconPass* AppWorldView::IconPass()
{
    AppEntityOverlay* overlay = m_sources.overlay ? m_sources.overlay() : nullptr;
    return overlay != nullptr ? &overlay->IconPass() : nullptr;
}

bool AppWorldView::OverlayTextHeight(int32_t& height)
{
    AppEntityOverlay* overlay = m_sources.overlay ? m_sources.overlay() : nullptr;
    return overlay != nullptr && overlay->TextHeight(height);
}

void AppWorldView::VisitCharacters(OverheadIconPass& pass)
{
    if (AppEntityOverlay* overlay = m_sources.overlay ? m_sources.overlay() : nullptr)
        overlay->VisitCharacters(pass);
}

bool AppWorldView::CameraYaw(float& yaw)
{
    WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    if (world == nullptr)
        return false;
    return world->QueryControllerValue(yaw);
}

SpriteRefPtr AppWorldView::LoadCompassSprite()
{
    const int32_t spriteId = m_sources.compassSpriteId ? m_sources.compassSpriteId() : -1;
    MapSpriteSource* files = m_sources.spriteFiles ? m_sources.spriteFiles() : nullptr;
    if (spriteId < 0 || files == nullptr)
        return {};
    PacketBuffer file;
    if (files->FetchGroup(spriteId, file) != MapSpriteSource::Status::Ready)
        return {};
    // The first frame alone, placed as decoded: the compass is centred on the frame's own size.
    DecodedImage first;
    if (!SpriteFile::DecodeFirstFrame(first, file) || first.Width() <= 0 || first.Height() <= 0)
        return {};
    return files->AddToAtlas(first);
}

OverlaySprite AppWorldView::DescribeSprite(const SpriteRefPtr& sprite)
{
    return DescribeAtlasSprite(sprite);
}

} // namespace hvn
