// The focus part of the components that can hold the keyboard focus: each names its own
// component as owner, and once that component is gone the manager has no focus owner left.

#include "ManagerTestSupport.h"

#include "ui/ComponentFactory.h"
#include "ui/FocusTarget.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::ManagerFixture;

TEST(FocusTargetTest, AGoneTargetsOwnerIsEmpty)
{
    for (uint8_t type : { uint8_t(13), uint8_t(16) }) {
        SCOPED_TRACE(int(type));
        ManagerFixture f;
        ComponentPtr component = ComponentFactory::Create(&f.store, type, 0);
        ComponentPtr other = ComponentFactory::Create(&f.store, type, 0);
        ASSERT_TRUE(component);
        FocusTarget* target = component->AsFocusTarget();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->GetOwner().Get(), component.Get());
        EXPECT_TRUE(target->IsOwner(component));
        EXPECT_FALSE(target->IsOwner(other));
        EXPECT_FALSE(target->IsOwner(ComponentPtr()));

        f.manager.SetKeyboardFocus(target);
        ASSERT_EQ(f.manager.FocusOwner(), target);
        const ComponentWeakPtr weak(component);
        component = ComponentPtr();
        EXPECT_FALSE(weak.Lock());
        EXPECT_EQ(f.manager.FocusOwner(), nullptr) << "the manager holds the focus only through its component";
        // The other component keeps its own owner.
        EXPECT_EQ(other->AsFocusTarget()->GetOwner().Get(), other.Get());
    }
}
