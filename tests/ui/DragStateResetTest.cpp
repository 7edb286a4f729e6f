// Ending a drag's references: each is emptied before its weak count drops, a block whose last
// weak reference was the drag's goes, and only the references and the two flags change.

#include "ui/InterfaceManager.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

using DragState = InterfaceManager::DragState;

// A control block without an object that notes when it goes, and what the drag held then.
class NotingBlock final : public SharedControlBlock {
public:
    NotingBlock(std::string& log, const DragState& drag, char name) : m_log(log), m_drag(drag), m_name(name) {}
    void Dispose() override {}
    void Destroy() override
    {
        // The reference that held this block must already be empty.
        const bool emptied = (m_name == 's' ? m_drag.source.IsEmpty()
                              : m_name == 't' ? m_drag.tree.IsEmpty()
                                              : m_drag.container.IsEmpty());
        m_log += std::string(1, m_name) + (emptied ? "" : "!") + (m_drag.started ? "S" : "") + " ";
        destroyed = true;
    }
    bool destroyed = false;

private:
    std::string& m_log;
    const DragState& m_drag;
    char m_name;
};

// A weak reference to `block` whose strong count is already gone: the object has died and only
// this weak reference keeps the block.
template <typename T>
WeakPtr<T> DeadWeak(NotingBlock& block)
{
    WeakPtr<T> weak(SharedPtr<T>::Adopt(&block, nullptr));
    // The adopted strong reference above ended with the temporary; a Dispose ran and the
    // weak count is this reference's alone.
    return weak;
}

TEST(DragStateResetTest, EmptyReferencesOnlyClearTheFlags)
{
    DragState drag;
    drag.started = true;
    drag.freeBounds = true;
    drag.ticks = 5;
    drag.rectWidth = 40;
    drag.Reset();
    EXPECT_FALSE(drag.started);
    EXPECT_FALSE(drag.freeBounds);
    EXPECT_TRUE(drag.source.IsEmpty());
    EXPECT_TRUE(drag.tree.IsEmpty());
    EXPECT_TRUE(drag.container.IsEmpty());
    EXPECT_EQ(drag.ticks, 5);
    EXPECT_EQ(drag.rectWidth, 40);
}

// Dead objects whose blocks only the drag still holds: each block goes once its reference is
// empty, in the order source, tree, container, the drag no longer started before the container.
TEST(DragStateResetTest, BlocksOfDeadObjectsGoInOrderAfterTheirReferenceIsEmptied)
{
    std::string log;
    DragState drag;
    NotingBlock source(log, drag, 's');
    NotingBlock tree(log, drag, 't');
    NotingBlock container(log, drag, 'c');
    drag.source = DeadWeak<Component>(source);
    drag.tree = DeadWeak<DecodedInterface>(tree);
    drag.container = DeadWeak<Component>(container);
    ASSERT_EQ(source.UseCount(), 0);
    ASSERT_EQ(source.WeakCount(), 1);
    drag.started = true;
    drag.freeBounds = true;
    drag.Reset();
    EXPECT_EQ(log, "sS tS c ");
    EXPECT_TRUE(source.destroyed && tree.destroyed && container.destroyed);
    EXPECT_FALSE(drag.freeBounds);
}

// A block that someone else also holds weakly only loses the drag's count.
TEST(DragStateResetTest, ABlockHeldElsewhereOnlyLosesTheDragsWeakCount)
{
    std::string log;
    DragState drag;
    NotingBlock block(log, drag, 's');
    WeakPtr<Component> other = DeadWeak<Component>(block);
    drag.source = other;
    ASSERT_EQ(block.WeakCount(), 2);
    drag.Reset();
    EXPECT_TRUE(drag.source.IsEmpty());
    EXPECT_EQ(block.WeakCount(), 1);
    EXPECT_FALSE(block.destroyed);
    other.Release();
    EXPECT_TRUE(block.destroyed);
}

} // namespace
} // namespace hvn
