#pragma once

#include "ui/MinimapOverlay.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ComponentIndex;
class ConfigDefinitions;
class EntityHashTable;
class EntityTable;
class PlayerNameList;
class SpriteCache;
class TileEntityRegistry;
struct MarkerIconSet;
struct MinimapState;
struct SpriteFrame;

// The minimap overlay's view of the application: the item stacks, both character tables, the
// server's target markers and the destination flag, with the sprite groups of the client's
// default-interface ids. Each object is read through its hook at each call; a missing hook or a
// null answer is an object that is not there.
//
// Main thread only.
class AppMinimapOverlay final : public MinimapOverlaySource {
public:
    struct Sources {
        // The default-interface ids name the sprite groups.
        std::function<const ConfigDefinitions*()> definitions;
        // A map element by id; null while it is not loaded.
        std::function<SharedRef<MapElementDefinition>(int32_t)> element;
        std::function<SpriteCache*()> sprites;
        std::function<const TileEntityRegistry*()> stacks;
        std::function<const EntityHashTable*()> npcs;
        std::function<const EntityTable*()> players;
        // The local player's index in the player table; -1 without one.
        std::function<int32_t()> localIndex;
        std::function<const PlayerNameList*()> names;
        std::function<MinimapState*()> state;
        std::function<const MarkerIconSet*()> markers;
        std::function<uint32_t()> ticks;
        // The queued interface changes: clearing the flag holds back the server's world target
        // (record 14, 0) as marking it does.
        std::function<ComponentIndex*()> changes;
    };

    explicit AppMinimapOverlay(Sources sources);

    [[nodiscard]] MinimapOverlay& Overlay() { return m_overlay; }

    // A sprite frame of the interface atlas as the map view draws it; false while it is not placed.
    [[nodiscard]] static bool MapSpriteOf(const hvn::SpriteFrame& frame, MapSceneSprite& out);

    // MinimapOverlaySource.
    [[nodiscard]] bool SpriteFrame(int32_t group, int32_t index, MapSceneSprite& out) override;
    void TileEntities(int32_t level, std::vector<MinimapPoint>& out) override;
    void Npcs(std::vector<MinimapNpcDot>& out) override;
    void Players(std::vector<MinimapPlayerDot>& out) override;
    void TargetMarkers(std::vector<MinimapTargetMarker>& out) override;
    [[nodiscard]] SharedRef<MapElementDefinition> FindElement(int32_t elementId) override;
    [[nodiscard]] uint32_t Ticks() override { return m_sources.ticks ? m_sources.ticks() : 0; }
    [[nodiscard]] bool LocalPlayer(float& x, float& z) override;
    [[nodiscard]] bool Destination(int32_t& x, int32_t& z, int32_t& variant) override;
    void ClearDestination() override;
    void FlagAnchor(int32_t& x, int32_t& y) override;

private:
    Sources m_sources;
    MinimapOverlay m_overlay;
};

} // namespace hvn
