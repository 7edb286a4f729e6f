// The interface manager's layout: sizes and positions from the record's modes, containers and the
// interfaces open inside them.

#include "ui/InterfaceManager.h"

#include "core/ReportHook.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceStore.h"

namespace hvn {

namespace {

// Fractions of the parent extent have 14 fraction bits.
int32_t Fraction(int32_t extent, int32_t base) { return int32_t(int64_t(int32_t(uint32_t(extent) * uint32_t(base))) >> 14); }

// The window's margins in canvas units. The window has none while the display scale gives none.
struct Margins {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Size modes 0 to 2: the record's extent, the parent's less it, a fraction of the parent's.
// Selected without a jump table: sibling components mix modes freely, and a mispredicted jump per
// component costs more than computing all three.
int32_t SizeInMode(uint8_t mode, int32_t parentExtent, int32_t value)
{
    // Mode 1 with a parent of 200 and a value of 20 gives 180.
    const int32_t less = parentExtent - value;
    // 16384 stands for the whole extent: a parent of 200 and a value of 8192 give 1638400 >> 14 =
    // 100. The product is kept to 32 bits, so a product of 2^31 or more wraps.
    const int32_t fraction = Fraction(parentExtent, value);
    int32_t result = value;
    result = mode == 1 ? less : result;
    result = mode == 2 ? fraction : result;
    return result;
}

// Position modes 0 to 5: from the start, centred, from the end; 3 to 5 the same with the offset a
// fraction of the parent's extent. Without a jump table for the same reason as the sizes.
int32_t PositionInMode(uint8_t mode, int32_t extent, int32_t size, int32_t base)
{
    const bool fractional = mode >= 3;
    const int32_t offset = fractional ? Fraction(extent, base) : base;
    // Modes 3 to 5 map to anchors 0 to 2 once their offset is a fraction.
    const uint8_t anchor = fractional ? uint8_t(mode - 3) : mode;
    // Extent 200, size 50 and offset 10 give 75 + 10 = 85 centred and 200 - 50 - 10 = 140 from the
    // end. The size must be final before this runs.
    const int32_t centred = (extent - size) / 2 + offset;
    const int32_t fromEnd = extent - size - offset;
    int32_t result = offset;
    result = anchor == 1 ? centred : result;
    result = anchor == 2 ? fromEnd : result;
    return result;
}

// The extents from the size modes. A height left alone by its mode is still the last one when
// width mode 4 reads it.
void SizeFromModes(Component& c, int32_t parentWidth, int32_t parentHeight)
{
    // Modes above 2 keep the extent from before. Mode 4 replaces it further down, once the other
    // extent is known.
    if (c.widthMode <= 2)
        c.computedWidth = SizeInMode(c.widthMode, parentWidth, c.width);
    const bool heightSized = c.heightMode <= 2;
    if (heightSized)
        c.computedHeight = SizeInMode(c.heightMode, parentHeight, c.height);
    // Mode 4 keeps the aspect; an aspect extent of 0 leaves the extent it would divide by alone.
    if (c.widthMode == 4 && c.aspectHeight != 0)
        c.computedWidth = c.computedHeight * c.aspectWidth / c.aspectHeight;
    // Runs after the width is final. At an aspect of 16 to 9, a width of 160 gives 160 * 9 / 16 =
    // 90; multiplying first keeps the precision that dividing first would lose.
    if (!heightSized && c.heightMode == 4 && c.aspectWidth != 0)
        c.computedHeight = c.computedWidth * c.aspectHeight / c.aspectWidth;
    if (c.windowMargin) {
        const Margins margins;
        c.computedWidth -= margins.left + margins.right;
        c.computedHeight -= margins.top + margins.bottom;
    }
}

} // namespace

// Sizes, then places, each child and then lays out its content, because each step reads the result
// of the one before it. Width and height are the extents offered by the parent.
void InterfaceManager::LayoutComponents(const Vector<ChildEntry>& list, int32_t width, int32_t height,
                                        bool resizeHooks)
{
    const size_t count = list.Size();
    for (size_t i = 0; i < count; ++i) {
        const ChildEntry& entry = list[i];
        if (!entry.child)
            continue;
        // Without resize hooks the size needs no old extents: the common relayout stays inline.
        if (resizeHooks)
            ComputeSize(entry.child, width, height, resizeHooks);
        else
            SizeFromModes(*entry.child, width, height);
        ComputePosition(*entry.child, width, height);
        // The cheap type test comes first and spares most component kinds the container lookup.
        if (ComponentRef::IsContainerType(entry.child->type) && ComponentRef::IsContainer(entry.child))
            LayoutContainer(entry.child, resizeHooks, false);
    }
}

// Sizes the component and, if asked, queues its hook 43 when an extent changed. The hook goes on
// the main list, so it runs after the layout has moved on.
void InterfaceManager::ComputeSize(const ComponentPtr& component, int32_t parentWidth, int32_t parentHeight,
                                   bool resizeHooks)
{
    Component& c = *component;
    // Saved before SizeFromModes overwrites them, as the comparison below has nothing else to go
    // by.
    const int32_t oldWidth = c.computedWidth;
    const int32_t oldHeight = c.computedHeight;
    SizeFromModes(c, parentWidth, parentHeight);
    if (!resizeHooks || c.Hooks() == nullptr)
        return;
    const ComponentHook* hook = c.Hooks()->Find(43);
    if (hook == nullptr)
        return;
    // A requested relayout queues the hook even if both extents came out the same.
    if (m_relayoutRequested || c.computedWidth != oldWidth || c.computedHeight != oldHeight)
        m_mainList.Add(*hook, EventKeyOf(c), component);
}

void InterfaceManager::ComputePosition(Component& c, int32_t parentWidth, int32_t parentHeight)
{
    // A mode above 5 leaves the position as it was, so a position set by other means survives a
    // relayout.
    if (c.xMode <= 5)
        c.computedX = PositionInMode(c.xMode, parentWidth, c.computedWidth, c.x);
    if (c.yMode <= 5)
        c.computedY = PositionInMode(c.yMode, parentHeight, c.computedHeight, c.y);
    if (c.windowMargin) {
        const Margins margins;
        c.computedX += margins.left;
        c.computedY += margins.top;
    }
}

// Lays out what is inside a container. With relayoutSelf a dynamic component is first sized again
// from its parent; its position is not recomputed.
void InterfaceManager::LayoutContainer(const ComponentPtr& component, bool resizeHooks, bool relayoutSelf)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return;
    if (relayoutSelf && component->IsDynamic()) {
        if (ComponentPtr parent = component->parent.Lock()) {
            // Parents of type 11 and 15 arrange their children themselves through LayoutChildren,
            // so the parent is laid out instead. It must get relayoutSelf false: the child would
            // otherwise send the work back to the parent without end.
            if (parent->type == 11 || parent->type == 15) {
                LayoutContainer(parent, resizeHooks, false);
                return;
            }
            ComputeSize(component, parent->computedWidth, parent->computedHeight, resizeHooks);
        }
    }
    // Type 0 places its children by their own modes; other containers do it in LayoutChildren.
    if (component->type == 0) {
        LayoutLayer(component, resizeHooks);
        return;
    }
    if (!container->LayoutChildren(true))
        return;
    for (const Vector<ChildEntry>* list : { &container->StaticChildrenInDrawOrder(), &container->ScriptChildrenInDrawOrder() }) {
        // A copy, so that the walk does not depend on the container's list while nested containers
        // are laid out.
        const Vector<ChildEntry> children = *list;
        for (const ChildEntry& entry : children) {
            if (!entry.child)
                continue;
            // These children were not sized through ComputeSize, so no old extents are at hand and
            // hook 43 is queued without a comparison.
            if (resizeHooks && entry.child->Hooks() != nullptr) {
                if (const ComponentHook* hook = entry.child->Hooks()->Find(43))
                    m_mainList.Add(*hook, EventKeyOf(*entry.child), entry.child);
            }
            if (ComponentRef::IsContainer(entry.child))
                LayoutContainer(entry.child, resizeHooks, false);
        }
    }
}

// Lays out static children, script children and the open interface within one common area. The
// component's own computed extents must be up to date, as they are the fallback for the area.
void InterfaceManager::LayoutLayer(const ComponentPtr& component, bool resizeHooks)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return;
    // A scroll extent of 0 means the content has no size of its own and takes the component's.
    int32_t width = container->ScrollWidth() != 0 ? container->ScrollWidth() : component->computedWidth;
    int32_t height = container->ScrollHeight() != 0 ? container->ScrollHeight() : component->computedHeight;
    const uint32_t horizontal = uint32_t(container->insetLeft) + container->insetRight;
    const uint32_t vertical = uint32_t(container->insetTop) + container->insetBottom;
    // Both axes are reduced or neither is. Width 100 with insets of 10 and 10 leaves 80; at width
    // 15 the insets do not fit, and the height stays whole too.
    if (uint32_t(width) >= horizontal && uint32_t(height) >= vertical) {
        width -= int32_t(horizontal);
        height -= int32_t(vertical);
    }
    LayoutComponents(container->StaticChildren(), width, height, resizeHooks);
    LayoutComponents(container->ScriptChildren(), width, height, resizeHooks);
    if (component->Uid() != -1)
        LayoutOpenInterface(uint32_t(component->Uid()), width, height, resizeHooks);
}

// Does nothing if no interface is linked to the uid or its tree is not ready. The link's state is
// not asked, unlike in the hit test, which requires Open.
void InterfaceManager::LayoutOpenInterface(uint32_t uid, int32_t width, int32_t height, bool resizeHooks)
{
    LinkPtr link = FindLink(uid);
    if (!link)
        return;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, link->interfaceId, 0);
    if (status != ArchiveStatus::Ready || !tree)
        return;
    if (InterfaceOnPath(link->interfaceId)) {
        Report(nullptr, __FILE__, __LINE__, "Interface %d is open inside itself; the layout does not enter it again",
               link->interfaceId);
        return;
    }
    // The path must hold the interface while its components are laid out, since a container inside
    // may lead back here. Push and pop have to stay paired.
    m_path.push_back(link->interfaceId);
    LayoutComponents(OpenList(*tree), width, height, resizeHooks);
    m_path.pop_back();
}

// Finds the parent within the same interface by index, or else the component that the interface is
// attached to. Callers must test the pointer as well as the status: an index past the end gives
// Ready with no component.
ComponentPtr InterfaceManager::GetParentComponent(ArchiveStatus& status, const Component& component,
                                                  const DecodedInterface& tree)
{
    if (component.parentIndex != Component::kUnset) {
        status = ArchiveStatus::Ready;
        if (component.parentIndex < tree.components.Size())
            return tree.components[component.parentIndex].child;
        return ComponentPtr();
    }
    if (tree.loadFlag == 0) {
        // The links are keyed by parent, so finding the one that shows this interface takes a
        // search through them. The first match is used.
        for (const auto& [parentUid, link] : m_links) {
            if (link->interfaceId == int32_t(component.interfaceId))
                return m_store.GetComponent(status, int32_t(link->parentUid));
        }
    }
    status = ArchiveStatus::NotFound;
    return ComponentPtr();
}

// Gives null both when the component's interface is not loaded and when the parent lookup is not
// Ready.
ComponentPtr InterfaceManager::ResolveLinkTarget(const Component& component)
{
    // A copy: the parent lookup may load an interface, which moves the store's records.
    const SharedPtr<DecodedInterface> tree = m_store.LoadedInterface(component.interfaceId);
    if (!tree)
        return ComponentPtr();
    ArchiveStatus status = ArchiveStatus::NotFound;
    ComponentPtr target = GetParentComponent(status, component, *tree);
    return status == ArchiveStatus::Ready ? target : ComponentPtr();
}

void InterfaceManager::RelayoutComponent(const ComponentPtr& component, const DecodedInterface& tree)
{
    // Starts as Ready because GetParentComponent, which would set it, is skipped when the parent
    // link locks.
    ArchiveStatus status = ArchiveStatus::Ready;
    ComponentPtr parent = component->parent.Lock();
    if (!parent)
        parent = GetParentComponent(status, *component, tree);
    int32_t width = 0;
    int32_t height = 0;
    if (status == ArchiveStatus::Ready && parent) {
        width = parent->computedWidth;
        height = parent->computedHeight;
    } else {
        // A component without a parent is measured against the whole canvas.
        m_host.CanvasSize(width, height);
    }
    // Size comes before position, which reads the new extents. Resize hooks are off, so hook 43 is
    // not queued, and children are not laid out.
    ComputeSize(component, width, height, false);
    ComputePosition(*component, width, height);
}

// InParent recomputes the component's own size and position, Container its content after its own
// size where it is dynamic, and Content just what is inside. None of them queues hook 43.
void InterfaceManager::Relayout(const ComponentPtr& component, RelayoutScope scope)
{
    if (!component)
        return;
    switch (scope) {
    case RelayoutScope::InParent: {
        const SharedPtr<DecodedInterface> tree = m_store.LoadedInterface(component->interfaceId);
        if (tree) {
            RelayoutComponent(component, *tree);
        } else if (ComponentPtr parent = component->parent.Lock()) {
            // Without a loaded interface the parent can come only from the component's own link.
            // If that is gone too, the old layout stays.
            ComputeSize(component, parent->computedWidth, parent->computedHeight, false);
            ComputePosition(*component, parent->computedWidth, parent->computedHeight);
        }
        return;
    }
    case RelayoutScope::Container: LayoutContainer(component, false, true); return;
    case RelayoutScope::Content: LayoutLayer(component, false); return;
    }
}

} // namespace hvn
