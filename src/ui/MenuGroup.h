#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "ui/MenuEntry.h"

#include <algorithm>
#include <cstdint>

namespace hvn {

// The options that act on one target (one group key and target text), in display order:
// targeting, then ordinary, then low priority, newest first in each. Groups come from a
// process-wide pool of 48 blocks (one mutex), then the heap. Main thread only (the pool: any).
// A group's options with room for 16 inline; inserting anywhere keeps the order of the others.
class MenuGroupOptions {
public:
    [[nodiscard]] size_t Size() const { return m_options.Size(); }
    [[nodiscard]] bool IsEmpty() const { return m_options.IsEmpty(); }
    [[nodiscard]] const MenuEntryPtr& Front() const { return m_options[0]; }
    const MenuEntryPtr& operator[](size_t i) const { return m_options[i]; }
    [[nodiscard]] MenuEntryPtr* begin() { return m_options.begin(); }
    [[nodiscard]] MenuEntryPtr* end() { return m_options.end(); }
    [[nodiscard]] const MenuEntryPtr* begin() const { return m_options.begin(); }
    [[nodiscard]] const MenuEntryPtr* end() const { return m_options.end(); }
    void PushBack(const MenuEntryPtr& option) { m_options.PushBack(option); }
    void Clear() { m_options.Clear(); }
    void Insert(const MenuEntryPtr* at, const MenuEntryPtr& option)
    {
        const size_t index = size_t(at - m_options.begin());
        m_options.PushBack(option);
        std::rotate(m_options.begin() + index, m_options.end() - 1, m_options.end());
    }

private:
    SmallVector<MenuEntryPtr, 16> m_options;
};

// The three classes that order options inside a group and groups in the group list.
enum class MenuPriority : uint8_t { Targeting, Ordinary, Low };

struct MenuGroup {
    static constexpr int32_t kPoolBlocks = 48;

    [[nodiscard]] static SharedPtr<MenuGroup> Create();

    String targetText;
    MenuGroupOptions options;
    // The class of the head option when the group last got a new head, and when that was: the
    // group list is ordered by class, then most recent first.
    MenuPriority placedClass = MenuPriority::Ordinary;
    uint64_t placedStamp = 0;
};

using MenuGroupPtr = SharedPtr<MenuGroup>;

// The class of an action code: the seven targeting codes, other codes up to 999, 1000 and above.
[[nodiscard]] MenuPriority PriorityOfCode(int32_t code);
[[nodiscard]] bool IsTargetingCode(int32_t code);

} // namespace hvn
