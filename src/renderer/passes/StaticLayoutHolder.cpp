/*
 * Enters vertex formats in the layout registry as they are handed over and withdraws them on
 * destruction, clearing only those it owns.
 */
#include "renderer/passes/StaticLayoutHolder.h"

#include "gl/VertexLayoutRegistry.h"

namespace hvn {

namespace {

// Only the format's own entry goes: another format registered first under the same hash stays
// where it is.
void Withdraw(VertexLayoutRegistry* registry, const VertexAttributeSet& format)
{
    if (registry && registry->Find(format.Hash()) == &format)
        registry->Unregister(format);
}

} // namespace

StaticLayoutHolder::~StaticLayoutHolder()
{
    VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance();
    for (std::unique_ptr<VertexAttributeSet>& format : m_formats) {
        // Withdrawn before it is cleared, because the registry entry is looked up by the format's
        // hash.
        Withdraw(registry, *format);
        format->Clear();
    }
    for (const VertexAttributeSet* format : m_kept)
        Withdraw(registry, *format);
}

void StaticLayoutHolder::Keep(const VertexAttributeSet& format)
{
    if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance())
        registry->Register(format);
    // Only the address is stored, and the destructor reads through it, so the format must still
    // exist then.
    m_kept.push_back(&format);
}

VertexAttributeSet& StaticLayoutHolder::Hold(std::unique_ptr<VertexAttributeSet> format)
{
    if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance())
        registry->Register(*format);
    m_formats.push_back(std::move(format));
    return *m_formats.back();
}

}
