#include "ui/MenuEntry.h"

#include "core/PooledShared.h"

namespace hvn {
namespace {
struct MenuEntryPoolTag;
} // namespace

SharedPtr<MenuEntry> MenuEntry::Create()
{
    return MakePooledShared<MenuEntry, kPoolBlocks, MenuEntryPoolTag>();
}

SharedPtr<MenuEntry> MenuEntry::Create(const MenuEntry& other)
{
    return MakePooledShared<MenuEntry, kPoolBlocks, MenuEntryPoolTag>(other);
}

} // namespace hvn
