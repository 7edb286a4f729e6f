// Containers: the container test, dynamic parents, dynamic children with their index and free
// ids, draw orders, hidden copies and the scroll clamp.

#include "support/CountingReportHook.h"

#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

// Builds small component trees by hand and checks how containers store, find, order and drop their
// children. Make gives a component the interface id and index that dynamic children later take
// over, and AddChild hangs such a child under a parent. It calls SetDynamicParent before
// AddDynamicChild, because the second call receives no id and has to take it from the child. Ids
// are shared by the whole dynamic tree below a static root, so several tests change one level and
// look the result up at another.
ComponentPtr Make(uint8_t type, uint16_t interfaceId = 3, uint16_t index = 1)
{
    ComponentPtr c = MakeRecordComponent(nullptr, type, 0);
    c->interfaceId = interfaceId;
    c->componentIndex = index;
    return c;
}

// The component must be a container: IsContainer answers null for anything else, and that null
// would be dereferenced here.
ComponentWithScroll& ScrollBox(const ComponentPtr& c) { return *ComponentRef::IsContainer(c); }

// Makes a dynamic child of parent with this id and adds it; answers the child.
ComponentPtr AddChild(const ComponentPtr& parent, int32_t id, uint8_t type = 3, bool* added = nullptr)
{
    ComponentPtr child = MakeRecordComponent(nullptr, type, 0);
    Component::SetDynamicParent(*child, parent, id);
    // A refused child is still returned to the caller, so a test that expects a refusal has to
    // pass added.
    const bool ok = ScrollBox(parent).AddDynamicChild(child);
    if (added != nullptr)
        *added = ok;
    return child;
}

std::vector<Component*> Order(const Vector<ChildEntry>& list)
{
    std::vector<Component*> out;
    for (const ChildEntry& e : list)
        out.push_back(e.child.Get());
    return out;
}

TEST(Component, UndecodedComponentHasNoId)
{
    ComponentPtr c = MakeRecordComponent(nullptr, 5, 0);
    EXPECT_EQ(c->interfaceId, 0xffff);
    EXPECT_EQ(c->componentIndex, 0xffff);
    EXPECT_EQ(c->dynamicChildId, 0xffff);
    EXPECT_EQ(c->parentIndex, 0xffff);
    // Both halves of the id are 0xffff. Together they fill all 32 bits, which reads as -1 in a
    // signed number.
    EXPECT_EQ(c->Uid(), -1);
    c->interfaceId = 5;
    c->componentIndex = 3;
    EXPECT_EQ(c->Uid(), 5 * 65536 + 3);
}

TEST(Component, ContainerTestByType)
{
    EXPECT_EQ(ComponentRef::IsContainer(ComponentPtr()), nullptr);
    for (uint8_t type : { 0, 11, 15 })
        EXPECT_NE(ComponentRef::IsContainer(MakeRecordComponent(nullptr, type, 0)), nullptr) << int(type);
    for (uint8_t type : { 3, 4, 5, 6, 9, 10, 12, 13, 16})
        EXPECT_EQ(ComponentRef::IsContainer(MakeRecordComponent(nullptr, type, 7)), nullptr) << int(type);
    EXPECT_EQ(MakeRecordComponent(nullptr, 7, 0), ComponentPtr());
}

TEST(Component, DynamicRootIsTheStaticContainerOrTheParent)
{
    ComponentPtr root = Make(0, 9, 4);
    ComponentPtr inner = AddChild(root, 1, 0);
    EXPECT_EQ(inner->dynamicRoot.Lock(), root);
    // The child carries the ids of its static container, so both have the Uid 9 * 65536 + 4 =
    // 589828. Only dynamicChildId tells them apart.
    EXPECT_EQ(inner->interfaceId, 9);
    EXPECT_EQ(inner->componentIndex, 4);
    EXPECT_EQ(inner->parentIndex, 4);
    EXPECT_EQ(inner->dynamicChildId, 1);
    ComponentPtr leaf = AddChild(inner, 2);
    EXPECT_EQ(leaf->dynamicRoot.Lock(), root);  // the parent's own root
    EXPECT_EQ(leaf->parent.Lock(), inner);

    // A parent whose root is gone becomes the root itself.
    ComponentPtr orphanParent = MakeRecordComponent(nullptr, 0, 0);
    {
        // gone has no other owner, so it dies at the end of this block. orphanParent keeps its
        // dynamic id 5 but its weak root reference no longer locks.
        ComponentPtr gone = Make(0);
        Component::SetDynamicParent(*orphanParent, gone, 5);
    }
    ComponentPtr orphan = MakeRecordComponent(nullptr, 3, 0);
    Component::SetDynamicParent(*orphan, orphanParent, 6);
    EXPECT_EQ(orphan->dynamicRoot.Lock(), orphanParent);
    // A dynamic container whose root is gone cannot take children.
    EXPECT_FALSE(ScrollBox(orphanParent).AddDynamicChild(orphan));
    EXPECT_EQ(ScrollBox(orphanParent).FindFreeChildId(0), -1);
}

TEST(Component, DragHooksIgnoreClearedEntries)
{
    ComponentPtr c = MakeRecordComponent(nullptr, 5, 0);
    EXPECT_FALSE(c->HasDragHooks());
    ComponentHook hook;
    hook.scriptId = 10;
    for (uint8_t type : { 44, 45, 46 })
        c->MutableHooks().Set(type, hook);
    EXPECT_TRUE(c->HasDragHooks());
    ComponentHook cleared;
    for (uint8_t type : { 44, 45, 46 })
        c->MutableHooks().Set(type, cleared);
    EXPECT_FALSE(c->HasDragHooks());
    // One live hook among the three drag types is enough.
    c->MutableHooks().Set(46, hook);
    EXPECT_TRUE(c->HasDragHooks());
    ComponentPtr list = MakeRecordComponent(nullptr, 16, 0);
    list->MutableHooks().Set(45, hook);
    // A component of type 16 answers false even with a live hook of type 45, so the component type
    // counts as well as the table.
    EXPECT_FALSE(list->HasDragHooks());
}

TEST(ComponentWithScroll, ScrollPositionIsClamped)
{
    struct Case {
        int32_t stored, extent, computed, expected;
    };
    // The upper limit is the extent minus the computed size: 300 - 100 = 200, so a stored 500
    // becomes 200. For 50 - 100 the limit is negative, and the result is 0 rather than -50.
    const Case cases[] = {
        { 30, 50, 100, 0 },    // content smaller than the box
        { -5, 300, 100, 0 },   // negative
        { 500, 300, 100, 200 },// beyond the extent
        { 120, 300, 100, 120 },
    };
    for (const Case& c : cases) {
        ComponentPtr box = Make(0);
        ScrollBox(box).scrollX = c.stored;
        ScrollBox(box).scrollWidth = c.extent;
        box->computedWidth = c.computed;
        EXPECT_EQ(box->ScrollX(), c.expected) << c.stored << " " << c.extent;
        ScrollBox(box).scrollY = c.stored;
        ScrollBox(box).scrollHeight = c.extent;
        box->computedHeight = c.computed;
        EXPECT_EQ(box->ScrollY(), c.expected);
    }
}

TEST(ComponentWithScroll, LookupOutsideTheIdRangeFindsNothing)
{
    ComponentPtr root = Make(0);
    // With one child present, the misses below are due to the ids and not to an empty index.
    AddChild(root, 0);
    EXPECT_FALSE(ScrollBox(root).GetDynamicChild(64256));
    EXPECT_FALSE(ScrollBox(root).GetDynamicChild(-1));
    EXPECT_TRUE(ScrollBox(root).GetDynamicChild(0));
}

TEST(ComponentWithScroll, IdsWithoutABucketAreRefused)
{
    // Ids from 64,000 would fall in bucket 235 of a 235-bucket index.
    ComponentPtr root = Make(0);
    // Bucket 0 covers the ids below 4096 and each later bucket covers 256 ids. So 64000 gives
    // (64000 - 4096) / 256 + 1 = 235, one past the last bucket, 234.
    for (int32_t id : { 64000, 64255, 65000 }) {
        // added starts as the opposite of the expected answer here and in the check of 63999, so a
        // result that was never written fails the test.
        bool added = true;
        AddChild(root, id, 3, &added);
        EXPECT_FALSE(added) << id;
        EXPECT_FALSE(ScrollBox(root).GetDynamicChild(id)) << id;
    }
    EXPECT_TRUE(ScrollBox(root).ScriptChildren().IsEmpty());
    EXPECT_TRUE(ScrollBox(root).Index().IsEmpty());
    bool added = false;
    // 63999 is the last id of bucket 234 and therefore the highest one a child can have.
    AddChild(root, 63999, 3, &added);
    EXPECT_TRUE(added);
    EXPECT_TRUE(ScrollBox(root).GetDynamicChild(63999));
}

TEST(ComponentWithScroll, FreeIds)
{
    struct Case {
        std::vector<int32_t> ids;
        uint32_t page;
        int32_t expected;
    };
    // These 256 ids take up the whole of page 1, so its search must end with -1 and not run on
    // into page 2.
    std::vector<int32_t> fullPage;
    for (int32_t id = 4096; id < 4352; ++id)
        fullPage.push_back(id);
    // The answer is a position within the page, not a child id. Page 1 starts at 4096, so with
    // 4096 and 4099 taken the answer 1 stands for id 4097. Page 235 has no bucket and gives -1
    // whatever ids are in use.
    const Case cases[] = {
        { {}, 0, 0 },
        { { 0, 1, 2, 5 }, 0, 3 },
        { { 0, 1, 2, 3 }, 0, 4 },
        { { 1, 2 }, 0, 0 },
        { { 4096, 4097 }, 1, 2 },
        { { 4096, 4099 }, 1, 1 },
        { fullPage, 1, -1 },
        { { 0 }, 235, -1 },
    };
    for (const Case& c : cases) {
        ComponentPtr root = Make(0);
        for (int32_t id : c.ids)
            AddChild(root, id);
        EXPECT_EQ(ScrollBox(root).FindFreeChildId(c.page), c.expected) << c.ids.size() << " ids, page " << c.page;
        // The cached answer is the same answer.
        EXPECT_EQ(ScrollBox(root).FindFreeChildId(c.page), c.expected);
    }
}

TEST(ComponentWithScroll, FreeIdCacheIsRecomputedOnlyWhenTaken)
{
    ComponentPtr root = Make(0);
    AddChild(root, 0);
    AddChild(root, 1);
    ASSERT_EQ(ScrollBox(root).FindFreeChildId(0), 2);
    AddChild(root, 7);  // another key: the cached answer stands
    // Id 7 is higher than the cached answer 2 and leaves it free, so the bucket needs no new
    // search.
    EXPECT_EQ(ScrollBox(root).Index().Bucket(0).dirty, 0);
    EXPECT_EQ(ScrollBox(root).FindFreeChildId(0), 2);
    AddChild(root, 2);  // the cached key itself
    EXPECT_EQ(ScrollBox(root).Index().Bucket(0).dirty, 1);
    EXPECT_EQ(ScrollBox(root).FindFreeChildId(0), 3);
    // The removal opens an id below the cached 3. Keeping the cache would still give a free id,
    // but not the lowest one.
    ASSERT_TRUE(ScrollBox(root).RemoveDynamicChild(1));
    EXPECT_EQ(ScrollBox(root).FindFreeChildId(0), 1);
    // The highest key is not affected by gaps: 0, 2 and 7 are left.
    EXPECT_EQ(ScrollBox(root).Index().Bucket(0).highestKey, 7);
}

TEST(ComponentWithScroll, DescendantsAreFoundThroughTheRoot)
{
    ComponentPtr root = Make(0);
    ComponentPtr inner = AddChild(root, 4200, 0);
    ComponentPtr leaf = AddChild(inner, 17);
    // leaf is a child of inner, not of root, yet the root finds it because one index serves every
    // level below it.
    EXPECT_EQ(ScrollBox(root).GetDynamicChild(17), leaf);
    EXPECT_EQ(ScrollBox(root).GetDynamicChild(4200), inner);
    EXPECT_EQ(ScrollBox(inner).FindFreeChildId(0), 0);  // answered by the root: 17 is not 0
    // A dynamic container asks its root for ids used anywhere below it.
    ComponentPtr second = AddChild(root, 4201, 0);
    bool added = true;
    // second has no child 17 of its own. The refusal comes from the root's index, where leaf
    // already holds the id.
    ComponentPtr clash = AddChild(second, 17, 3, &added);
    EXPECT_FALSE(added);
    EXPECT_TRUE(ScrollBox(second).ScriptChildren().IsEmpty());
    EXPECT_EQ(ScrollBox(root).GetDynamicChild(17), leaf);
    // The static root itself takes the id over.
    ComponentPtr rootChild = AddChild(root, 17, 3, &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(ScrollBox(root).GetDynamicChild(17), rootChild);
}

TEST(ComponentWithScroll, SameIdReplacesTheChildInPlace)
{
    ComponentPtr root = Make(0);
    ComponentPtr a = AddChild(root, 1);
    ComponentPtr b = AddChild(root, 2);
    ASSERT_TRUE(ScrollBox(root).ReorderChild(a, false));  // draw order b, a
    WeakPtr<Component> oldB(b);
    // The test's own reference has to go first. Otherwise it would keep the old child alive and
    // the check of oldB could not show that the container let go of it.
    b.Reset();
    ComponentPtr newB = AddChild(root, 2);
    EXPECT_FALSE(oldB.Lock());
    EXPECT_EQ(Order(ScrollBox(root).ScriptChildren()), (std::vector<Component*> { a.Get(), newB.Get() }));
    // The new child takes over the old one's place in the draw order as well, so replacing a child
    // does not undo an earlier reorder.
    EXPECT_EQ(Order(ScrollBox(root).ScriptDrawOrder()), (std::vector<Component*> { newB.Get(), a.Get() }));
    EXPECT_EQ(ScrollBox(root).GetDynamicChild(2), newB);
    // Added after the draw order was built: drawn on top.
    ComponentPtr c = AddChild(root, 0);
    EXPECT_EQ(Order(ScrollBox(root).ScriptDrawOrder()), (std::vector<Component*> { newB.Get(), a.Get(), c.Get() }));
    // The two lists part ways here: id 0 sorts to the front of the children, while the draw order
    // puts the same child last.
    EXPECT_EQ(Order(ScrollBox(root).ScriptChildren()), (std::vector<Component*> { c.Get(), a.Get(), newB.Get() }));
}

TEST(ComponentWithScroll, ReorderStaticChildren)
{
    ComponentPtr root = Make(0);
    std::vector<ComponentPtr> kids;
    for (uint16_t i = 0; i < 3; ++i) {
        kids.push_back(Make(3, 3, i));
        ScrollBox(root).AppendStaticChild(ChildEntry { 0, kids.back() });
    }
    // true moves a child to the start of the draw order, where it is drawn first, and false moves
    // it to the end.
    ASSERT_TRUE(ScrollBox(root).ReorderChild(kids[2], true));
    EXPECT_EQ(Order(ScrollBox(root).StaticDrawOrder()), (std::vector<Component*> { kids[2].Get(), kids[0].Get(), kids[1].Get() }));
    ASSERT_TRUE(ScrollBox(root).ReorderChild(kids[0], false));
    EXPECT_EQ(Order(ScrollBox(root).StaticDrawOrder()), (std::vector<Component*> { kids[2].Get(), kids[1].Get(), kids[0].Get() }));
    EXPECT_EQ(Order(ScrollBox(root).StaticChildrenInDrawOrder()), Order(ScrollBox(root).StaticDrawOrder()));
    // Not a child of this container: nothing changes.
    ComponentPtr stranger = Make(3, 3, 1);
    // stranger has the same interface id and index as kids[1], so the container has to tell
    // children apart by object and not by id.
    EXPECT_FALSE(ScrollBox(root).ReorderChild(stranger, true));
    EXPECT_EQ(ScrollBox(root).StaticDrawOrder().Size(), 3u);
}

TEST(ComponentWithScroll, DestroyingADynamicContainerUnindexesItsDescendants)
{
    ComponentPtr root = Make(0);
    ComponentPtr inner = AddChild(root, 10, 0);
    ComponentPtr deeper = AddChild(inner, 11, 0);
    WeakPtr<Component> leaf(AddChild(deeper, 12));
    // Dropping these references leaves the tree under root as the only owner of both containers,
    // so the removal below really destroys them.
    deeper.Reset();
    inner.Reset();
    ASSERT_TRUE(ScrollBox(root).GetDynamicChild(12));
    // Only id 10 is removed by name. 11 and 12 go because their owners die, and each has to leave
    // the root's index on the way.
    ASSERT_TRUE(ScrollBox(root).RemoveDynamicChild(10));
    EXPECT_FALSE(ScrollBox(root).GetDynamicChild(10));
    EXPECT_FALSE(ScrollBox(root).GetDynamicChild(11));
    EXPECT_FALSE(ScrollBox(root).GetDynamicChild(12));
    EXPECT_FALSE(leaf.Lock());
    EXPECT_EQ(ScrollBox(root).FindFreeChildId(0), 0);
}

TEST(DecodedInterface, HiddenIsCopiedIntoEveryEntry)
{
    DecodedInterface decoded;
    ComponentPtr root = Make(0, 3, 0);
    ComponentPtr child = Make(3, 3, 1);
    child->parentIndex = 0;
    child->parent = root;
    decoded.components.PushBack(ChildEntry { 0, root });
    decoded.components.PushBack(ChildEntry { 0, child });
    decoded.roots.PushBack(ChildEntry { 0, root });
    ScrollBox(root).AppendStaticChild(ChildEntry { 0, child });
    // Reordering builds a draw order with its own copies of the entries. Without this step there
    // would be no second hidden value to check.
    ASSERT_TRUE(ScrollBox(root).ReorderChild(child, true));
    ComponentPtr dynamic = AddChild(root, 5);
    ASSERT_TRUE(ScrollBox(root).ReorderChild(dynamic, true));

    decoded.SetHiddenInLists(*child, 1);
    EXPECT_EQ(decoded.components[1].hidden, 1);
    EXPECT_EQ(ScrollBox(root).StaticChildren()[0].hidden, 1);
    EXPECT_EQ(ScrollBox(root).StaticDrawOrder()[0].hidden, 1);
    // The root has no parent container; its copies are in the interface's own two lists.
    decoded.SetHiddenInLists(*root, 1);
    EXPECT_EQ(decoded.roots[0].hidden, 1);
    EXPECT_EQ(decoded.components[0].hidden, 1);
    // dynamic was never put into decoded.components, so its entries can only be reached through
    // its parent.
    decoded.SetHiddenInLists(*dynamic, 1);
    EXPECT_EQ(ScrollBox(root).ScriptChildren()[0].hidden, 1);
    EXPECT_EQ(ScrollBox(root).ScriptDrawOrder()[0].hidden, 1);
}

} // namespace
