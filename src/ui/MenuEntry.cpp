#include "ui/MenuEntry.h"

#include "core/PooledShared.h"

#include <utility>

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
    String keptTarget = std::move(targetText);
    String keptOp = std::move(opText);
    String keptSuffix = std::move(suffixText);
    Vector<int32_t> keptIcons = std::move(icons);
    *this = MenuEntry();
    keptTarget.Clear();
    keptOp.Clear();
    keptSuffix.Clear();
    keptIcons.Clear();
    targetText = std::move(keptTarget);
    opText = std::move(keptOp);
    suffixText = std::move(keptSuffix);
    icons = std::move(keptIcons);
}

} // namespace hvn
