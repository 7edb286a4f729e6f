/*
 * Looks a component up again by id and child index: a pending answer leaves the old pair in place,
 * a failed one releases it, and a ready one replaces component and interface together.
 */
#include "ui/Component.h"

#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

namespace hvn {

ArchiveStatus ComponentRef::Refresh(InterfaceStore& store, int32_t componentId, int32_t childIndex)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    // Copies: the store's answers may move when the interface lookup below loads one.
    ComponentPtr child = store.GetDynamicChild(status, componentId, childIndex);
    if (status == ArchiveStatus::Pending)
        return status;
    if (status != ArchiveStatus::Ready || !child) {
        Release();
        return status;
    }
    ArchiveStatus interfaceStatus = ArchiveStatus::NotFound;
    // The interface id is the upper half of the component id; the unsigned shift turns 0x80010002
    // into 0x8001, not a negative number.
    SharedPtr<DecodedInterface> owner =
        store.GetInterface(interfaceStatus, int32_t(uint32_t(componentId) >> 16), 0);
    component = std::move(child);
    interface = std::move(owner);
    return status;
}

} // namespace hvn
