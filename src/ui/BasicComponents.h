#pragma once

#include "ui/Component.h"
#include "ui/GraphicProperties.h"
#include "ui/Scrollbar.h"
#include "ui/TextInputComponent.h"
#include "ui/TextProperties.h"

namespace hvn {

// The components that are not containers. Each reads its own record block; their update and
// drawing join them with the component drawing code.

// Type 3: a filled or outlined rectangle.
class RectangleComponent : public Component {
public:
    RectangleComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 3, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // Colour as RGBA (colour << 8 | alpha); opaque only at alpha 255. Alpha 0 is still submitted.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;

    // False: an outline of width 1.
    bool filled = false;
};

// Type 9: a line across the component's box.
class LineComponent : public Component {
public:
    LineComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 9, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;
    // A quad of lineWidth pixels across the box, blended.
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
    // One more than the box, so a vertical (width 0) or horizontal (height 0) line is not culled.
    [[nodiscard]] int32_t GetWidth() const override { return computedWidth + 1; }
    [[nodiscard]] int32_t GetHeight() const override { return computedHeight + 1; }

    uint8_t lineWidth = 1;
    // True: bottom-left to top-right; false: top-left to bottom-right.
    bool mirrored = false;
};

// Type 4 and the text-based special kinds.
class TextComponent : public Component {
public:
    TextComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 4, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;

    TextProperties text;
};

// Type 5 and the graphic turned with the camera.
class GraphicComponent : public Component {
public:
    GraphicComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 5, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;

    GraphicProperties graphic;
};

// Type 6: a model shown in the component's box.
class ModelComponent : public Component {
public:
    ModelComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 6, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;

    // 1: a model named by id.
    uint8_t modelSourceKind = 0;
    int32_t modelId = -1;
    bool placement3d = false;
    bool modelFlag1 = false;
    bool modelFlag2 = false;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t offsetZ = 0;
    int32_t angle1 = 0;
    int32_t angle2 = 0;
    int32_t angle3 = 0;
    int32_t zoom = 0;
    int32_t animationId = -1;
    // 0: the model keeps its own scale along that axis.
    int32_t referenceWidth = 0;
    int32_t referenceHeight = 0;
};

// Type 10: a graphic with a text that fades on hover.
class FadingComponent : public Component {
public:
    FadingComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 10, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;

    // 1 while a state change runs, 2 once it has ended (the component pass then sets 3).
    uint8_t transitionState = 0;
    uint8_t stateByte = 0;
    bool fadingFlag1 = false;
    uint8_t fadingValue = 0;
    bool fadingFlag2 = false;
    bool fadingFlag3 = false;
    uint8_t fadingBytes[4] = {};
    GraphicProperties graphic;
    TextProperties text;
};

// Type 12: a graphic with a text and an on/off state.
class ToggleComponent : public Component {
public:
    ToggleComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 12, contentKind) {}
    void Decode(PacketBuffer& buffer, int32_t version) override;

    // Stores a changed state and restarts the state transition.
    void SetState(bool on);

    bool state = false;
    // Set when the state changed; the component pass raises hook 50 and clears it.
    uint8_t stateChanged = 0;
    int8_t toggleValue = 0;
    uint8_t toggleMode = 0;
    // Seconds into the current state transition, and its length.
    float transitionElapsed = 0.0f;
    float transitionDuration = 0.0f;
    GraphicProperties graphic;
    TextProperties text;
};

} // namespace hvn
