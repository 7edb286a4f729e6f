/*
 * Reads a container's scroll offset and extents for scripts, and moves the offset. The getters
 * differ only in the accessor they hand to PushScroll, which pushes a result for non-containers
 * too, so a script can count on a value. SetScroll pops, clamps, stores and then records.
 */
#include "script/components/ComponentOpsScroll.h"

#include "script/components/ComponentOpSupport.h"
#include "ui/ComponentWithScroll.h"

#include <algorithm>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

// Passed to RecordChange as the kind; a ChangeKind of equal value would share its records.
constexpr int32_t kScrollChange = 12;

// Where a scroll offset may go: 0 up to the content that does not fit in the laid-out extent.
int32_t ClampScroll(int32_t value, int32_t contentExtent, int32_t laidOutExtent)
{
    // Taking the larger extent first keeps the limit from going negative: content 300 in 200 gives
    // 100, content 150 in 200 gives 0. With a limit of 100, 140 becomes 100 and -5 becomes 0.
    const int32_t limit = std::max(contentExtent, laidOutExtent) - laidOutExtent;
    return std::max(std::min(value, limit), 0);
}

template <typename Read>
const ScriptStatus* PushScroll(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    return PushIntResult(state, container != nullptr ? read(*container) : 0);
}

} // namespace

const ScriptStatus* GetScrollX(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return PushScroll(component, state, [](const ComponentWithScroll& c) { return c.ScrollX(); });
}

const ScriptStatus* GetScrollY(const ComponentPtr& component, const InterfacePtr&, KilnApp*, ScriptVMState& state)
{
    return PushScroll(component, state, [](const ComponentWithScroll& c) { return c.ScrollY(); });
}

const ScriptStatus* GetScrollWidth(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                   ScriptVMState& state)
{
    return PushScroll(component, state, [](const ComponentWithScroll& c) { return c.ScrollWidth(); });
}

const ScriptStatus* GetScrollHeight(const ComponentPtr& component, const InterfacePtr&, KilnApp*,
                                    ScriptVMState& state)
{
    return PushScroll(component, state, [](const ComponentWithScroll& c) { return c.ScrollHeight(); });
}

const ScriptStatus* SetScroll(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,
                              ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return ScriptStatuses::Ok();
    // The clamp uses the extents as they stand now; a later change of layout or content is not
    // clamped again here. Each axis is limited on its own.
    container->scrollX = ClampScroll(v[0], container->scrollWidth, container->computedWidth);
    container->scrollY = ClampScroll(v[1], container->scrollHeight, container->computedHeight);
    RecordChange(component, interface, state, kScrollChange);
    return ScriptStatuses::Ok();
}

} // namespace hvn::ComponentOps
