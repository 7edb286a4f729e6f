#pragma once

#include "ui/ChildIdIndex.h"
#include "ui/Component.h"

#include <cstdint>

namespace hvn {

// The base of every container (types 0, 11 and 15 and the special kinds built on type 0). It
// holds two kinds of children: static children attached once when the interface is decoded, kept
// by component index, and dynamic children created by scripts (scriptChildren), kept by dynamic
// child id. Each kind has a draw-order list that is empty until a child is first reordered; while
// it is not empty it holds exactly the children of its sorted list in drawing order.
//
// A static container that is the dynamic root of dynamic children indexes all of its dynamic
// descendants, at any depth, by id, so a dynamic id is unique under one root.
//
// Main thread only.
class ComponentWithScroll : public Component {
public:
    ComponentWithScroll(InterfaceStore* store, uint8_t type, uint16_t contentKind);
    ~ComponentWithScroll() override;

    [[nodiscard]] ComponentWithScroll* AsContainer() override { return this; }

    // Clamped to 0 .. max(content extent, computed extent) - computed extent.
    [[nodiscard]] int32_t ScrollX() const override;
    [[nodiscard]] int32_t ScrollY() const override;
    [[nodiscard]] int32_t ScrollWidth() const override { return scrollWidth; }
    [[nodiscard]] int32_t ScrollHeight() const override { return scrollHeight; }

    // Lays the children out in the container's own arrangement (the linear and grid containers);
    // false when the generic child walk of the layout must not follow.
    [[nodiscard]] virtual bool LayoutChildren(bool /*resizeHooks*/) { return true; }
    // Whether the children need a new layout (asked once per tick by the component pass).
    [[nodiscard]] virtual bool NeedsChildLayout(int32_t /*query*/) { return false; }

    // Called once per static child after an interface is decoded.
    virtual void StaticChildAdded(const ChildEntry&) {}
    // Removes the container's dynamic descendants from its root's index.
    virtual void UnregisterDynamicChildren();

    // Static children: appended in record order by the decoder.
    void AppendStaticChild(const ChildEntry& entry);

    // The dynamic child with this id (in this container's list, else anywhere under it through
    // the index this container holds as a root), or the shared empty reference.
    [[nodiscard]] const ComponentPtr& GetDynamicChild(int32_t id) const;
    // Inserts a child prepared by Component::SetDynamicParent, or replaces this container's
    // child with the same id. False, with nothing changed, when the id is used elsewhere under
    // the same dynamic root, when that root is gone, or when the id has no place in the index
    // (ids 0 to 63,999 only).
    [[nodiscard]] bool AddDynamicChild(const ComponentPtr& child);
    // Registers a child in the index of this container's dynamic root.
    void IndexDynamicChild(int32_t id, const ComponentPtr& child);
    // Takes the dynamic child with this id out of the container's lists and its root's index.
    // False when the container has no such child.
    bool RemoveDynamicChild(int32_t id);
    // Drops every dynamic child (and so their descendants) and their entries in the root's index.
    virtual void ClearDynamicChildren();
    // The lowest free id of the page as an offset in the page (page 0: the id), or -1.
    [[nodiscard]] int32_t FindFreeChildId(uint32_t page);
    // Moves a child of this container to the front (drawn first, so behind its siblings) or the
    // end (drawn last, on top) of its draw order. False, with nothing changed, when the child is
    // not in this container's lists.
    bool ReorderChild(const ComponentPtr& child, bool toFront);

    [[nodiscard]] const Vector<ChildEntry>& StaticChildren() const { return m_staticChildren; }
    [[nodiscard]] const Vector<ChildEntry>& StaticDrawOrder() const { return m_staticDrawOrder; }
    [[nodiscard]] const Vector<ChildEntry>& ScriptChildren() const { return m_scriptChildren; }
    [[nodiscard]] const Vector<ChildEntry>& ScriptDrawOrder() const { return m_scriptDrawOrder; }
    // The lists consumers walk: the draw order when it is built, else the sorted list.
    [[nodiscard]] const Vector<ChildEntry>& StaticChildrenInDrawOrder() const;
    [[nodiscard]] const Vector<ChildEntry>& ScriptChildrenInDrawOrder() const;
    [[nodiscard]] const ChildIdIndex& Index() const { return m_index; }

    // For DecodedInterface::SetHiddenInLists.
    void SetHiddenOfStatic(uint16_t index, uint8_t hidden);
    void SetHiddenOfScript(uint16_t id, uint8_t hidden);

    // Requested scroll position and content extent (0: the component's own).
    int32_t scrollX = 0;
    int32_t scrollY = 0;
    int32_t scrollWidth = 0;
    int32_t scrollHeight = 0;
    uint16_t insetLeft = 0;
    uint16_t insetTop = 0;
    uint16_t insetRight = 0;
    uint16_t insetBottom = 0;

private:
    // The container whose index holds this container's dynamic children: the locked dynamic
    // root, this container when it is static, or null for a dynamic container whose root is gone.
    // `hold` keeps a locked root alive while it is used.
    [[nodiscard]] ComponentWithScroll* IndexRoot(ComponentPtr& hold);
    [[nodiscard]] int32_t FindFreeInList(uint32_t page) const;
    [[nodiscard]] int32_t FindFreeInBucket(uint32_t page);

    Vector<ChildEntry> m_staticChildren;
    Vector<ChildEntry> m_staticDrawOrder;
    Vector<ChildEntry> m_scriptChildren;
    Vector<ChildEntry> m_scriptDrawOrder;
    ChildIdIndex m_index;
};

} // namespace hvn
