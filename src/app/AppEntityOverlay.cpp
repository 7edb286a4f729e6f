#include "app/AppEntityOverlay.h"

#include "handlers/EntityTables.h"
#include "renderer/canvas/Canvas2D.h"
#include "scene/Character.h"
#include "scene/SceneNode.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/TextPainter.h"
#include "world/WorldState.h"


namespace hvn {

AppEntityOverlay::AppEntityOverlay(Sources sources)
    : m_sources(std::move(sources))
    , m_overlay(*this)
    , m_pass(*this, m_overlay)
{
}

bool AppEntityOverlay::TextHeight(int32_t& height)
{
    OverlayFont font;
    if (!GetFont(kOverheadFont, font))
        return false;
    height = font.top + font.bottom;
    return true;
}

void AppEntityOverlay::Describe(const Character& character, OverlayCharacter& out) const
{
    out.entity = &character;
    SceneNode* node = character.Node();
    out.position = node != nullptr ? node->GetWorldPosition() : Vector3f {};
    out.height = character.GetHeight();
    out.headHeight = out.height;
    out.camera = m_cameraSet ? &m_camera : nullptr;
    out.overheadText = character.overheadText;
    out.hidden = character.IsHidden();
    out.status = character.marks.get();
    const TileCoordinates tile = character.GetTileCoordinates(true);
    out.level = tile.level;
    out.tileX = tile.x;
    out.tileZ = tile.z;
}

void AppEntityOverlay::VisitCharacters(OverheadIconPass& pass)
{
    const WorldState* world = m_sources.world ? m_sources.world() : nullptr;
    m_cameraSet = world != nullptr && world->lastViewSet;
    // Without a frame's view no head can be placed: without a camera the projection answers the
    // view's corner for every character.
    if (!m_cameraSet)
        return;
    m_camera.viewProjection = world->lastView.viewProjection;
    m_camera.view = world->lastView.view;
    const uint32_t tick = m_sources.tick ? m_sources.tick() : 0;
    OverlayCharacter described;
    auto visit = [&](bool npc) {
        return [&, npc](const CharacterRef& character) {
            described = {};
            Describe(*character, described);
            if (npc)
                pass.NpcVisit(described, tick);
            else
                pass.PlayerVisit(described, tick);
        };
    };
    if (const EntityTable* players = m_sources.players ? m_sources.players() : nullptr)
        players->ForEachActive(visit(false));
    if (const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr)
        npcs->ForEachActive(visit(true));
}

bool AppEntityOverlay::GetFont(int32_t fontId, OverlayFont& out)
{
    Font* font = m_sources.font ? m_sources.font(fontId) : nullptr;
    if (font == nullptr)
        return false;
    const FontFace& face = font->Face();
    out.id = fontId;
    out.top = face.topExtent;
    out.bottom = face.bottomExtent;
    out.lineHeight = face.lineHeight;
    return true;
}

int32_t AppEntityOverlay::MeasureMarkupText(const OverlayFont& font, const String& text)
{
    Font* found = m_sources.font ? m_sources.font(font.id) : nullptr;
    if (found == nullptr)
        return 0;
    return Font::MeasureMarkupText(text.CStr(), text.Length(), found->Face());
}

void AppEntityOverlay::DrawOverheadText(const OverlayCharacter&, const String& text, int32_t x, int32_t top,
                                        int32_t, const OverlayFont& font, uint32_t)
{
    // Centred on the head; the placement's top is where the line starts.
    DrawLine(font, text, x, top, kTextColour, kCentred);
}

void AppEntityOverlay::DrawText(const OverlayFont& font, const String& text, int32_t x, int32_t y, uint32_t colour)
{
    DrawLine(font, text, x, y, colour, kLeft);
}

void AppEntityOverlay::DrawLine(const OverlayFont& font, const String& text, int32_t x, int32_t top, uint32_t colour,
                                int32_t alignment)
{
    Font* found = m_sources.font ? m_sources.font(font.id) : nullptr;
    Canvas2D* canvas = m_sources.canvas ? m_sources.canvas() : nullptr;
    if (found == nullptr || canvas == nullptr || text.IsEmpty())
        return;
    CanvasTextTarget target(*canvas);
    TextPainter painter(&target);
    const uint32_t shadow = kShadowColour;
    painter.DrawText(text.CStr(), text.Length(), x, top, *found, alignment, colour, &shadow, false);
}

OverlaySprite AppEntityOverlay::Sprite(int32_t)
{
    return {};
}

void AppEntityOverlay::RequestSprites(const std::array<int32_t, 6>&) {}

const HitMarkDefinition* AppEntityOverlay::GetHitMarkDefinition(int32_t)
{
    return nullptr;
}

void AppEntityOverlay::HeadIcons(const OverlayCharacter&, std::vector<OverlaySprite>& out)
{
    out.clear();
}

void AppEntityOverlay::MousePosition(int32_t& x, int32_t& y)
{
    x = -1;
    y = -1;
}

bool AppEntityOverlay::LocalPlayerLevel(int32_t&)
{
    return false;
}

bool AppEntityOverlay::LockNpcEntity(const OverlayCharacter&, int32_t&)
{
    return false;
}

void AppEntityOverlay::AddNpcOption(const OverlayCharacter&, int32_t, int32_t) {}

bool AppEntityOverlay::NpcDefinition(int32_t, NpcTransforms&)
{
    return false;
}

bool AppEntityOverlay::VarbitValue(int32_t, int32_t&)
{
    return false;
}

bool AppEntityOverlay::VarValue(int32_t, int32_t&)
{
    return false;
}

} // namespace hvn
