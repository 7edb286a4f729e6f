// The interface manager's lifetime: the window change callback it stores, and what its
// destruction releases without telling anyone.

#include "ManagerTestSupport.h"

#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;
using namespace kiln_test;

namespace {

// Checks what a focused text input sees when the interface manager is destroyed, and when a
// different input is. The input counts its focus-lost calls before passing them to the base class,
// so 0 means it was let go silently and 1 means it was told. Each test keeps its own reference to
// the input, which therefore outlives the event being checked.
class CountingInput : public TextInputComponent {
public:
    explicit CountingInput(InterfaceStore* s) : TextInputComponent(s, 0) {}
    ComponentPtr GetOwner() override { return self.Lock(); }
    void OnFocusLost() override
    {
        ++lost;
        TextInputComponent::OnFocusLost();
    }

    ComponentWeakPtr self;
    int lost = 0;
};

TEST(InterfaceManagerLifetime, DestructionDetachesFromTheWindowAndForgetsTheHolderSilently)
{
    TestHost host;
    InterfaceRecordTable records;
    InterfaceStore store(&records, MakeRecordComponent);
    RecordingRunner runner;
    // Held by pointer so the manager can be destroyed while the host, store and input live on to
    // be inspected.
    auto manager = std::make_unique<InterfaceManager>(host, store, runner);
    EXPECT_EQ(store.Services(), static_cast<ComponentServices*>(manager.get()));
    ASSERT_TRUE(host.windowChange);
    host.windowChange();
    EXPECT_TRUE(manager->RelayoutRequested());

    auto input = MakeHeapShared<CountingInput>(&store);
    // Set only once a shared pointer exists; being weak, it does not keep the input alive past
    // Reset.
    input->self = ComponentPtr(input);
    manager->SetKeyboardFocus(input.Get());
    ASSERT_EQ(manager->FocusOwner(), static_cast<FocusTarget*>(input.Get()));
    EXPECT_EQ(input->focused, 1);

    manager.reset();
    EXPECT_EQ(input->lost, 0);
    EXPECT_EQ(input->focused, 1) << "the input only loses the manager's reference";
    EXPECT_FALSE(host.windowChange) << "a later window change cannot reach the destroyed manager";
    EXPECT_EQ(store.Services(), nullptr);
    // Without a manager the input's own teardown has nobody to tell.
    input.Reset();
}

TEST(InterfaceManagerLifetime, DestroyingAnInputTakesAnotherComponentsFocus)
{
    ManagerFixture f;
    auto holder = MakeHeapShared<CountingInput>(&f.store);
    holder->self = ComponentPtr(holder);
    auto other = MakeHeapShared<TextInputComponent>(&f.store, 0);
    f.manager.SetKeyboardFocus(holder.Get());
    // This input never held the focus, yet its teardown clears the holder's and notifies it once.
    other.Reset();
    EXPECT_EQ(f.manager.FocusOwner(), nullptr);
    EXPECT_EQ(holder->lost, 1);
}

} // namespace
