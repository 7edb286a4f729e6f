/*
 * Places icons over characters on screen in two separate flows. Per frame, the player and NPC
 * visitors lead into Visit, which has the shared overlay draw text and bars, stacks the head icons
 * above them and then asks for the hit marks; the top of that column passes from overlay to pass
 * and back through the projected flag and the x and y fields. Per tick, Tick rebuilds the marker
 * list by running NpcIconVisit over the NPCs, and DrawIconRecords reads that list together with
 * the tile counts. Both flows write headX, headY and projected, so these describe only the
 * character handled last.
 */
#include "ui/OverheadIconPass.h"

namespace hvn {

namespace {

// Buckets the tile counts start with: enough for the NPCs of a busy scene without rehashing.
constexpr size_t kTileCountBuckets = 101;

} // namespace

OverheadIconPass::OverheadIconPass(OverheadIconHost& host, EntityOverlay& overlay)
    : m_host(host)
    , m_overlay(overlay)
{
    m_tileCounts.reserve(kTileCountBuckets);
    // The callables keep this pass's address, so the pass must outlive them and stay where it is.
    npcVisitor = [this](OverlayCharacter& npc, uint32_t tick) { NpcVisit(npc, tick); };
    npcIconVisitor = [this](OverlayCharacter& npc, int32_t tick) { NpcIconVisit(npc, tick); };
    playerVisitor = [this](OverlayCharacter& player, uint32_t tick) { PlayerVisit(player, tick); };
}

bool OverheadIconPass::ProjectHead(const OverlayCharacter& character)
{
    Vector3f head = character.position;
    head.y += float(character.headHeight);
    float nx = 0.0f;
    float ny = 0.0f;
    if (!ProjectNormalised(character.camera, head, nx, ny))
        return false;
    projected = true;
    // Maps -1..1 onto the viewport: with x 10 and width 800, nx 0 gives (0 + 1) * 800 / 2 + 10 =
    // 410. A failed projection returns before this and leaves the earlier position and flag
    // untouched.
    headX = int32_t((nx + 1.0f) * float(m_viewport.width) / 2.0f + float(m_viewport.x));
    headY = int32_t((ny + 1.0f) * float(m_viewport.height) / 2.0f + float(m_viewport.y));
    return true;
}

void OverheadIconPass::DrawHeadIcons(const OverlayCharacter& character, OverlayPainter& painter)
{
    m_iconScratch.clear();
    m_host.HeadIcons(character, m_iconScratch);
    for (const OverlaySprite& sprite : m_iconScratch) {
        int32_t bottom = 0;
        // The first icon may have to project the head; that sets projected, so later icons
        // continue from headY. A carried-over y below 1 ends the stack.
        if (projected) {
            bottom = headY;
            if (bottom < 1)
                return;
        } else {
            if (!ProjectHead(character))
                return;
            bottom = headY;
        }
        // headY moves up by the icon and a gap of 2: a sprite 20 high with its bottom at 100
        // covers 80 to 100, and the next one ends at 78. A slot without a sprite takes only the
        // gap.
        if (sprite.loaded) {
            const int32_t left = headX - sprite.width / 2;
            painter.DrawTexturedRect(left, bottom - sprite.height, left + sprite.width, bottom, 0xffffffffu, sprite);
            headY = bottom - (sprite.height + 2);
        } else {
            headY = bottom - 2;
        }
    }
}

bool OverheadIconPass::IsIconShown(int32_t npcTypeId)
{
    if (!m_host.DefinitionsReady())
        return false;
    NpcTransforms transforms;
    if (!m_host.NpcDefinition(npcTypeId, transforms))
        return false;
    if (!transforms.present)
        return true;
    if (transforms.types.empty())
        return false;
    int32_t selector = -1;
    bool selected = false;
    if (transforms.varbitId != -1)
        selected = m_host.VarbitValue(transforms.varbitId, selector);
    else if (transforms.varId != -1)
        selected = m_host.VarValue(transforms.varId, selector);
    // The last entry is the fallback: with types {5, 7, 9}, selectors 0 and 1 give 5 and 7, while
    // 2, -1 or an unreadable variable give 9. The signed count keeps the comparison valid for
    // negative selectors and for the subtraction.
    const auto count = int64_t(transforms.types.size());
    const int32_t type = selected && selector >= 0 && selector < count - 1 ? transforms.types[size_t(selector)]
                                                                            : transforms.types.back();
    if (type == -1)
        return false;
    NpcTransforms unused;
    return m_host.NpcDefinition(type, unused);
}

void OverheadIconPass::Visit(OverlayCharacter& character, uint32_t tick)
{
    if (!m_overlay.active || character.stateCode == -1)
        return;
    m_overlay.projected = false;
    const bool textDrawn = m_overlay.DrawOverheadText(character, tick);
    // Text comes first, and bars are not tried once it fails. Either failure clears active, so
    // later visits return at once until it is set again.
    if (!textDrawn || !m_overlay.DrawBars(character, tick)) {
        m_overlay.active = false;
        return;
    }
    OverlayPainter* painter = m_overlay.Painter();
    // Skipping the icons still leaves the hit marks to be drawn below.
    if (character.flag == 0 && !character.hidden && painter != nullptr) {
        // The icons continue the overlay's column above the text and the bars.
        projected = m_overlay.projected;
        headX = m_overlay.x;
        headY = m_overlay.penY;
        DrawHeadIcons(character, *painter);
        m_overlay.projected = projected;
        m_overlay.x = headX;
        m_overlay.penY = headY;
    }
    m_overlay.DrawHitMarks(character, tick);
}

void OverheadIconPass::NpcVisit(OverlayCharacter& npc, uint32_t tick)
{
    if (!npc.hasDefinition)
        return;
    Visit(npc, tick);
}

void OverheadIconPass::PlayerVisit(OverlayCharacter& player, uint32_t tick)
{
    Visit(player, tick);
}

void OverheadIconPass::NpcIconVisit(OverlayCharacter& npc, int32_t tick)
{
    // ProjectHead sets the flag but does not clear it on failure, so it has to be cleared for each
    // NPC.
    projected = false;
    if (!ProjectHead(npc) || npc.iconRecord == nullptr)
        return;
    // Refers to the NPC's own slot: a record assigned here belongs to the NPC, while the pass's
    // list holds it weakly.
    std::shared_ptr<NpcIconRecord>& block = *npc.iconRecord;
    if (!block) {
        if (!npc.hasDefinition)
            return;
        const int32_t id = npc.iconSpriteId != -1 ? npc.iconSpriteId : npc.secondIconSpriteId;
        if (id == -1)
            return;
        block = std::make_shared<NpcIconRecord>();
        block->spriteId = id;
    }
    // The record stays when its sprite is not ready, so the next visit asks again. Until then the
    // NPC takes no cell and does not count for its tile.
    if (!block->sprite.loaded) {
        block->sprite = m_host.Sprite(block->spriteId);
        if (!block->sprite.loaded)
            return;
    }

    const int32_t key = TileKey(npc.level, npc.tileX, npc.tileZ);
    // n is the number of icons already placed on this tile. Cells fill downward, then to the
    // right: n = 5 gives column 1 and row 1, so 20 right of and 20 below the head position.
    const int32_t n = m_tileCounts[key]++;
    block->x = headX + (n / kIconsPerColumn) * kCellSize;
    block->y = headY + (n % kIconsPerColumn) * kCellSize;
    m_records.push_back({ block, block.get(), key, npc.flag });

    int32_t mouseX = 0;
    int32_t mouseY = 0;
    m_host.MousePosition(mouseX, mouseY);
    if (mouseX < block->x || mouseX > block->x + kHitSize || mouseY < block->y || mouseY > block->y + kHitSize)
        return;
    int32_t playerLevel = 0;
    int32_t npcLevel = 0;
    // The level is compared last because both values are filled in by the calls before it.
    if (m_host.LocalPlayerLevel(playerLevel) && m_host.LockNpcEntity(npc, npcLevel) && npcLevel == playerLevel)
        m_host.AddNpcOption(npc, 1, tick);
}

void OverheadIconPass::Tick(int32_t tick, const std::function<void(const std::function<void(OverlayCharacter&)>&)>& visitNpcs)
{
    // Counts left from the previous tick would push this tick's icons into later cells.
    m_tileCounts.clear();
    // Every tick places the markers anew; keeping last tick's entries would grow the list without end.
    m_records.clear();
    if (visitNpcs)
        visitNpcs([this, tick](OverlayCharacter& npc) { npcIconVisitor(npc, tick); });
    std::erase_if(m_records, [](const IconEntry& e) { return e.block.expired(); });
}

void OverheadIconPass::DrawIconRecords(OverlayPainter& painter) const
{
    for (const IconEntry& entry : m_records) {
        // Locking keeps the record alive while it is drawn and skips an icon released since the
        // tick.
        const std::shared_ptr<NpcIconRecord> block = entry.block.lock();
        if (!block || TileCount(entry.tileKey) < 2)
            continue;
        if (entry.flag == 0)
            painter.FillRectAlpha(block->x - 1, block->y - 1, kCellSize, kCellSize, 0xffff00ffu);
        if (block->sprite.loaded)
            painter.DrawSprite(block->x, block->y, kHitSize, kHitSize, 0xffffffffu, block->sprite);
    }
}

} // namespace hvn
