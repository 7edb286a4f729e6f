#pragma once

#include "ui/Containers.h"

#include <cstdint>

namespace hvn {

class WorldMapLink;
class WorldMapState;

// Where the overview draws the whole area inside its component: letterboxed, centred across
// the spare side.
struct WorldMapOverviewFit {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const WorldMapOverviewFit&, const WorldMapOverviewFit&) = default;
};

// Content kind 1401 on type 0: the whole current world map area at once, with the world map's
// view window and its flashing elements; holding the button moves the world map's centre to the
// pointer. Does nothing without a ready state or on a zero-size component. Main thread only.
class WorldMapOverviewComponent final : public ContainerComponent {
public:
    static constexpr uint16_t kContentKind = 1401;
    static constexpr uint32_t kViewWindowColour = 0xff000088;

    WorldMapOverviewComponent(InterfaceStore* store, uint16_t contentKind);

    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;

    // The fitted image of an area in a component of this size (relative to the component).
    [[nodiscard]] static WorldMapOverviewFit Fit(int32_t areaWidth, int32_t areaHeight, int32_t width, int32_t height);
    // The area-relative centre the pointer at fractions (fx, fy) of the component asks for,
    // clamped to the area.
    static void TargetOf(const WorldMapState& state, float fx, float fy, int32_t& x, int32_t& z);

private:
    WorldMapLink* m_link = nullptr;
};

} // namespace hvn
