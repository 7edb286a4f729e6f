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

} // namespace

void InterfaceManager::LayoutComponents(const Vector<ChildEntry>& list, int32_t width, int32_t height,
                                        bool resizeHooks)
{
    for (const ChildEntry& entry : list) {
        if (!entry.child)
            continue;
        ComputeSize(entry.child, width, height, resizeHooks);
        ComputePosition(*entry.child, width, height);
        if (ComponentRef::IsContainer(entry.child))
            LayoutContainer(entry.child, resizeHooks, false);
    }
}

void InterfaceManager::ComputeSize(const ComponentPtr& component, int32_t parentWidth, int32_t parentHeight,
                                   bool resizeHooks)
{
    Component& c = *component;
    const int32_t oldWidth = c.computedWidth;
    const int32_t oldHeight = c.computedHeight;
    switch (c.widthMode) {
    case 0: c.computedWidth = c.width; break;
    case 1: c.computedWidth = parentWidth - c.width; break;
    case 2: c.computedWidth = Fraction(parentWidth, c.width); break;
    default: break;
    }
    const bool heightSized = c.heightMode <= 2;
    switch (c.heightMode) {
    case 0: c.computedHeight = c.height; break;
    case 1: c.computedHeight = parentHeight - c.height; break;
    case 2: c.computedHeight = Fraction(parentHeight, c.height); break;
    default: break;
    }
    // Mode 4 keeps the aspect; an aspect extent of 0 leaves the extent it would divide by alone.
    if (heightSized) {
        if (c.widthMode == 4 && c.aspectHeight != 0)
            c.computedWidth = c.computedHeight * c.aspectWidth / c.aspectHeight;
    } else {
        if (c.widthMode == 4 && c.aspectHeight != 0)
            c.computedWidth = oldHeight * c.aspectWidth / c.aspectHeight;
        if (c.heightMode == 4 && c.aspectWidth != 0)
            c.computedHeight = c.computedWidth * c.aspectHeight / c.aspectWidth;
    }
    if (c.windowMargin) {
        const Margins margins;
        c.computedWidth -= margins.left + margins.right;
        c.computedHeight -= margins.top + margins.bottom;
    }
    if (!resizeHooks || c.Hooks() == nullptr)
        return;
    const ComponentHook* hook = c.Hooks()->Find(43);
    if (hook == nullptr)
        return;
    if (m_relayoutRequested || c.computedWidth != oldWidth || c.computedHeight != oldHeight)
        m_mainList.Add(*hook, EventKeyOf(c), component);
}

void InterfaceManager::ComputePosition(Component& c, int32_t parentWidth, int32_t parentHeight)
{
    auto place = [](uint8_t mode, int32_t extent, int32_t size, int32_t base, int32_t& out) {
        switch (mode) {
        case 0: out = base; break;
        case 1: out = (extent - size) / 2 + base; break;
        case 2: out = extent - size - base; break;
        case 3: out = Fraction(extent, base); break;
        case 4: out = (extent - size) / 2 + Fraction(extent, base); break;
        case 5: out = extent - size - Fraction(extent, base); break;
        default: break;
        }
    };
    place(c.xMode, parentWidth, c.computedWidth, c.x, c.computedX);
    place(c.yMode, parentHeight, c.computedHeight, c.y, c.computedY);
    if (c.windowMargin) {
        const Margins margins;
        c.computedX += margins.left;
        c.computedY += margins.top;
    }
}

void InterfaceManager::LayoutContainer(const ComponentPtr& component, bool resizeHooks, bool relayoutSelf)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return;
    if (relayoutSelf && component->IsDynamic()) {
        if (ComponentPtr parent = component->parent.Lock()) {
            if (parent->type == 11 || parent->type == 15) {
                LayoutContainer(parent, resizeHooks, false);
                return;
            }
            ComputeSize(component, parent->computedWidth, parent->computedHeight, resizeHooks);
        }
    }
    if (component->type == 0) {
        LayoutLayer(component, resizeHooks);
        return;
    }
    if (!container->LayoutChildren(true))
        return;
    for (const Vector<ChildEntry>* list : { &container->StaticChildrenInDrawOrder(), &container->ScriptChildrenInDrawOrder() }) {
        const Vector<ChildEntry> children = *list;
        for (const ChildEntry& entry : children) {
            if (!entry.child)
                continue;
            if (resizeHooks && entry.child->Hooks() != nullptr) {
                if (const ComponentHook* hook = entry.child->Hooks()->Find(43))
                    m_mainList.Add(*hook, EventKeyOf(*entry.child), entry.child);
            }
            if (ComponentRef::IsContainer(entry.child))
                LayoutContainer(entry.child, resizeHooks, false);
        }
    }
}

void InterfaceManager::LayoutLayer(const ComponentPtr& component, bool resizeHooks)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return;
    int32_t width = container->ScrollWidth() != 0 ? container->ScrollWidth() : component->computedWidth;
    int32_t height = container->ScrollHeight() != 0 ? container->ScrollHeight() : component->computedHeight;
    const uint32_t horizontal = uint32_t(container->insetLeft) + container->insetRight;
    const uint32_t vertical = uint32_t(container->insetTop) + container->insetBottom;
    if (uint32_t(width) >= horizontal && uint32_t(height) >= vertical) {
        width -= int32_t(horizontal);
        height -= int32_t(vertical);
    }
    LayoutComponents(container->StaticChildren(), width, height, resizeHooks);
    LayoutComponents(container->ScriptChildren(), width, height, resizeHooks);
    if (component->Uid() != -1)
        LayoutOpenInterface(uint32_t(component->Uid()), width, height, resizeHooks);
}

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
    m_path.push_back(link->interfaceId);
    LayoutComponents(OpenList(*tree), width, height, resizeHooks);
    m_path.pop_back();
}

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
        for (const auto& [parentUid, link] : m_links) {
            if (link->interfaceId == int32_t(component.interfaceId))
                return m_store.GetComponent(status, int32_t(link->parentUid));
        }
    }
    status = ArchiveStatus::NotFound;
    return ComponentPtr();
}

void InterfaceManager::RelayoutComponent(const ComponentPtr& component, const DecodedInterface& tree)
{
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
        m_host.CanvasSize(width, height);
    }
    ComputeSize(component, width, height, false);
    ComputePosition(*component, width, height);
}

} // namespace hvn
