#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>
#include <functional>

namespace hvn {

struct MenuEntry;
class SceneEntity;

// What an option's weak target must answer: the scene entity it acts on. Main thread only.
class MenuTargetEntity {
public:
    virtual ~MenuTargetEntity() = default;
    // The option holding this entity became the default option this tick.
    virtual void OnHoveredAsDefault(int32_t tick) = 0;
    // An option on this entity was performed (or the list opened with it as default).
    virtual void OnOptionPerformed(int32_t tick) = 0;
    // The entity's level, kept with ground-item options of a script-driven menu.
    [[nodiscard]] virtual int32_t Level() const = 0;
    // The three placement values of a location, kept with location options of a script-driven
    // menu; zeros for entities that have none.
    virtual void Placement(int32_t& a, int32_t& b, int32_t& c) const
    {
        a = b = c = 0;
    }
    // The entity in the world this target stands for (where a destination marker goes and what
    // it follows); empty for targets not placed in a scene.
    [[nodiscard]] virtual SharedPtr<SceneEntity> WorldEntity() const { return {}; }
};

// The copy of a location's placement an option keeps while the menu is script-driven.
struct PlacementRecord {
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
    PlacementRecord placement;
    WeakPtr<MenuTargetEntity> target;
};

using MenuEntryPtr = SharedPtr<MenuEntry>;

} // namespace hvn
