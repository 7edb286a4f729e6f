/*
 * Runs the span decoder over the buffer's whole data and sets its position even when decoding
 * fails.
 */
#include "archive/Container.h"

#include "core/PacketBuffer.h"

namespace hvn {

ContainerResult DecompressContainer(DataBlock& out, PacketBuffer& container)
{
    size_t fieldsRead = 0;
    const ContainerResult result = DecompressContainer({ container.Data(), container.Length() }, out, &fieldsRead);
    container.SetPosition(fieldsRead);
    return result;
}

} // namespace hvn
