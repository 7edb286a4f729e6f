#include "renderer/passes/StaticLayoutHolder.h"

#include "gl/VertexLayoutRegistry.h"

namespace hvn {

StaticLayoutHolder::~StaticLayoutHolder()
{
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    for (std::unique_ptr<VertexAttributeSet>& format : m_formats) {
        // Only the registry's own entry goes: another format registered first under the same
        // hash stays where it is.
        if (registry && registry->Find(format->Hash()) == format.get())
            registry->Unregister(*format);
        format->Clear();
    }
}

VertexAttributeSet& StaticLayoutHolder::Hold(std::unique_ptr<VertexAttributeSet> format)
{
    if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance())
        registry->Register(*format);
    m_formats.push_back(std::move(format));
    return *m_formats.back();
}

}
