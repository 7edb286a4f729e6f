/*
 * Draws the markers over the map in a fixed order, so that later ones cover earlier ones: tile
 * entities, non-player characters, players, target markers, then the destination flag. DrawMarkers
 * first stores the frame's view and centre, because the passes after it take the level and the
 * arrow heading from them. Each pass clears its list and refills it from the source, and a sprite
 * frame the source can't supply is skipped for that frame.
 */
#include "ui/MinimapOverlay.h"

#include "definitions/MapElementDefinition.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr uint32_t kOpaqueWhite = 0xffffffffu;
constexpr int32_t kNpcTargetType = 1;
constexpr int32_t kPlayerTargetType = 10;

// Half away from zero.
int32_t RoundAway(double value)
{
    // Only NaN differs from itself; it has to be caught here because the clamp would let it
    // through to the integer cast.
    if (!(value == value))
        return 0;
    // 2.5 gives 3 and -2.5 gives -3. The clamp keeps huge or infinite values inside the range the
    // cast can hold.
    const double rounded = value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
    return int32_t(std::clamp(rounded, -1.0e9, 1.0e9));
}

} // namespace

// The order of the tests picks the marker, while the priority only sets the drawing order, and the
// two differ. A player with category 2 and firstFlag set gets sprite 6 at priority 3, never the
// flag's priority 7.
MinimapOverlay::PlayerMarker MinimapOverlay::MarkerOf(const MinimapPlayerDot& player, int32_t localTeam)
{
    if (player.local)
        return {2, kLocalPriority};
    if (player.highlighted)
        return {1, 1};
    if (player.category == 1)
        return {8, 4};
    if (player.category == 2)
        return {6, 3};
    // Without the test for zero, a local player with no team would mark all other teamless players
    // as members.
    if (player.team != 0 && player.team == localTeam)
        return {4, 2};
    if (player.firstFlag)
        return {3, 7};
    if (player.secondFlag)
        return {7, 5};
    if (player.listed)
        return {5, 6};
    return {2, 0};
}

// Turning the offset by the map angle lines it up with the component's sides, so a plain box test
// is enough. A width of 200 at scale 2 reaches 200 * 32 / 2 = 3200 units to either side, and a
// target exactly on the edge counts as on the map.
bool MinimapOverlay::TargetOnMap(float x, float z, float centreX, float centreZ, float mapAngle, int32_t width,
                                 int32_t height, float scale)
{
    const double u = double(x) - double(centreX);
    const double v = double(z) - double(centreZ);
    const double s = std::sin(double(mapAngle));
    const double c = std::cos(double(mapAngle));
    const double p = u * c - v * s;
    const double q = u * s + v * c;
    // A zero scale would put every target on an endless map.
    const double k = scale > 0.0f ? double(scale) : 1.0;
    return std::fabs(p) <= double(width) * 32.0 / k && std::fabs(q) <= double(height) * 32.0 / k;
}

// The square grows by a third of its base size per zoom step. With a compose size of 512, zoom 1
// gives side 4 at corner 254, and zoom 4 gives side 8 at corner 252.
MinimapOverlay::Square MinimapOverlay::LocalSquare(int32_t composeSize, float zoom)
{
    const double t = (double(zoom) - 1.0) * double(0.33333334f) + 1.0;
    Square square;
    square.side = RoundAway(4.0 * t);
    square.corner = RoundAway(double(composeSize) / 2.0 - 2.0 * t);
    return square;
}

void MinimapOverlay::DrawDot(MapView& view, int32_t group, int32_t sprite, float x, float z)
{
    MapSceneSprite frame;
    if (m_source.SpriteFrame(group, sprite, frame))
        view.DrawIcon(frame, x, z);
}

void MinimapOverlay::DrawMarkers(MapView& view, const MapViewState& at)
{
    m_view = &view;
    m_centre = at;

    m_points.clear();
    m_source.TileEntities(at.level, m_points);
    for (const MinimapPoint& point : m_points)
        DrawDot(view, MinimapOverlaySource::kDotGroup, 0, point.x, point.z);

    DrawCharacters(view);
    DrawTargets(view);
    DrawDestination(view);
}

void MinimapOverlay::DrawCharacters(MapView& view)
{
    m_npcs.clear();
    m_source.Npcs(m_npcs);
    for (const MinimapNpcDot& npc : m_npcs) {
        // An index without a character ends the pass: the characters listed after it are not
        // drawn this frame.
        if (!npc.present)
            break;
        if (!npc.hasDefinition || !npc.onMinimap || !npc.visible || npc.level != m_centre.level)
            continue;
        if (npc.elementId == -1) {
            DrawDot(view, MinimapOverlaySource::kDotGroup, 1, npc.x, npc.z);
            continue;
        }
        // An element that can't be found draws nothing this frame; there is no fallback to the
        // plain dot.
        const SharedRef<MapElementDefinition> element = m_source.FindElement(npc.elementId);
        if (element && element->firstSpriteId != -1)
            view.DrawElement(element, int32_t(std::trunc(npc.x)), int32_t(std::trunc(npc.z)), nullptr);
    }

    m_players.clear();
    m_source.Players(m_players);
    m_markers.clear();
    int32_t localTeam = 0;
    // Needs its own pass, since the local player may come after teammates in the list and their
    // markers depend on its team.
    for (const MinimapPlayerDot& player : m_players) {
        if (player.local)
            localTeam = player.team;
    }
    for (const MinimapPlayerDot& player : m_players) {
        if (player.hidden || player.level != m_centre.level)
            continue;
        const PlayerMarker marker = MarkerOf(player, localTeam);
        m_markers.push_back(Marker {marker.sprite, marker.priority, player.x, player.z});
    }
    if (m_markers.empty())
        return;
    // Ascending order puts the local player's square on top. A stable sort keeps list order among
    // equal priorities, so overlapping dots don't trade places from frame to frame.
    std::stable_sort(m_markers.begin(), m_markers.end(),
                     [](const Marker& a, const Marker& b) { return a.priority < b.priority; });
    for (const Marker& marker : m_markers) {
        if (marker.priority == kLocalPriority) {
            // Placed at the middle of the composed picture, not at the marker's world position.
            const Square square = LocalSquare(view.ComposeSize(), view.zoomTarget);
            view.FillRect(square.corner, square.corner, square.side, square.side, kOpaqueWhite);
        } else {
            DrawDot(view, MinimapOverlaySource::kDotGroup, marker.sprite, marker.x, marker.z);
        }
    }
}

void MinimapOverlay::DrawTargets(MapView& view)
{
    // At 20 ms a tick, the markers show for 220 ms and are gone for 180 ms.
    if (!TargetsShown(m_source.Ticks()))
        return;
    m_targets.clear();
    m_source.TargetMarkers(m_targets);
    for (const MinimapTargetMarker& target : m_targets) {
        // A character marker whose character is gone is skipped, but one with index -1 is still
        // drawn at its stored point.
        if ((target.type == kNpcTargetType || target.type == kPlayerTargetType) && target.targetIndex != -1
            && !target.targetPresent)
            continue;
        // With x as the first argument, the heading is 0 towards positive z and a quarter turn
        // towards positive x.
        const float heading = std::atan2(target.x - m_centre.x, target.z - m_centre.z);
        MapSceneSprite frame;
        if (TargetOnMap(target.x, target.z, view.position.x, view.position.z, view.angle, view.ComponentWidth(),
                        view.ComponentHeight(), view.zoomCurrent)) {
            if (m_source.SpriteFrame(MinimapOverlaySource::kTargetDotGroup, target.sprite, frame))
                view.DrawIcon(frame, target.x, target.z);
        } else if (m_source.SpriteFrame(MinimapOverlaySource::kTargetArrowGroup, target.sprite, frame)) {
            view.DrawEdgeArrow(frame, frame.width, frame.height, target.x, target.z, heading);
        }
    }
}

void MinimapOverlay::DrawDestination(MapView& view)
{
    int32_t flagX = -1;
    int32_t flagZ = -1;
    int32_t variant = 0;
    if (!m_source.Destination(flagX, flagZ, variant) || flagX == -1)
        return;
    float playerX = 0.0f;
    float playerZ = 0.0f;
    // Without a local player the arrival test is skipped and the flag is still drawn.
    if (m_source.LocalPlayer(playerX, playerZ)
        && std::fabs(double(playerX) - double(flagX)) <= double(kArrivalDistance)
        && std::fabs(double(playerZ) - double(flagZ)) <= double(kArrivalDistance)) {
        m_source.ClearDestination();
        // Arrived: the flag is gone unless the clearing put another one up.
        if (!m_source.Destination(flagX, flagZ, variant) || flagX == -1)
            return;
    }
    MapSceneSprite frame;
    if (!m_source.SpriteFrame(MinimapOverlaySource::kFlagGroup, variant == 1 ? 1 : 0, frame))
        return;
    int32_t anchorX = 0;
    int32_t anchorY = 0;
    m_source.FlagAnchor(anchorX, anchorY);
    view.DrawAnchoredIcon(frame, flagX, flagZ, anchorX, anchorY);
}

} // namespace hvn
