#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "scene/MenuTargetEntity.h"

#include <cstdint>
#include <functional>

namespace hvn {

struct MenuEntry;

// The copy of a location's placement an option keeps while the menu is script-driven.
struct MenuPlacement {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t level = 0;
};

// One action code: what an option does when performed. Built once per menu; never changed
// afterwards except that the menu installs the handlers. Main thread only.
struct MenuAction {
    using Handler = std::function<void(const MenuEntry& option, float x, float y)>;

    Handler handler;
    int32_t code = 1006;
    int32_t kind = 0;
};

// One option of the menu, shared between the lists, the groups and the script snapshot. Entries
// come from a process-wide pool of 128 blocks (one mutex), then the heap.
struct MenuEntry {
    static constexpr int32_t kPoolBlocks = 128;

    // A fresh option from the pool (the heap once the pool is used up). Any thread.
    [[nodiscard]] static SharedPtr<MenuEntry> Create();
    // A fresh option copying every field of `other`.
    [[nodiscard]] static SharedPtr<MenuEntry> Create(const MenuEntry& other);

    // Gives every field its fresh value again while the texts and the icon list keep their
    // storage, so an option the menu takes back can be filled again without allocating.
    void Refresh();

    String targetText;
    String opText;
    int32_t priorityClass = 3;
    const MenuAction* action = nullptr;
    int32_t cursor = -1;
    int32_t objectId = -1;
    int32_t param1 = -1;
    int32_t param2 = 0;
    int32_t param3 = 0;
    uint8_t flagA = 1;
    uint8_t markerFlag = 0;
    int32_t level = 0;
    int32_t groupKey = -1;
    uint8_t ungrouped = 0;
    String suffixText;
    Vector<int32_t> icons;
    MenuPlacement placement;
    WeakPtr<MenuTargetEntity> target;
};

using MenuEntryPtr = SharedPtr<MenuEntry>;

} // namespace hvn
