#pragma once

#include "core/SharedPtr.h"
#include "renderer/map/MapView.h"

#include <cstdint>
#include <vector>

namespace hvn {

class MapElementDefinition;

// A world point of a marker.
struct MinimapPoint {
    float x = 0.0f;
    float z = 0.0f;
};

// A non-player character as the minimap overlay reads it.
struct MinimapNpcDot {
    // False: the active list names an index the table has no character for; the overlay draws
    // no character from there on.
    bool present = true;
    bool hasDefinition = false;
    // The definition's minimap flag and its second visibility flag.
    bool onMinimap = false;
    bool visible = false;
    int32_t level = 0;
    float x = 0.0f;
    float z = 0.0f;
    // The map element drawn for the character; -1: the plain dot.
    int32_t elementId = -1;
};

// A player with a character as the minimap overlay reads it.
struct MinimapPlayerDot {
    bool hidden = false;
    int32_t level = 0;
    float x = 0.0f;
    float z = 0.0f;
    bool local = false;
    // The character's extra record exists with its highlight byte set.
    bool highlighted = false;
    int32_t category = 0;
    // 0: no team.
    int32_t team = 0;
    bool firstFlag = false;
    bool secondFlag = false;
    // The display name is one of the player name list's.
    bool listed = false;
};

// One of the eight server target markers.
struct MinimapTargetMarker {
    // 1: a non-player character, 10: a player, anything else a point.
    int32_t type = 0;
    int32_t targetIndex = -1;
    // The character named by the target index still exists (types 1 and 10).
    bool targetPresent = true;
    float x = 0.0f;
    float z = 0.0f;
    int32_t sprite = 0;
};

// What the minimap overlay reads of the application each frame. Main thread only.
class MinimapOverlaySource {
public:
    // The sprite groups of the sprite cache's handles the overlay draws from.
    static constexpr int32_t kFlagGroup = 4;
    static constexpr int32_t kDotGroup = 5;
    static constexpr int32_t kTargetDotGroup = 9;
    static constexpr int32_t kTargetArrowGroup = 10;

    virtual ~MinimapOverlaySource() = default;
    // Frame `index` of a group; false while the group is not loaded or has no such frame.
    [[nodiscard]] virtual bool SpriteFrame(int32_t group, int32_t index, MapSceneSprite& out) = 0;
    // The world points of the tile entities (item stacks) on a level.
    virtual void TileEntities(int32_t level, std::vector<MinimapPoint>& out) = 0;
    // The non-player characters of the table's active list, in list order.
    virtual void Npcs(std::vector<MinimapNpcDot>& out) = 0;
    // The players of the table's first active list whose slot holds a character, in list order.
    virtual void Players(std::vector<MinimapPlayerDot>& out) = 0;
    // The target markers that are set, in slot order.
    virtual void TargetMarkers(std::vector<MinimapTargetMarker>& out) = 0;
    // The map element of an id; null while the definitions are not ready or it is not loaded.
    [[nodiscard]] virtual SharedRef<MapElementDefinition> FindElement(int32_t elementId) = 0;
    // One count per 20 ms tick.
    [[nodiscard]] virtual uint32_t Ticks() = 0;
    // The local player's world position; false without a character.
    [[nodiscard]] virtual bool LocalPlayer(float& x, float& z) = 0;
    // The destination flag; false when there is none. `variant` 0 or 1 chooses its sprite.
    [[nodiscard]] virtual bool Destination(int32_t& x, int32_t& z, int32_t& variant) = 0;
    // The player reached the flag: it goes.
    virtual void ClearDestination() = 0;
    // Where the flag sprite's point is, in pixels from its top-left.
    virtual void FlagAnchor(int32_t& x, int32_t& y) = 0;
};

// The markers drawn over the minimap's map: dots for item stacks, non-player characters and
// players (the local player a white square in the middle), the server's target markers (a dot
// on the map, an arrow at its edge otherwise, blinking) and the destination flag, which goes
// once the local player stands within a tile of it.
//
// Main thread only.
class MinimapOverlay final : public MapView::Overlay {
public:
    // The drawing order of player markers, ascending; the local player's is drawn as a square.
    struct PlayerMarker {
        int32_t sprite = 2;
        int32_t priority = 0;
        friend bool operator==(const PlayerMarker&, const PlayerMarker&) = default;
    };
    static constexpr int32_t kLocalPriority = 8;
    // The flag goes when the player is at most this many units from it on both axes.
    static constexpr int32_t kArrivalDistance = 511;

    explicit MinimapOverlay(MinimapOverlaySource& source) : m_source(source) {}

    void DrawMarkers(MapView& view, const MapViewState& at) override;

    // The category of a player: the first row of the table that applies. `localTeam` is the
    // local player's team (0: none); only players of that team are marked as its members.
    [[nodiscard]] static PlayerMarker MarkerOf(const MinimapPlayerDot& player, int32_t localTeam);
    // Whether a target at (x, z) lies on the shown map: its offset from (centreX, centreZ) turned
    // by the map angle within the component's half extents at `scale` (the smoothed zoom).
    [[nodiscard]] static bool TargetOnMap(float x, float z, float centreX, float centreZ, float mapAngle,
                                          int32_t width, int32_t height, float scale);
    // Target markers show 11 ticks of every 20.
    [[nodiscard]] static bool TargetsShown(uint32_t ticks) { return ticks % 20 <= 10; }
    // The local player's square in "mc": top-left corner on both axes and side.
    struct Square {
        int32_t corner = 0;
        int32_t side = 0;
        friend bool operator==(const Square&, const Square&) = default;
    };
    [[nodiscard]] static Square LocalSquare(int32_t composeSize, float zoom);

    // The map view and centre of the last draw; null before the first.
    [[nodiscard]] MapView* LastView() const { return m_view; }
    [[nodiscard]] const MapViewState& LastCentre() const { return m_centre; }

private:
    struct Marker {
        int32_t sprite = 0;
        int32_t priority = 0;
        float x = 0.0f;
        float z = 0.0f;
    };
    void DrawDot(MapView& view, int32_t group, int32_t sprite, float x, float z);
    void DrawCharacters(MapView& view);
    void DrawTargets(MapView& view);
    void DrawDestination(MapView& view);

    MinimapOverlaySource& m_source;
    MapView* m_view = nullptr;
    MapViewState m_centre;
    // Kept between frames for their storage.
    std::vector<MinimapPoint> m_points;
    std::vector<MinimapNpcDot> m_npcs;
    std::vector<MinimapPlayerDot> m_players;
    std::vector<MinimapTargetMarker> m_targets;
    std::vector<Marker> m_markers;
};

} // namespace hvn
