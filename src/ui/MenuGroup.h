#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "ui/MenuEntry.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The options that act on one target (one group key and target text), in display order:
// targeting, then ordinary, then low priority, newest first in each. Groups come from a
// process-wide pool of 48 blocks (one mutex), then the heap. Main thread only (the pool: any).
struct MenuGroup {
    static constexpr int32_t kPoolBlocks = 48;

    [[nodiscard]] static SharedPtr<MenuGroup> Create();

    MenuGroup() { options.reserve(16); }

    String targetText;
    std::vector<MenuEntryPtr> options;
};

using MenuGroupPtr = SharedPtr<MenuGroup>;

// The three classes that order options inside a group and groups in the group list.
enum class MenuPriority : uint8_t { Targeting, Ordinary, Low };

// The class of an action code: the seven targeting codes, other codes up to 999, 1000 and above.
[[nodiscard]] MenuPriority PriorityOfCode(int32_t code);
[[nodiscard]] bool IsTargetingCode(int32_t code);

} // namespace hvn
