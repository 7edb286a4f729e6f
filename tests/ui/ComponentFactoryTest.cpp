// The component factory: class by (type, content kind), pools per class with heap fall-back,
// the order of released slots, and ownership through the child lists.

#include "ui/ComponentFactory.h"

#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/MiniMenuLineComponent.h"
#include "ui/ColourPickers.h"
#include "ui/Containers.h"
#include "ui/HolderComponents.h"
#include "ui/ListComponent.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

using namespace hvn;

namespace {

struct CreateCase {
    uint8_t type;
    uint16_t kind;
    std::type_index made;
};

std::type_index Kind(const ComponentPtr& c)
{
    if (!c)
        return std::type_index(typeid(void));
    const Component& made = *c;
    return std::type_index(typeid(made));
}

TEST(ComponentFactoryTest, EveryTypeAndSpecialKindMakesItsClass)
{
    const std::vector<CreateCase> cases = {
        { 0, 0, typeid(ContainerComponent) },
        { 3, 0, typeid(RectangleComponent) },
        { 4, 0, typeid(TextComponent) },
        { 5, 0, typeid(GraphicComponent) },
        { 6, 0, typeid(ModelComponent) },
        { 9, 0, typeid(LineComponent) },
        { 10, 0, typeid(ButtonComponent) },
        { 11, 0, typeid(PanelComponent) },
        { 12, 0, typeid(CheckboxComponent) },
        { 13, 0, typeid(TextInputComponent) },
        { 15, 0, typeid(GridComponent) },
        { 16, 0, typeid(ListComponent) },
        // The top bit of the type byte is not part of the type.
        { 0x80 | 3, 0, typeid(RectangleComponent) },
        { 0, 1408, typeid(HuePickerComponent) },
        { 0, 1409, typeid(ColourGridPickerComponent) },
        // A special kind with another type byte makes the type's own class.
        { 5, 1408, typeid(GraphicComponent) },
        { 11, 1409, typeid(PanelComponent) },
        { 3, 1406, typeid(RectangleComponent) },
        { 4, 1406, typeid(MiniMenuLineComponent) },
        { 0, 1339, typeid(ContainerComponent) },
        // Holders: a container on type 0, a text on any other type, a type without a class
        // included.
        { 0, 1405, typeid(ContainerHolderComponent) },
        { 9, 1405, typeid(TextHolderComponent) },
        { 4, 1405, typeid(TextHolderComponent) },
        { 1, 1405, typeid(TextHolderComponent) },
        // A script-made child (kind 0) of type 16 is a list.
        { 16, 0, typeid(ListComponent) },
        { 1, 0, typeid(void) },
        { 2, 0, typeid(void) },
        { 7, 0, typeid(void) },
        { 8, 0, typeid(void) },
        { 14, 0, typeid(void) },
        { 17, 0, typeid(void) },
        { 127, 0, typeid(void) },
    };
    for (const CreateCase& row : cases) {
        const ComponentPtr c = ComponentFactory::Create(nullptr, row.type, row.kind);
        EXPECT_EQ(Kind(c), row.made) << "type " << int(row.type) << " kind " << row.kind;
        if (c) {
            // A text holder is a text whatever its record's type: code that looks at the type
            // byte must not take it for the record type's class.
            const int expectedType = row.made == typeid(TextHolderComponent) ? 4 : row.type & 0x7f;
            EXPECT_EQ(c->type, expectedType);
            EXPECT_EQ(c->contentKind, row.kind);
        }
    }
}

TEST(ComponentFactoryTest, DefaultsAndPoolCapacities)
{
    struct Row {
        uint8_t type;
        int32_t capacity;
        uint8_t interactive;
    };
    const std::vector<Row> rows = { { 0, 7168, 0 },  { 3, 4096, 0 }, { 4, 6144, 0 },  { 5, 20480, 0 },
                                    { 6, 48, 1 },    { 9, 256, 0 },  { 10, 256, 1 },  { 11, 7168, 0 },
                                    { 12, 128, 1 },  { 13, 128, 1 }, { 15, 7168, 0 }, { 16, 128, 1 } };
    for (const Row& row : rows) {
        EXPECT_EQ(ComponentFactory::PoolCapacity(row.type), row.capacity) << int(row.type);
        const ComponentPtr c = ComponentFactory::Create(nullptr, row.type, 0);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->interactive, row.interactive) << int(row.type);
        EXPECT_GE(ComponentFactory::PoolSlotOf(*c), 0) << int(row.type);
    }
    EXPECT_EQ(ComponentFactory::PoolCapacity(1), 0);
    const ComponentPtr line = ComponentFactory::Create(nullptr, 9, 0);
    EXPECT_EQ(static_cast<LineComponent&>(*line).lineWidth, 1);
    EXPECT_FALSE(static_cast<LineComponent&>(*line).mirrored);
    EXPECT_FALSE(static_cast<RectangleComponent&>(*ComponentFactory::Create(nullptr, 3, 0)).filled);
    // Special kinds never take a pool block.
    const ComponentPtr picker = ComponentFactory::Create(nullptr, 0, 1408);
    EXPECT_EQ(ComponentFactory::PoolSlotOf(*picker), -1);
    EXPECT_EQ(ComponentFactory::PoolSlotOf(*ComponentFactory::Create(nullptr, 0, 1405)), -1);
    EXPECT_EQ(ComponentFactory::PoolSlotOf(*ComponentFactory::Create(nullptr, 4, 1405)), -1);
}

TEST(ComponentFactoryTest, AFullPoolFallsBackToTheHeapUntilABlockReturns)
{
    constexpr uint8_t kCheckBox = 12;
    const int32_t capacity = ComponentFactory::PoolCapacity(kCheckBox);
    ASSERT_EQ(ComponentFactory::PoolInUse(kCheckBox), 0);
    std::vector<ComponentPtr> live;
    for (int32_t i = 0; i < capacity; ++i)
        live.push_back(ComponentFactory::Create(nullptr, kCheckBox, 0));
    // The 128th is still pooled.
    EXPECT_GE(ComponentFactory::PoolSlotOf(*live.back()), 0);
    EXPECT_EQ(ComponentFactory::PoolInUse(kCheckBox), capacity);
    const ComponentPtr overflow = ComponentFactory::Create(nullptr, kCheckBox, 0);
    ASSERT_TRUE(overflow);
    EXPECT_EQ(ComponentFactory::PoolSlotOf(*overflow), -1);

    // Releasing the block at in-use position 5 moves the last in-use slot into that position.
    const int32_t released = ComponentFactory::PoolSlotAt(kCheckBox, 5);
    const int32_t last = ComponentFactory::PoolSlotAt(kCheckBox, capacity - 1);
    auto it = live.begin();
    for (; it != live.end(); ++it) {
        if (ComponentFactory::PoolSlotOf(**it) == released)
            break;
    }
    ASSERT_NE(it, live.end());
    live.erase(it);
    EXPECT_EQ(ComponentFactory::PoolInUse(kCheckBox), capacity - 1);
    EXPECT_EQ(ComponentFactory::PoolSlotAt(kCheckBox, 5), last);

    // The next check box takes the freed block again.
    const ComponentPtr again = ComponentFactory::Create(nullptr, kCheckBox, 0);
    EXPECT_EQ(ComponentFactory::PoolSlotOf(*again), released);
    EXPECT_EQ(ComponentFactory::PoolInUse(kCheckBox), capacity);
}

TEST(ComponentFactoryTest, AWeakReferenceKeepsTheBlockButNotTheComponent)
{
    constexpr uint8_t kLine = 9;
    const int32_t before = ComponentFactory::PoolInUse(kLine);
    ComponentPtr line = ComponentFactory::Create(nullptr, kLine, 0);
    const ComponentWeakPtr weak = line;
    line = ComponentPtr();
    EXPECT_FALSE(weak.Lock());
    // The block goes back only with the last weak reference.
    EXPECT_EQ(ComponentFactory::PoolInUse(kLine), before + 1);
}

TEST(ComponentFactoryTest, ReleasingARootReleasesItsTree)
{
    ComponentPtr root = ComponentFactory::Create(nullptr, 0, 0);
    ComponentPtr panel = ComponentFactory::Create(nullptr, 11, 0);
    ComponentPtr rect = ComponentFactory::Create(nullptr, 3, 0);
    auto* rootBox = root->AsContainer();
    rootBox->AppendStaticChild(ChildEntry { 0, panel });
    panel->parent = root;
    Component::SetDynamicParent(*rect, panel, 7);
    ASSERT_TRUE(panel->AsContainer()->AddDynamicChild(rect));
    const ComponentWeakPtr weakPanel = panel;
    const ComponentWeakPtr weakRect = rect;
    panel = ComponentPtr();
    rect = ComponentPtr();
    ASSERT_TRUE(weakRect.Lock());
    EXPECT_EQ(weakRect.Lock()->parent.Lock().Get(), weakPanel.Lock().Get());
    root = ComponentPtr();
    EXPECT_FALSE(weakPanel.Lock());
    EXPECT_FALSE(weakRect.Lock());
}

TEST(ComponentFactoryTest, ComponentsReleasedOnAnotherThreadReturnTheirBlocks)
{
    constexpr uint8_t kPanel = 11;
    const int32_t before = ComponentFactory::PoolInUse(kPanel);
    std::vector<ComponentPtr> made;
    for (int32_t i = 0; i < 64; ++i)
        made.push_back(ComponentFactory::Create(nullptr, kPanel, 0));
    std::thread worker([moved = std::move(made)]() mutable { moved.clear(); });
    made.clear();
    for (int32_t i = 0; i < 64; ++i)
        made.push_back(ComponentFactory::Create(nullptr, kPanel, 0));
    worker.join();
    made.clear();
    EXPECT_EQ(ComponentFactory::PoolInUse(kPanel), before);
}

} // namespace
