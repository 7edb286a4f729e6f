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

void MenuEntry::Refresh()
{
    // Field by field (the fresh values of the declaration): building a whole fresh option to
    // assign from costs more than the rest of adding one. A new field needs its line here.
    targetText.Clear();
    opText.Clear();
    priorityClass = 3;
    action = nullptr;
    cursor = -1;
    objectId = -1;
    param1 = -1;
    param2 = 0;
    param3 = 0;
    flagA = 1;
    markerFlag = 0;
    level = 0;
    groupKey = -1;
    ungrouped = 0;
    suffixText.Clear();
    icons.Clear();
    placement = MenuPlacement();
    target = WeakPtr<MenuTargetEntity>();
}

} // namespace hvn
