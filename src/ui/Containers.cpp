#include "ui/Containers.h"

#include "core/PacketBuffer.h"

namespace hvn {

void ContainerComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    if (version == -1)
        opaque = buffer.ReadU8() == 1 ? 1 : 0;
    if (version == 6) {
        insetLeft = buffer.ReadU16();
        insetTop = buffer.ReadU16();
        insetRight = buffer.ReadU16();
        insetBottom = buffer.ReadU16();
    }
}

void LinearContainerComponent::Decode(PacketBuffer& buffer, int32_t)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    vertical = buffer.ReadU8() == 1;
    spacing = buffer.ReadU8();
}

void GridContainerComponent::Decode(PacketBuffer& buffer, int32_t)
{
    scrollWidth = buffer.ReadU16();
    scrollHeight = buffer.ReadU16();
    spacing = buffer.ReadU8();
    columns = buffer.ReadU16();
    rows = buffer.ReadU16();
    cellSizeMode = buffer.ReadU8() == 1;
}

} // namespace hvn
