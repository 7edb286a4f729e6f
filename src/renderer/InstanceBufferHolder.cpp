/*
 * Registers at construction, so OnFrame ages the buffers without further setup.
 */
#include "renderer/InstanceBufferHolder.h"

namespace hvn {

InstanceBufferHolder::InstanceBufferHolder()
{
    Register();
}

} // namespace hvn
