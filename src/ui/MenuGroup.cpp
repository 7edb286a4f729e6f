/*
 * Creates menu groups from a tagged pool and ranks action codes. The 1000 limit is tested before
 * the targeting list, so 8 is targeting, 999 ordinary and 1000 low.
 */
#include "ui/MenuGroup.h"

#include "core/PooledShared.h"

namespace hvn {
namespace {
struct MenuGroupPoolTag;
} // namespace

SharedPtr<MenuGroup> MenuGroup::Create()
{
    return MakePooledShared<MenuGroup, kPoolBlocks, MenuGroupPoolTag>();
}

bool IsTargetingCode(int32_t code)
{
    switch (code) {
    case 2: case 8: case 15: case 16: case 17: case 58: case 59:
        return true;
    default:
        return false;
    }
}

MenuPriority PriorityOfCode(int32_t code)
{
    if (code >= 1000)
        return MenuPriority::Low;
    return IsTargetingCode(code) ? MenuPriority::Targeting : MenuPriority::Ordinary;
}

} // namespace hvn
