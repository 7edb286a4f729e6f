#pragma once

#include "ui/Containers.h"
#include "ui/WorldMapState.h"

#include <cstdint>
#include <memory>

namespace hvn {

class RenderDevice;

// The application's one world map: the current state and the pointer state shared between
// frames. Creating a world map component installs a fresh state (the previous one goes);
// destroying any world map component destroys it. Main thread only.
class WorldMapLink {
public:
    WorldMapLink(WorldMapServices& services, RenderDevice* device)
        : m_services(services)
        , m_device(device)
    {
    }

    // Where each new state finds the device it registers with (the device of that moment, as a
    // window change may replace it); without a source the device given at construction.
    void SetDeviceSource(RenderDevice* (*source)()) { m_deviceSource = source; }

    // A new state at load stage 0 in place of the current one.
    WorldMapState& InstallNewState();
    void DestroyState() { m_state.reset(); }
    [[nodiscard]] WorldMapState* State() const { return m_state.get(); }
    [[nodiscard]] WorldMapServices& Services() const { return m_services; }

    // What the interface frame clears when it resets the pointer state.
    void ResetPointer()
    {
        hovered = false;
        clickPending = false;
        dragState = 0;
    }

    int32_t dragState = 0; // 0 idle, 1 pressed on the map, 2 dragging
    bool hovered = false;
    bool clickPending = false;

private:
    WorldMapServices& m_services;
    RenderDevice* m_device;
    RenderDevice* (*m_deviceSource)() = nullptr;
    std::unique_ptr<WorldMapState> m_state;
};

// Content kind 1400 on type 0: the pannable, zoomable map of the link's state. It holds no map
// data; every world map component shows the newest state. Main thread only.
class WorldMapComponent final : public ContainerComponent {
public:
    static constexpr uint16_t kContentKind = 1400;
    static constexpr uint32_t kTeleportModifier = 4;
    static constexpr uint16_t kClickMessage = 102;
    static constexpr int32_t kEnterTrigger = 15;
    static constexpr int32_t kLeaveTrigger = 16;
    static constexpr int32_t kHoverTrigger = 17;

    WorldMapComponent(InterfaceStore* store, uint16_t contentKind);
    ~WorldMapComponent() override;

    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;

    [[nodiscard]] WorldMapLink* Link() const { return m_link; }
    // The text under the loading bar in a language (0 English, 1 German, 2 French, 3 Portuguese,
    // 6 Spanish); empty for any other.
    [[nodiscard]] static const char* LoadingText(int32_t language);

    // The world position of the last click that hit the map; level -1 before one.
    WorldMapPosition clickedPosition { -1, 0, 0 };

private:
    void HoverPass(WorldMapState& state, int32_t mx, int32_t my);

    WorldMapLink* m_link = nullptr;
    int32_t m_pressX = 0;
    int32_t m_pressY = 0;
    bool m_moved = false;
};

} // namespace hvn
