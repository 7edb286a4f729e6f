/*
 * Turns a type number and a content kind into a component, and reports on the pools behind the
 * ordinary classes. Create tries the special content kinds first and makes those on the heap;
 * everything else goes through WithPooledClass, the single table from type number to class. The
 * pool queries use the same table, so they look at the very pools Create fills. A new pooled class
 * needs both a PoolSize entry and a case in that table.
 */
#include "ui/ComponentFactory.h"

#include "core/HeapShared.h"
#include "core/PooledShared.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ColourPickers.h"
#include "ui/CompassComponent.h"
#include "ui/MinimapComponent.h"
#include "ui/Containers.h"
#include "ui/HolderComponents.h"
#include "ui/ListComponent.h"
#include "ui/MiniMenuLineComponent.h"
#include "ui/WorldMapComponent.h"
#include "ui/WorldMapOverviewComponent.h"
#include "ui/WorldViewComponent.h"

namespace hvn {

namespace {

// Declared but never defined: it serves only as a template argument that sets these pools apart
// from others of the same class and size.
struct ComponentPoolTag;

// Blocks per class: sized for the largest interface sets the client opens at once.
template <typename T>
struct PoolSize;
// The general template has no body, so pooling a class without an entry here fails to compile. The
// value is a number of blocks: with 48 model components in their pool, the next one comes from the
// heap.
template <> struct PoolSize<ContainerComponent> { static constexpr int32_t kValue = 7168; };
template <> struct PoolSize<RectangleComponent> { static constexpr int32_t kValue = 4096; };
template <> struct PoolSize<TextComponent> { static constexpr int32_t kValue = 6144; };
template <> struct PoolSize<GraphicComponent> { static constexpr int32_t kValue = 20480; };
template <> struct PoolSize<ModelComponent> { static constexpr int32_t kValue = 48; };
template <> struct PoolSize<LineComponent> { static constexpr int32_t kValue = 256; };
template <> struct PoolSize<ButtonComponent> { static constexpr int32_t kValue = 256; };
template <> struct PoolSize<PanelComponent> { static constexpr int32_t kValue = 7168; };
template <> struct PoolSize<CheckboxComponent> { static constexpr int32_t kValue = 128; };
template <> struct PoolSize<TextInputComponent> { static constexpr int32_t kValue = 128; };
template <> struct PoolSize<GridComponent> { static constexpr int32_t kValue = 7168; };
template <> struct PoolSize<ListComponent> { static constexpr int32_t kValue = 128; };

// Must name the same class, size and tag as Pooled does. A difference in any of them would be
// another type with another pool, and the queries below would count the wrong one.
template <typename T>
using BlockOf = PoolControlBlock<T, PoolSize<T>::kValue, ComponentPoolTag>;
template <typename T>
using PoolOf = typename BlockOf<T>::Pool;

template <typename T>
ComponentPtr Pooled(InterfaceStore* store, uint16_t contentKind)
{
    return ComponentPtr(MakePooledShared<T, PoolSize<T>::kValue, ComponentPoolTag>(store, contentKind));
}

template <typename T>
ComponentPtr Heap(InterfaceStore* store, uint16_t contentKind)
{
    return ComponentPtr(MakeHeapShared<T>(store, contentKind));
}

// Calls visit with a null pointer of the pooled class of the type; false for a type without one.
template <typename F>
bool WithPooledClass(uint8_t type, F&& visit)
{
    // The null pointer carries nothing but its static type, from which the visitor deduces the
    // class; it must not be dereferenced.
    switch (type) {
    case 0: visit(static_cast<ContainerComponent*>(nullptr)); return true;
    case 3: visit(static_cast<RectangleComponent*>(nullptr)); return true;
    case 4: visit(static_cast<TextComponent*>(nullptr)); return true;
    case 5: visit(static_cast<GraphicComponent*>(nullptr)); return true;
    case 6: visit(static_cast<ModelComponent*>(nullptr)); return true;
    case 9: visit(static_cast<LineComponent*>(nullptr)); return true;
    case 10: visit(static_cast<ButtonComponent*>(nullptr)); return true;
    case 11: visit(static_cast<PanelComponent*>(nullptr)); return true;
    case 12: visit(static_cast<CheckboxComponent*>(nullptr)); return true;
    case 13: visit(static_cast<TextInputComponent*>(nullptr)); return true;
    case 15: visit(static_cast<GridComponent*>(nullptr)); return true;
    case 16: visit(static_cast<ListComponent*>(nullptr)); return true;
    // The visitor is not called here, so callers keep the value they started with: an empty
    // pointer, 0 or -1.
    default: return false;
    }
}

// Factory defaults the base constructor does not set: the plain drawn types and the containers
// take part in hit testing only through their hooks or settings.
void ApplyDefaults(Component& c)
{
    // The types not listed, such as 6, 10 and 16, keep what their constructor set.
    switch (c.type) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 9:
    case 11:
    case 15: c.interactive = 0; break;
    default: break;
    }
}

} // namespace

ComponentPtr ComponentFactory::Create(InterfaceStore* store, uint8_t typeByte, uint16_t contentKind)
{
    // Drops the top bit of the byte, so 0x84 and 0x04 both make type 4.
    const auto type = uint8_t(typeByte & 0x7f);
    ComponentPtr made;
    // A special kind counts only together with its type: kind 1408 on type 3 ends in the last
    // branch as an ordinary rectangle. The holder kind is the exception, since its second test
    // accepts any type, even one without a pooled class. That test must therefore stay after the
    // one for type 0.
    if (contentKind == kHuePickerKind && type == 0)
        made = Heap<HuePickerComponent>(store, contentKind);
    else if (contentKind == kColourGridPickerKind && type == 0)
        made = Heap<ColourGridPickerComponent>(store, contentKind);
    else if (contentKind == kMiniMenuLineKind && type == 4)
        made = Heap<MiniMenuLineComponent>(store, contentKind);
    else if (contentKind == kWorldMapKind && type == 0)
        made = Heap<WorldMapComponent>(store, contentKind);
    else if (contentKind == kWorldMapOverviewKind && type == 0)
        made = Heap<WorldMapOverviewComponent>(store, contentKind);
    else if (contentKind == kHolderKind && type == 0)
        made = Heap<ContainerHolderComponent>(store, contentKind);
    else if (contentKind == kHolderKind)
        made = Heap<TextHolderComponent>(store, contentKind);
    else if ((contentKind == kWorldViewKind || contentKind == kSecondWorldViewKind) && type == 0) {
        made = Heap<WorldViewComponent>(store, contentKind);
        // Set after construction, because the shared pointer exists only once the object is made.
        // The check matters since the allocation may have failed and the pointer is dereferenced.
        if (made)
            static_cast<WorldViewComponent&>(*made).self = made;
    } else if (contentKind == kMinimapKind && type == 0) {
        made = Heap<MinimapComponent>(store, contentKind);
        if (made)
            static_cast<MinimapComponent&>(*made).self = made;
    } else if (contentKind == kCompassKind && type == 5)
        made = Heap<CompassComponent>(store, contentKind);
    else
        WithPooledClass(type, [&](auto* tag) {
            using T = std::remove_pointer_t<decltype(tag)>;
            // Compiled once for each class in the table. For a type without a class it does not
            // run, and the result stays empty.
            made = Pooled<T>(store, contentKind);
        });
    // Runs for heap-made special components as well as pooled ones.
    if (made)
        ApplyDefaults(*made);
    return made;
}

int32_t ComponentFactory::PoolCapacity(uint8_t type)
{
    int32_t capacity = 0;
    (void)WithPooledClass(type, [&](auto* tag) { capacity = PoolSize<std::remove_pointer_t<decltype(tag)>>::kValue; });
    return capacity;
}

// Counts pool blocks only; components of this type that went to the heap are not included.
int32_t ComponentFactory::PoolInUse(uint8_t type)
{
    int32_t count = 0;
    (void)WithPooledClass(type, [&](auto* tag) { count = PoolOf<std::remove_pointer_t<decltype(tag)>>::Count(); });
    return count;
}

int32_t ComponentFactory::PoolSlotAt(uint8_t type, int32_t position)
{
    int32_t slot = -1;
    (void)WithPooledClass(type, [&](auto* tag) {
        using Pool = PoolOf<std::remove_pointer_t<decltype(tag)>>;
        // Positions run from 0 to one below the count. Anything else must not reach DenseAt and
        // leaves the answer at -1.
        if (position >= 0 && position < Pool::Count())
            slot = Pool::Instance().DenseAt(position);
    });
    return slot;
}

// Searches the blocks in use one by one and compares addresses, so the cost grows with the pool's
// use, up to 20480 steps for type 5. A component on the heap matches no block.
int32_t ComponentFactory::PoolSlotOf(const Component& component)
{
    int32_t found = -1;
    (void)WithPooledClass(component.type, [&](auto* tag) {
        using Pool = PoolOf<std::remove_pointer_t<decltype(tag)>>;
        auto& pool = Pool::Instance();
        for (int32_t position = 0; position < Pool::Count(); ++position) {
            const int32_t slot = pool.DenseAt(position);
            if (pool.SlotAddress(slot)->Object() == &component) {
                found = slot;
                break;
            }
        }
    });
    return found;
}

} // namespace hvn
