/*
 * Script instructions that read and change layout: panel and grid settings, padding, position,
 * size, aspect and scroll size. Apart from padding, setters compare the operands with what is
 * stored and call ChildrenChanged on the component or its parent when something differs. Position,
 * size and aspect then run a layout through Apply, padding and scroll size relayout a narrower
 * scope, and the panel and grid settings stop at the notification. Panel and grid instructions
 * raise on the wrong kind of component, while the others consume their operands and carry on.
 */
#include "script/components/ComponentOpsLayout.h"

#include "script/components/ComponentOpSupport.h"
#include "ui/Component.h"
#include "ui/ComponentServices.h"
#include "ui/Containers.h"
#include "ui/InterfaceStore.h"

#include <algorithm>

namespace hvn::ComponentOps {

using namespace component_op;

namespace {

constexpr int32_t kPositionChange = 11;

// Null covers a missing component, another type number and a failed cast alike, so callers need a
// single test.
PanelComponent* AsPanel(const ComponentPtr& component)
{
    return component && component->type == 11 ? dynamic_cast<PanelComponent*>(component.Get()) : nullptr;
}

GridComponent* AsGrid(const ComponentPtr& component)
{
    return component && component->type == 15 ? dynamic_cast<GridComponent*>(component.Get()) : nullptr;
}

// Needs a non-null component, as it is dereferenced at once. Without a store or services no layout
// takes place and no error is raised.
void Relayout(const ComponentPtr& component, RelayoutScope scope)
{
    ComponentServices* services = component->store != nullptr ? component->store->Services() : nullptr;
    if (services != nullptr)
        services->Relayout(component, scope);
}

// Stores a value; a change first runs `notify`.
template <typename T, typename V, typename Notify>
void StoreNotifying(T& field, V value, Notify notify)
{
    // Compares with the value as it would be stored, after conversion to the field's type. An
    // equal value causes neither a notification nor a write.
    if (field == T(value))
        return;
    // Whatever the notification reaches still reads the old value at this point, so the order of
    // these two steps matters.
    notify();
    field = T(value);
}

// The parent's layout-changed notification, then (for sizes) the component's own.
struct LayoutNotifier {
    // A raw pointer is enough because a notifier lives within one instruction, whose ComponentPtr
    // holds the component.
    Component* component;
    // False for a move, which concerns the parent's arrangement; true for size and aspect, which
    // also bear on the component's own children.
    bool own;

    void operator()() const
    {
        // The parent is held weakly, so Lock gives null when there is none and that notification
        // is skipped.
        if (ComponentPtr parent = component->parent.Lock())
            parent->ChildrenChanged();
        if (own)
            component->ChildrenChanged();
    }
};

// Lays the component out in its parent, and a container's children after it.
void Apply(const ComponentPtr& component)
{
    // The component goes first because its children are arranged within the size this step works
    // out.
    Relayout(component, RelayoutScope::InParent);
    if (ComponentRef::IsContainer(component))
        Relayout(component, RelayoutScope::Container);
}

// Clamps before narrowing: with a last mode of 5, -2 becomes 0 and 256 becomes 5. A plain cast
// would have turned 256 into 0.
uint8_t ClampMode(int32_t mode, int32_t last) { return uint8_t(std::clamp(mode, 0, last)); }

// Grid queries: a parameter below 1 counts as 1, as the first arrangement makes it.
int32_t Divisor(int32_t parameter) { return std::max(parameter, 1); }

struct GridExtent {
    int32_t width;
    int32_t height;
};

// Takes the larger of the laid-out size and the scroll size on each axis: a grid 200 wide with a
// scroll width of 500 counts as 500.
GridExtent ExtentOf(GridComponent& grid)
{
    return { std::max(grid.computedWidth, grid.ScrollWidth()), std::max(grid.computedHeight, grid.ScrollHeight()) };
}

// Raises for anything but a grid; otherwise `read` gets the grid with its full extent and its
// result is pushed.
template <typename Read>
const ScriptStatus* QueryGrid(const ComponentPtr& component, ScriptVMState& state, Read read)
{
    GridComponent* grid = AsGrid(component);
    if (grid == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, read(*grid, ExtentOf(*grid)));
}

} // namespace

#define KILN_LAYOUT_OP(name)                                                                                 \
    const ScriptStatus* name(const ComponentPtr& component, const InterfacePtr& interface, KilnApp*,         \
                             ScriptVMState& state)

KILN_LAYOUT_OP(GetSpacing)
{
    (void)interface;
    if (PanelComponent* panel = AsPanel(component))
        return PushIntResult(state, panel->spacing);
    if (GridComponent* grid = AsGrid(component))
        return PushIntResult(state, grid->spacing);
    return ScriptError::Raise();
}

KILN_LAYOUT_OP(SetSpacing)
{
    (void)interface;
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Panels and grids each have their own spacing field; the pointer lets one compare-and-notify
    // step serve both. It stays null for other kinds, which then raise with the operand already
    // popped.
    int32_t* spacing = nullptr;
    if (PanelComponent* panel = AsPanel(component))
        spacing = &panel->spacing;
    else if (GridComponent* grid = AsGrid(component))
        spacing = &grid->spacing;
    if (spacing == nullptr)
        return ScriptError::Raise();
    StoreNotifying(*spacing, v[0], [&] { component->ChildrenChanged(); });
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(GetVertical)
{
    (void)interface;
    PanelComponent* panel = AsPanel(component);
    if (panel == nullptr)
        return ScriptError::Raise();
    return PushIntResult(state, panel->vertical ? 1 : 0);
}

KILN_LAYOUT_OP(SetVertical)
{
    (void)interface;
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    PanelComponent* panel = AsPanel(component);
    if (panel == nullptr)
        return ScriptError::Raise();
    // The operand is reduced to a bool before the comparison, so going from 0 to 2 counts as no
    // change.
    StoreNotifying(panel->vertical, v[0] == 1, [&] { panel->ChildrenChanged(); });
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(GetGridSettings)
{
    (void)interface;
    GridComponent* grid = AsGrid(component);
    if (grid == nullptr)
        return ScriptError::Raise();
    return PushInts(state, { grid->cellSizeMode ? 1 : 0, grid->columns, grid->rows });
}

KILN_LAYOUT_OP(SetGridSettings)
{
    (void)interface;
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    GridComponent* grid = AsGrid(component);
    if (grid == nullptr)
        return ScriptError::Raise();
    const bool mode = v[0] == 1;
    // One test covers all three values, so changing them together sends a single notification.
    // Here it follows the writes, unlike StoreNotifying, which notifies before it writes.
    if (grid->cellSizeMode != mode || grid->columns != v[1] || grid->rows != v[2]) {
        grid->cellSizeMode = mode;
        grid->columns = v[1];
        grid->rows = v[2];
        grid->ChildrenChanged();
    }
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(GetGridColumns)
{
    (void)interface;
    return QueryGrid(component, state, [](const GridComponent& g, GridExtent e) {
        // In cell size mode `columns` holds a cell width, so the count is derived: an extent of
        // 500 with 120 gives 4, as integer division drops the rest. Otherwise `columns` is the
        // count itself.
        return g.cellSizeMode ? e.width / Divisor(g.columns) : g.columns;
    });
}

KILN_LAYOUT_OP(GetGridRows)
{
    (void)interface;
    return QueryGrid(component, state, [](const GridComponent& g, GridExtent e) {
        // `rows` has the same double meaning: a cell height in cell size mode, a count otherwise.
        return g.cellSizeMode ? e.height / Divisor(g.rows) : g.rows;
    });
}

KILN_LAYOUT_OP(GetGridCellWidth)
{
    (void)interface;
    return QueryGrid(component, state, [](const GridComponent& g, GridExtent e) {
        // Spacing is taken out of each cell's share: 500 across 4 columns with spacing 5 gives 125
        // - 5 = 120. In cell size mode a stored width of 120 gives 115.
        return (g.cellSizeMode ? g.columns : e.width / Divisor(g.columns)) - g.spacing;
    });
}

KILN_LAYOUT_OP(GetGridCellHeight)
{
    (void)interface;
    return QueryGrid(component, state, [](const GridComponent& g, GridExtent e) {
        // With 0 rows, an extent of 300 and spacing 10, the divisor becomes 1 and the result is
        // 290 instead of a division by zero.
        return (g.cellSizeMode ? g.rows : e.height / Divisor(g.rows)) - g.spacing;
    });
}

KILN_LAYOUT_OP(GetPadding)
{
    (void)interface;
    // Padding asks for type 0 on top of the container test, while SetScrollSize accepts whatever
    // IsContainer does.
    ComponentWithScroll* container = component && component->type == 0 ? ComponentRef::IsContainer(component) : nullptr;
    if (container == nullptr)
        return PushInts(state, { 0, 0, 0, 0 });
    return PushInts(state, { container->insetLeft, container->insetTop, container->insetRight, container->insetBottom });
}

KILN_LAYOUT_OP(SetPadding)
{
    (void)interface;
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComponentWithScroll* container = component && component->type == 0 ? ComponentRef::IsContainer(component) : nullptr;
    if (container == nullptr)
        return ScriptStatuses::Ok();
    // Insets are stored in 16 bits without a range check, so -1 becomes 65535.
    container->insetLeft = uint16_t(v[0]);
    container->insetTop = uint16_t(v[1]);
    container->insetRight = uint16_t(v[2]);
    container->insetBottom = uint16_t(v[3]);
    // Nothing is compared beforehand, so the content is laid out again even when the four insets
    // are unchanged.
    Relayout(component, RelayoutScope::Content);
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(SetPosition)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    const LayoutNotifier notify { component.Get(), false };
    StoreNotifying(component->x, v[0], notify);
    StoreNotifying(component->y, v[1], notify);
    // The position modes run from 0 to 5, while the size modes below stop at 4; out-of-range
    // operands land on the nearest end.
    StoreNotifying(component->xMode, ClampMode(v[2], 5), notify);
    StoreNotifying(component->yMode, ClampMode(v[3], 5), notify);
    Apply(component);
    // Recorded after Apply, when the new position has been through layout, and also when the
    // operands changed nothing.
    RecordChange(component, interface, state, kPositionChange);
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(SetSize)
{
    (void)interface;
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    const LayoutNotifier notify { component.Get(), true };
    // Each field is compared on its own, so one call can notify the parent and the component up to
    // four times before the single layout pass.
    StoreNotifying(component->width, v[0], notify);
    StoreNotifying(component->height, v[1], notify);
    StoreNotifying(component->widthMode, ClampMode(v[2], 4), notify);
    StoreNotifying(component->heightMode, ClampMode(v[3], 4), notify);
    Apply(component);
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(SetAspect)
{
    (void)interface;
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (!component)
        return ScriptStatuses::Ok();
    const LayoutNotifier notify { component.Get(), true };
    StoreNotifying(component->aspectWidth, v[0], notify);
    StoreNotifying(component->aspectHeight, v[1], notify);
    // Runs whether or not the aspect changed; the comparison above saves just the notifications.
    Apply(component);
    return ScriptStatuses::Ok();
}

KILN_LAYOUT_OP(SetScrollSize)
{
    (void)interface;
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ComponentWithScroll* container = ComponentRef::IsContainer(component);
    if (container == nullptr)
        return ScriptStatuses::Ok();
    StoreNotifying(container->scrollWidth, v[0], [&] { container->ChildrenChanged(); });
    StoreNotifying(container->scrollHeight, v[1], [&] { container->ChildrenChanged(); });
    // Only the container scope is laid out: the scroll size affects what is inside, so the
    // component's place in its parent is not worked out again.
    Relayout(component, RelayoutScope::Container);
    return ScriptStatuses::Ok();
}

#undef KILN_LAYOUT_OP

} // namespace hvn::ComponentOps
