#pragma once

#include "ui/EntityOverlay.h"
#include "ui/HeadProjection.h"
#include "ui/OverlayPainter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace hvn {

// The marker icon an NPC carries once it has one: where it was placed this tick and its sprite.
struct NpcIconRecord {
    int32_t x = 0;
    int32_t y = 0;
    int32_t spriteId = -1;
    OverlaySprite sprite;
};

// An NPC type's transform list as the icon test reads it: the variable bit or variable that
// selects the entry (-1 none) and the NPC types it selects.
struct NpcTransforms {
    bool present = false;
    int32_t varbitId = -1;
    int32_t varId = -1;
    std::vector<int32_t> types;
};

// What the icon pass asks of the application: head icons, sprites, the pointer, the local
// player, NPC options and definitions.
//
// Main thread only.
class OverheadIconHost {
public:
    virtual ~OverheadIconHost() = default;
    // The character's head-icon slots for the map sprite set, bottom first; not-loaded entries
    // stand for slots without a sprite.
    virtual void HeadIcons(const OverlayCharacter& character, std::vector<OverlaySprite>& out) = 0;
    // The atlas sprite of an id; not loaded while it is not ready.
    [[nodiscard]] virtual OverlaySprite Sprite(int32_t spriteId) = 0;
    // The pointer on the canvas.
    virtual void MousePosition(int32_t& x, int32_t& y) = 0;
    // The local player's level; false without a current scene or a local player entity.
    [[nodiscard]] virtual bool LocalPlayerLevel(int32_t& level) = 0;
    // Locks the entity the NPC refers to and answers its level; false when it is gone.
    [[nodiscard]] virtual bool LockNpcEntity(const OverlayCharacter& npc, int32_t& level) = 0;
    // Adds the NPC's options to the mini menu.
    virtual void AddNpcOption(const OverlayCharacter& npc, int32_t flag, int32_t tick) = 0;
    // The definition registry has finished loading.
    [[nodiscard]] virtual bool DefinitionsReady() = 0;
    // The NPC type's transform list; false when the type has no definition.
    [[nodiscard]] virtual bool NpcDefinition(int32_t typeId, NpcTransforms& out) = 0;
    // Client variable values; false when the variable's definition is not available.
    [[nodiscard]] virtual bool VarbitValue(int32_t varbitId, int32_t& value) = 0;
    [[nodiscard]] virtual bool VarValue(int32_t varId, int32_t& value) = 0;
};

// Screen-space icons over characters: the stack of head icons above each player and NPC, and
// the NPCs' marker icons, which offer the NPC's options while the pointer is over them. The
// world view runs the player and NPC visitors once per drawn frame after setting the viewport;
// the interface tick runs Tick with the NPC icon visitor.
//
// Main thread only.
class OverheadIconPass {
public:
    // Cells of the marker grid: four icons a column.
    static constexpr int32_t kCellSize = 20;
    static constexpr int32_t kIconsPerColumn = 4;
    static constexpr int32_t kHitSize = 18;

    OverheadIconPass(OverheadIconHost& host, EntityOverlay& overlay);

    void SetViewport(const ViewRect& viewport) { m_viewport = viewport; }
    [[nodiscard]] const ViewRect& Viewport() const { return m_viewport; }

    [[nodiscard]] bool ProjectHead(const OverlayCharacter& character);
    // Draws the character's head icons stacked upward from the head y.
    void DrawHeadIcons(const OverlayCharacter& character, OverlayPainter& painter);
    [[nodiscard]] bool IsIconShown(int32_t npcTypeId);
    // The per-frame visitors: overhead text, bars, head icons, hit marks.
    void NpcVisit(OverlayCharacter& npc, uint32_t tick);
    void PlayerVisit(OverlayCharacter& player, uint32_t tick);
    // The per-tick marker of one NPC.
    void NpcIconVisit(OverlayCharacter& npc, int32_t tick);
    // One interface tick: the counts and records start empty, `visitNpcs` runs the NPC icon
    // visitor over every NPC, and records whose NPC let go of its icon are dropped.
    void Tick(int32_t tick, const std::function<void(const std::function<void(OverlayCharacter&)>&)>& visitNpcs);
    // The markers of tiles holding more than one icon: a 20 x 20 magenta cell under each unless
    // the NPC's flag is set, then its icon at 18 x 18.
    void DrawIconRecords(OverlayPainter& painter) const;

    // Tile key: level << 28 | tile x << 14 | tile z.
    [[nodiscard]] static int32_t TileKey(int32_t level, int32_t tileX, int32_t tileZ)
    {
        return int32_t(uint32_t(level) << 28 | uint32_t(tileX) << 14 | uint32_t(tileZ));
    }
    [[nodiscard]] int32_t TileCount(int32_t key) const
    {
        const auto it = m_tileCounts.find(key);
        return it == m_tileCounts.end() ? 0 : it->second;
    }

    struct IconEntry {
        std::weak_ptr<NpcIconRecord> block;
        NpcIconRecord* record = nullptr;
        int32_t tileKey = 0;
        uint8_t flag = 0;
    };
    [[nodiscard]] const std::vector<IconEntry>& IconRecords() const { return m_records; }

    // Stored callables over the character lists, each capturing the pass.
    std::function<void(OverlayCharacter&, uint32_t)> npcVisitor;
    std::function<void(OverlayCharacter&, int32_t)> npcIconVisitor;
    std::function<void(OverlayCharacter&, uint32_t)> playerVisitor;

    bool enabled = true;
    bool projected = false;
    int32_t headX = 0;
    int32_t headY = 0;

private:
    void Visit(OverlayCharacter& character, uint32_t tick);

    OverheadIconHost& m_host;
    EntityOverlay& m_overlay;
    ViewRect m_viewport;
    std::unordered_map<int32_t, int32_t> m_tileCounts;
    std::vector<IconEntry> m_records;
    std::vector<OverlaySprite> m_iconScratch;
};

} // namespace hvn
