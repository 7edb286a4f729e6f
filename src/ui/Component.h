#pragma once

#include "archive/ArchiveStatus.h"
#include "core/FixedString.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "ui/Forward.h"

#include <cstdint>
#include <memory>

namespace hvn {

class PacketBuffer;
struct DrawPass;

using ComponentPtr = SharedPtr<Component>;
using ComponentWeakPtr = WeakPtr<Component>;

// One entry of every child list: a copy of the child's hidden flag taken when the entry was made
// (consumers skip entries whose byte is not 0) and a strong reference to the child.
struct ChildEntry {
    uint8_t hidden = 1;
    ComponentPtr child;
};

// What a scroll-drag moved: the movement gathered on axes that have not started yet, and the
// totals reported to the component's hooks.
struct ScrollMovement {
    int32_t accumulatedX = 0;
    int32_t accumulatedY = 0;
    int32_t reportedX = 0;
    int32_t reportedY = 0;
};

// One interface component. A static component is decoded from an interface record and named by
// its uid, interface id << 16 | component index; a dynamic child is created by a script, carries
// the interface id and index of its dynamic root and is named by that uid and its dynamic child id.
// Components are shared: child lists hold strong references, parent and dynamic-root links weak
// ones, so a container keeps its children alive and never the other way round.
//
// The concrete classes read their type-specific record block in Decode; updating and drawing join
// them with the component drawing code.
//
// Main thread only.
class Component {
public:
    static constexpr uint16_t kUnset = 0xffff;

    Component(InterfaceStore* store, uint8_t type, uint16_t contentKind);
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component();

    // Reads the type-specific block of the component's record (the buffer's error flag records a
    // short record).
    virtual void Decode(PacketBuffer& buffer, int32_t version) = 0;
    // Re-reads the component's skin values after skinId changed.
    virtual void ApplySkin() {}
    // The component's children were added, removed or reordered.
    virtual void ChildrenChanged() {}
    virtual void SetInteractive(bool on) { interactive = on ? 1 : 0; }
    // True when the component has a drag hook (44, 45 or 46).
    [[nodiscard]] virtual bool HasDragHooks() const;
    // A scroll-drag on the component was released, after `elapsedMilliseconds` of tracking: true
    // when the component handled its end itself, false lets hook 46 run.
    [[nodiscard]] virtual bool ScrollDragEnded(const ScrollMovement& /*movement*/, float /*elapsedMilliseconds*/)
    {
        return false;
    }

    // Once per interface tick for every visited component, with its canvas position and the
    // pointer's state over it.
    virtual void Update(int32_t /*absoluteX*/, int32_t /*absoluteY*/, bool /*pressInside*/, bool /*pressed*/,
                        bool /*inside*/, uint8_t /*frameFlag*/)
    {
    }
    // Draws the component with its top-left corner at (x, y) on the pass's canvas.
    virtual void Draw(const DrawPass& /*pass*/, int32_t /*x*/, int32_t /*y*/, float /*opacity*/) {}
    // The laid-out size the draw walk culls by.
    [[nodiscard]] virtual int32_t GetWidth() const { return computedWidth; }
    [[nodiscard]] virtual int32_t GetHeight() const { return computedHeight; }
    // The draw walk skipped the component (no size, or wholly outside the clip); it may still keep
    // loading what it will draw (`services` may be null).
    virtual void NotDrawn(DrawServices* /*services*/) {}
    // Asked before a component operation: false makes the operation wait until a state change the
    // component began has ended.
    [[nodiscard]] virtual bool RequestStateChange() { return true; }
    // True while a state change runs: a component operation chosen now is dropped.
    [[nodiscard]] virtual bool IsBusy() const { return false; }
    // The object id the component shows (sent with operations and drops; target mode's object).
    [[nodiscard]] virtual int32_t SpriteKey() const { return -1; }
    // The component's keyboard-focus part, null for components that cannot hold focus.
    [[nodiscard]] virtual FocusTarget* AsFocusTarget() { return nullptr; }
    // Restarts the model animation of a model component.
    virtual void ResetModelState() {}

    // Scroll position and content extent; 0 for components that do not scroll.
    [[nodiscard]] virtual int32_t ScrollX() const { return 0; }
    [[nodiscard]] virtual int32_t ScrollY() const { return 0; }
    [[nodiscard]] virtual int32_t ScrollWidth() const { return 0; }
    [[nodiscard]] virtual int32_t ScrollHeight() const { return 0; }

    // This component as a container, null for the other classes.
    [[nodiscard]] virtual ComponentWithScroll* AsContainer() { return nullptr; }

    // Prepares a new component to become dynamic child `id` of parent (the caller then hands it
    // to the parent's AddDynamicChild): the identity of the parent's dynamic root is copied down,
    // and the dynamic root is the parent's own root while that lives, else the parent itself.
    static void SetDynamicParent(Component& child, const ComponentPtr& parent, int32_t id);

    // interface id << 16 | component index; -1 while the index is unset.
    [[nodiscard]] int32_t Uid() const;
    [[nodiscard]] bool IsDynamic() const { return dynamicChildId != kUnset; }
    // The hook block, created on first use.
    ComponentHooks& MutableHooks();
    [[nodiscard]] const ComponentHooks* Hooks() const { return hooks.get(); }
    void AttachHooks(std::unique_ptr<ComponentHooks> block);
    ComponentParameters& MutableParameters();
    [[nodiscard]] const ComponentParameters* Parameters() const { return parameters.get(); }

    // Identity and hierarchy.
    InterfaceStore* store = nullptr;
    uint16_t interfaceId = kUnset;
    uint8_t type = 0;
    uint16_t componentIndex = kUnset;
    uint16_t dynamicChildId = kUnset;
    uint16_t parentIndex = kUnset;
    uint16_t contentKind = 0;
    ComponentWeakPtr parent;
    ComponentWeakPtr dynamicRoot;

    // Fields of the interface record.
    std::unique_ptr<ComponentParameters> parameters;
    String name;
    uint8_t xMode = 0;
    uint8_t yMode = 0;
    uint8_t widthMode = 0;
    uint8_t heightMode = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t aspectWidth = 1;
    int32_t aspectHeight = 1;
    // Layout results.
    int32_t computedX = 0;
    int32_t computedY = 0;
    int32_t computedWidth = 0;
    int32_t computedHeight = 0;
    uint32_t colour = 0x00ffffff;
    // 0xffff: none.
    uint16_t hoverCursor = kUnset;
    uint16_t targetModeValue = kUnset;
    uint16_t targetModeCursor = kUnset;
    uint8_t hidden = 0;
    // The hit test stops at an opaque component.
    uint8_t opaque = 0;
    uint8_t alpha = 0xff;
    int32_t skinId = -1;
    uint32_t settings = 0;
    int32_t targetParameter = -1;
    std::unique_ptr<KeyTriggerTable> keyTriggers;
    // Makes the per-frame pass treat the component as taking input without hooks or settings.
    uint8_t interactive = 1;
    FixedString<32> opBaseText;
    // The component's subject, set by script operations: a person's name and where the name came
    // from (0 friends list, 1 group member, 2 group name list, 3 and 4 the first and the other
    // member list, 5 joined channel member, 255 none). A non-empty name makes component operations
    // send it to the server with the kind byte instead of the plain operation message.
    String opText;
    uint8_t opByte = 0xff;
    Vector<String> options;
    // Per option index, the cursor shown for that option; -1 none.
    Vector<int32_t> optionCursors;
    // Per option index, the id a script gave the option (-1 none), handed on with the option.
    Vector<int32_t> optionIds;
    // The name the component shows as a target while its target settings bits are set; read from
    // the record and set by script operations.
    String secondText;
    // A press becomes a drag after moving more than this many pixels, after more than this many
    // ticks; the render mode says how the dragged component is drawn.
    uint8_t dragDeadZone = 0;
    uint8_t dragDelay = 0;
    uint8_t dragRenderMode = 0;
    String targetVerb;
    std::unique_ptr<ComponentHooks> hooks;
    // Layout: the window-margin flag shrinks the component by the window's margins.
    uint8_t windowMargin = 0;
    // The component bounding this one's drag when its settings name none.
    ComponentWeakPtr dragContainer;
    // The per-frame pass: the pointer was inside at the last visit; a press started on the
    // component and has stayed down over it.
    uint8_t hovered = 0;
    uint8_t held = 0;
    // Set by script operations: bit 0 horizontal and bit 1 vertical spread steps of a
    // two-contact gesture, and the pixels of spread change per step.
    uint8_t gestureAxes = 0;
    uint8_t gestureStep = 0;
    // Set by script operations: pixels of movement before a scroll-drag reports each axis; the
    // directions it follows (bit 0 rightward, 1 leftward, 2 downward, 3 upward); the percent of
    // its momentum lost per tick; momentum stops below 1 / 10^exponent pixels per nanosecond.
    uint8_t scrollThresholdX = 0;
    uint8_t scrollThresholdY = 0;
    uint8_t scrollAxes = 0;
    uint8_t scrollDecay = 0;
    uint8_t scrollStopExponent = 0;
    // The component's server value: 24 bits the server sets with its value-range message and
    // scripts read by component id; 0 until the server sets it.
    int32_t valueZ = 0;
    // Set by script operations: the cursor shown while the component's target option is hovered
    // in the mini menu (-1: the interface manager's target cursor), and a flag kept for the
    // scripts (0 or 1).
    int16_t targetOptionCursor = -1;
    uint8_t flag2 = 0;
};

// The container test used all over the interface code: types 0, 11 and 15.
// A component held together with the decoded interface it belongs to, so that the interface
// outlives every use of the component. Either may be empty.
class ComponentRef {
public:
    // Looks up the dynamic child childIndex of component componentId in the store. Ready: this
    // reference takes the child and the interface of componentId >> 16 (taken unsigned).
    // NotFound: both are emptied. Pending: nothing changes. Answers the store's status.
    // Main thread only.
    ArchiveStatus Refresh(InterfaceStore& store, int32_t componentId, int32_t childIndex);
    void Release()
    {
        component.Reset();
        interface.Reset();
    }

    ComponentPtr component;
    SharedPtr<DecodedInterface> interface;

    // The component as a container, or null for an empty reference or another type.
    [[nodiscard]] static ComponentWithScroll* IsContainer(const ComponentPtr& component);
    [[nodiscard]] static ComponentWithScroll* IsContainer(Component* component);
    [[nodiscard]] static bool IsContainerType(uint8_t type) { return type == 0 || (type & ~4) == 11; }
};

} // namespace hvn
