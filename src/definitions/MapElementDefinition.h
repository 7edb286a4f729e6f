#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/MapElementPolygon.h"

#include <cstdint>

namespace hvn {

class VariableReader;

// One element the minimap and the world map draw at a place (type 36): a sprite with an optional
// label, or a filled polygon; shown or hidden by up to two client-variable conditions, and
// optionally replaced by another element through a transform table.
//
// Decoded on the main thread; read-only afterwards. IsVisible and ResolveTransform are main
// thread only (they read client variables and the manager's cache).
class MapElementDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 2048;
    static constexpr size_t kOptionCount = 5;

    // A client-variable range condition; -1 fields are unset.
    struct Condition {
        int32_t minimum = -1;
        int32_t maximum = -1;
        int32_t variableBitId = -1;
        int32_t variableId = -1;
    };

    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    // The polygon's bounding box in tiles.
    void PostDecode() override;

    // Ready with `visible` set by the conditions; NotFound (hidden) when a first condition is set
    // but there are no variables to test it against.
    [[nodiscard]] ArchiveStatus IsVisible(VariableReader* variables, bool& visible) const;
    // The element this one stands for now: itself without a transform table, the empty reference
    // (NotFound) when every table entry is -1, else the chosen element from this type's manager
    // with the manager's status (it may be Pending).
    [[nodiscard]] SharedRef<MapElementDefinition> ResolveTransform(VariableReader* variables,
                                                                   ArchiveStatus* status = nullptr) const;

    int32_t firstSpriteId = -1;
    int32_t secondSpriteId = -1;
    String labelText;
    // RGBA colours. A label without a colour of its own is drawn opaque white, like the second
    // colour's default.
    uint32_t labelColour = 0xFFFFFFFF;
    uint32_t secondColour = 0xFFFFFFFF;
    int32_t labelSizeCode = 0;
    uint32_t thirdColour = 0;
    uint32_t fourthColour = 0;
    uint8_t onWorldMap = 1;
    uint8_t onMinimap = 0;
    uint8_t flagC = 1;
    // Empty, or kOptionCount texts once any is given.
    Vector<String> optionTexts;
    String secondText;
    int32_t thirdSpriteId = -1;
    Condition firstCondition;
    Condition secondCondition;
    // Element ids; the last entry is the default. -1 is no element.
    Vector<int32_t> transformTable;
    MapElementPolygon::Handle polygon;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    uint8_t active = 1;
    int32_t numberD = -1;
    int32_t fourthSpriteId = -1;
    // Below 1: the view's default scale.
    int32_t scalePercent = -1;
    // 0 left (top) edge at the point, 1 centred, 2 right (bottom) edge at the point.
    int32_t horizontalAnchor = 1;
    int32_t verticalAnchor = 1;

private:
    MapElementPolygon& EnsurePolygon();
};

} // namespace hvn
