/*
 * Feeds the overhead icon pass with characters and draws the text it asks for. VisitCharacters
 * takes the camera of the last frame's view, then for each active player and NPC refreshes the
 * icon sprites, fills a description and hands it to the pass, which works through this object as
 * its host. The sources are functions asked at each use; both the function and its result may be
 * null. The camera is shared state that must be set before characters are described.
 */
#include "app/AppEntityOverlay.h"

#include "handlers/EntityTables.h"
#include "renderer/canvas/Canvas2D.h"
#include "scene/Character.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "world/WorldState.h"


namespace hvn {

namespace {

// The sprite cache as an NPC's icon source: sprites are kept under their ids once loaded, so the
// frames stay placed from frame to frame.
class EntityOverlayIconSprites final : public IconSpriteSource {
public:
    explicit EntityOverlayIconSprites(SpriteCache& cache) : m_cache(cache) {}
    // The member holds a reference to the sprite, so the returned pointer stays good until the
    // next call replaces it. Null means that the cache gave no sprite.
    const SharedSprite* Sprite(int32_t spriteId) override
    {
        m_last = m_cache.Load(spriteId, true);
        return m_last.Get();
    }

private:
    SpriteCache& m_cache;
    SharedPtr<SharedSprite> m_last;
};

} // namespace

// Copies the size and texture coordinates of a placed sprite. A missing or unplaced sprite, or a
// slot number outside the page's list, gives the default description with loaded not set. The
// negative test must come before the cast to size_t, which would turn -1 into a huge index.
OverlaySprite DescribeAtlasSprite(const SpriteRefPtr& sprite)
{
    OverlaySprite out;
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size())
        return out;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    out.loaded = true;
    out.ref = sprite.Get();
    out.texture = sprite->page->texture.Get();
    out.width = slot.rect.width;
    out.height = slot.rect.height;
    out.s1 = slot.uvLeft;
    out.t1 = slot.uvTop;
    // The slot stores a start and an extent while the overlay wants both edges: a left of 0.25 and
    // a width of 0.125 give 0.375.
    out.s2 = slot.uvLeft + slot.uvWidth;
    out.t2 = slot.uvTop + slot.uvHeight;
    return out;
}

// The overlay and the pass are given this object before its constructor has finished.
AppEntityOverlay::AppEntityOverlay(Sources sources)
    : m_sources(std::move(sources))
    , m_overlay(*this)
    , m_pass(*this, m_overlay)
{
}

// The height is the sum of the font's two extents, not its line height: a top of 12 and a bottom
// of 4 give 16. Without the font the caller's value is left alone.
bool AppEntityOverlay::TextHeight(int32_t& height)
{
    OverlayFont font;
    if (!GetFont(kOverheadFont, font))
        return false;
    height = font.top + font.bottom;
    return true;
}

// The description borrows from the character and from this object's camera, so it is meant for the
// current visit and not for keeping. A character without a scene node is placed at the origin.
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

// The camera flag is set anew on each pass, so a view that has gone away stops the drawing at
// once. Players are visited before NPCs.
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
    // The tick is read once, so all characters of a pass are judged at the same time.
    const uint32_t tick = m_sources.tick ? m_sources.tick() : 0;
    if (const EntityTable* players = m_sources.players ? m_sources.players() : nullptr)
        players->ForEachActive([&](const CharacterRef& character) { VisitCharacter(*character, false, pass, tick); });
    if (const EntityHashTable* npcs = m_sources.npcs ? m_sources.npcs() : nullptr)
        npcs->ForEachActive([&](const CharacterRef& character) { VisitCharacter(*character, true, pass, tick); });
}

void AppEntityOverlay::VisitCharacter(Character& character, bool npc, OverheadIconPass& pass, uint32_t tick)
{
    if (!m_cameraSet)
        return;
    OverlayCharacter described;
    // The refresh comes before the visit because HeadIcons reads the slots that it fills.
    RefreshIcons(character);
    Describe(character, described);
    if (npc)
        pass.NpcVisit(described, tick);
    else
        pass.PlayerVisit(described, tick);
}

// Copies the metrics and keeps the id, by which the measuring and drawing calls find the real font
// again. On false the output is not written.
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

// The font is looked up again by its id, and one that is no longer available measures 0.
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

// Both kinds of text end here and differ only in alignment and colour. A missing font or canvas,
// or an empty text, draws nothing.
void AppEntityOverlay::DrawLine(const OverlayFont& font, const String& text, int32_t x, int32_t top, uint32_t colour,
                                int32_t alignment)
{
    Font* found = m_sources.font ? m_sources.font(font.id) : nullptr;
    Canvas2D* canvas = m_sources.canvas ? m_sources.canvas() : nullptr;
    if (found == nullptr || canvas == nullptr || text.IsEmpty())
        return;
    CanvasTextTarget target(*canvas);
    TextPainter painter(&target);
    // The painter takes the shadow colour by pointer, so the constant is copied to a local whose
    // address can be passed.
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

// Without a sprite cache the slots keep what they held before. NPCs and players fill their slots
// through different methods, hence the casts; a character of neither type is left as it is.
void AppEntityOverlay::RefreshIcons(Character& character)
{
    SpriteCache* cache = m_sources.sprites ? m_sources.sprites() : nullptr;
    if (cache == nullptr)
        return;
    EntityOverlayIconSprites source(*cache);
    if (auto* npc = dynamic_cast<NonPlayerCharacter*>(&character))
        npc->UpdateIconSprites(source);
    else if (auto* player = dynamic_cast<PlayerCharacter*>(&character))
        player->ResolveIcons(source);
}

// The list is emptied first, so a character of another type yields no icons and not those of the
// previous one. An unplaced sprite adds an entry with loaded not set, so the icons after it keep
// their positions.
void AppEntityOverlay::HeadIcons(const OverlayCharacter& character, std::vector<OverlaySprite>& out)
{
    out.clear();
    // This reverses the conversion made in Describe, so the entity pointer must come from there;
    // the cast itself checks nothing.
    const auto* drawn = static_cast<const Character*>(character.entity);
    const std::vector<SpriteFrame>* slots = nullptr;
    if (const auto* npc = dynamic_cast<const NonPlayerCharacter*>(drawn))
        slots = &npc->IconSlots();
    else if (const auto* player = dynamic_cast<const PlayerCharacter*>(drawn))
        slots = &player->IconSlots();
    if (slots == nullptr)
        return;
    // A slot without a frame is no icon; a frame whose entry has no placement yet keeps its gap.
    for (const SpriteFrame& slot : *slots)
        if (slot.entry)
            out.push_back(DescribeAtlasSprite(slot.entry));
}

void AppEntityOverlay::MousePosition(int32_t& x, int32_t& y)
{
    x = -1;
    y = -1;
}

// False comes with the output untouched, so the caller must not read it.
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
