// The holder components (content kind 1405): visited only while the holders are shown, each
// publishes its anchor point, the right edge of its box 12 pixels above its top.

#include "ManagerTestSupport.h"

#include "ui/ComponentFactory.h"
#include "ui/HolderComponents.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;

namespace {

// Root 1: a container (0) holding a container holder (1) at (30, 40) sized 50 x 20.
struct HolderScreen : ManagerFixture {
    HolderScreen()
    {
        tree = kiln_test::BuildInterface(store, 1, { { 0, -1, 0, 0, 400, 300 } });
        holder = ComponentFactory::Create(&store, 0, ComponentFactory::kHolderKind);
        holder->interfaceId = 1;
        holder->componentIndex = 1;
        holder->parentIndex = 0;
        holder->x = holder->computedX = 30;
        holder->y = holder->computedY = 40;
        holder->width = holder->computedWidth = 50;
        holder->height = holder->computedHeight = 20;
        holder->parent = tree->components[0].child;
        tree->components.PushBack(ChildEntry { 0, holder });
        tree->components[0].child->AsContainer()->AppendStaticChild(ChildEntry { 0, holder });
        manager.SetRootInterface(1);
    }
    SharedPtr<DecodedInterface> tree;
    ComponentPtr holder;
};

} // namespace

TEST(HolderComponents, AContainerHolderPublishesItsAnchorOnlyWhileHoldersAreShown)
{
    HolderScreen s;
    ASSERT_NE(dynamic_cast<ContainerHolderComponent*>(s.holder.Get()), nullptr);
    HolderAnchor* anchor = s.manager.Anchor();
    ASSERT_NE(anchor, nullptr);
    s.manager.Tick(0);
    EXPECT_EQ(anchor->x, 0) << "a hidden holder is not visited";
    EXPECT_EQ(anchor->y, 0);

    s.host.overlaysEnabled = true;
    s.manager.Tick(0);
    EXPECT_EQ(anchor->x, 80);
    EXPECT_EQ(anchor->y, 28);

    // Moved and shown: the next tick publishes the new place.
    s.holder->x = s.holder->computedX = 100;
    s.manager.Tick(0);
    EXPECT_EQ(anchor->x, 150);
}

TEST(HolderComponents, ATextHolderPublishesItsAnchorAndWithoutAnInterfaceNothing)
{
    ManagerFixture f;
    ComponentPtr text = ComponentFactory::Create(&f.store, 9, ComponentFactory::kHolderKind);
    ASSERT_NE(dynamic_cast<TextHolderComponent*>(text.Get()), nullptr);
    text->computedWidth = 7;
    text->Update(5, 100, false, false, false, 0);
    EXPECT_EQ(f.manager.Anchor()->x, 12);
    EXPECT_EQ(f.manager.Anchor()->y, 88);

    // A holder outside any store has nowhere to publish: nothing happens.
    ComponentPtr loose = ComponentFactory::Create(nullptr, 0, ComponentFactory::kHolderKind);
    loose->Update(1, 2, false, false, false, 0);
    EXPECT_EQ(f.manager.Anchor()->x, 12);
}
