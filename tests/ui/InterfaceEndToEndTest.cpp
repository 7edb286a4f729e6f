// Interfaces read through the real archive store from the stand-in archive server: the record
// table is filled from archive 3 written by tools/ui_content.py, and a 30-component interface
// decodes to the writer's tree.

#include "archive/ArchiveStore.h"
#include "definitions/StoreRecordSource.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

// The name is joined after one slash, so it is passed without a leading one.
std::string TreePath(const std::string& name) { return std::string(KILN_UI_TREE) + "/" + name; }

// One line of expect.txt: seven fields split by white space, read in the order declared here. A
// parent of -1 marks the root.
struct Expected {
    int32_t iface = 0;
    int32_t index = 0;
    int32_t type = 0;
    int32_t parent = 0;
    int32_t hidden = 0;
    // Script id of the component's hook 1, or -1 when it has no such hook.
    int32_t hookScript = 0;
    // Kept as text because "-" stands for a component without parameter 1.
    std::string param;
};

// Owns a running archive server, the store that reads from it and a scratch directory. The calls
// go Start, MakeStore, then reads; LoadRecords does all three.
class Harness {
public:
    // The process id keeps test processes that run side by side apart. Harnesses within one
    // process share the path, so whatever an earlier run left there is removed before the cache
    // directory is made.
    Harness() : m_home(std::filesystem::temp_directory_path().string() + "/kiln-ui-" + std::to_string(getpid()))
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
        std::filesystem::create_directories(m_home + "/cache");
    }
    ~Harness()
    {
        // Torn down against the order of construction: the source was made from the tree's store,
        // the tree was given the server's port, and the directory goes last because the tree was
        // set up in it. Resetting an empty pointer does nothing, so this also works after a failed
        // Start.
        source.reset();
        tree.reset();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    bool Start() { return server.Start("archive_server.py", { "--root", TreePath("ui"), "--lifetime", "120" }); }

    void MakeStore()
    {
        // Needs a started server, since it asks for its port. The list type is spelled out because
        // make_unique cannot deduce one from bare braces.
        tree = std::make_unique<test::ArchiveTreeHarness>(m_home, server.Port(), TreePath("key.txt"), "ui",
                                                          std::initializer_list<uint32_t> { 3 });
        source = std::make_unique<StoreRecordSource>(*tree->store);
    }

    // Starts the server and the store and reads archive 3 into table.
    bool LoadRecords(InterfaceRecordTable& table)
    {
        if (!Start())
            return false;
        MakeStore();
        if (!tree->store)
            return false;
        // The number has to be among those MakeStore passes to the tree.
        ArchiveHandle& archive = *tree->handles.Find(3);
        // LoadStep is repeated until it answers Ready. Other answers, failures included, just keep
        // the wait going, so a load that fails shows up as a time-out.
        return TickUntil([&] { return table.LoadStep(*source, archive) == ArchiveStatus::Ready; });
    }

    // Bounded by a time-out so that a fault fails the test instead of hanging it.
    bool TickUntil(const std::function<bool()>& condition, int seconds = 30)
    {
        return tree->TickUntil(condition, seconds);
    }

    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreRecordSource> source;

private:
    std::string m_home;
};

// Checks the decoded tree against the writer's list in three passes: each component's own fields,
// hook and parameter, then the single root, then the children attached to each container.
TEST(InterfaceEndToEnd, WriterTreeDecodesThroughTheArchiveStore)
{
    std::vector<Expected> expected;
    {
        std::istringstream lines(test::ReadTextFile(TreePath("expect.txt")));
        Expected e;
        // Reading stops at the end of the text or at the first field that does not parse, so a
        // malformed line cuts the list short and the count below catches it.
        while (lines >> e.iface >> e.index >> e.type >> e.parent >> e.hidden >> e.hookScript >> e.param)
            expected.push_back(e);
    }
    ASSERT_EQ(expected.size(), 30u);

    Harness h;
    InterfaceRecordTable table;
    ASSERT_TRUE(h.LoadRecords(table));
    // Ids without records are counted too: interface 3 is empty, and with 7 as the id decoded
    // below the count is 8.
    ASSERT_EQ(table.InterfaceCount(), 8u);
    EXPECT_TRUE(table.Records(3).empty());
    ASSERT_EQ(table.Records(7).size(), 30u);

    InterfaceStore store(&table, MakeRecordComponent);
    // Starts as Pending so that Ready can only come from the call.
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedPtr<DecodedInterface>& decoded = store.GetInterface(status, 7, 0);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->components.Size(), 30u);

    // Filled in the order of expect.txt, so the comparison at the end checks the order of the
    // children as well as their number.
    std::map<int32_t, std::vector<int32_t>> childrenOf;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.index);
        const ComponentPtr& c = decoded->components[size_t(e.index)].child;
        ASSERT_TRUE(c);
        EXPECT_EQ(c->type, e.type);
        // The writer's -1 is held as 0xffff in the component.
        EXPECT_EQ(c->parentIndex, e.parent == -1 ? 0xffff : e.parent);
        EXPECT_EQ(c->hidden, e.hidden);
        // The interface id sits above the low 16 bits: component 3 of interface 7 has 7 * 65536 +
        // 3 = 458755.
        EXPECT_EQ(c->Uid(), 7 << 16 | e.index);
        const ComponentHook* hook = c->Hooks() != nullptr ? c->Hooks()->Find(1) : nullptr;
        EXPECT_EQ(hook != nullptr ? hook->scriptId : -1, e.hookScript);
        // Component 0 is left out of the argument check. The others carry their own index as a
        // number and as text, so component 12 has 12 and "s12".
        if (hook != nullptr && e.index != 0) {
            ASSERT_EQ(hook->arguments.Size(), 2u);
            EXPECT_EQ(int32_t(hook->arguments[0].AsU32()), e.index);
            EXPECT_EQ(std::string(hook->arguments[1].AsString().CStr()), "s" + std::to_string(e.index));
        }
        const ComponentParameters::Value* param = c->Parameters() != nullptr ? c->Parameters()->Find(1) : nullptr;
        EXPECT_EQ(param != nullptr ? std::to_string(param->number) : std::string("-"), e.param);
        if (e.parent != -1)
            childrenOf[e.parent].push_back(e.index);
    }
    ASSERT_EQ(decoded->roots.Size(), 1u);
    EXPECT_EQ(decoded->roots[0].child, decoded->components[0].child);
    for (const auto& [parent, children] : childrenOf) {
        ComponentWithScroll* container = ComponentRef::IsContainer(decoded->components[size_t(parent)].child);
        ASSERT_NE(container, nullptr) << parent;
        std::vector<int32_t> attached;
        for (const ChildEntry& entry : container->StaticChildren()) {
            attached.push_back(entry.child->componentIndex);
            // The hidden flag is held both in the entry and in the component, and the two must
            // agree after decoding.
            EXPECT_EQ(entry.hidden, entry.child->hidden);
            EXPECT_EQ(entry.child->parent.Lock(), decoded->components[size_t(parent)].child);
        }
        EXPECT_EQ(attached, children) << "children of " << parent;
    }
}

// A held reference follows the store: a dynamic child found fills the component and its
// interface; a lookup that finds nothing empties both. (The store answers from records already
// read, so it never answers Pending.)
TEST(InterfaceEndToEnd, ComponentRefRefreshFollowsTheStore)
{
    Harness h;
    InterfaceRecordTable table;
    ASSERT_TRUE(h.LoadRecords(table));
    InterfaceStore store(&table, MakeRecordComponent);

    ArchiveStatus status = ArchiveStatus::Pending;
    const ComponentPtr root = store.GetComponent(status, 7 << 16);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_NE(ComponentRef::IsContainer(root), nullptr);
    ComponentPtr child = MakeRecordComponent(&store, 3, 0);
    // The child gets its parent and its index, 12, before it is added, because AddDynamicChild is
    // not told the index.
    Component::SetDynamicParent(*child, root, 12);
    ASSERT_TRUE(ComponentRef::IsContainer(root)->AddDynamicChild(child));

    ComponentRef ref;
    EXPECT_EQ(ref.Refresh(store, 7 << 16, 12), ArchiveStatus::Ready);
    EXPECT_EQ(ref.component, child);
    EXPECT_EQ(ref.interface, store.LoadedInterface(7));
    EXPECT_TRUE(ref.interface);

    struct Case {
        int32_t componentId;
        int32_t childIndex;
    };
    // Each case misses at another level: the child index, the component, the interface, and the id
    // as a whole. Component 29 is the last of the 30.
    const Case missing[] = {
        {7 << 16, 13},        // no such child
        {7 << 16 | 29, 12},   // a component without that child
        {3 << 16, 12},        // an interface without records
        {-1, 12},
    };
    for (const Case& c : missing) {
        ComponentRef held;
        // Filled first, so that the empty pointers below prove the failed lookup cleared them and
        // not that they were never set.
        EXPECT_EQ(held.Refresh(store, 7 << 16, 12), ArchiveStatus::Ready);
        EXPECT_EQ(held.Refresh(store, c.componentId, c.childIndex), ArchiveStatus::NotFound)
            << c.componentId << "/" << c.childIndex;
        EXPECT_FALSE(held.component);
        EXPECT_FALSE(held.interface);
    }
    // The interface outlives the store's own reference while a ComponentRef holds it.
    store.UnloadAll();
    EXPECT_EQ(ref.component, child);
    EXPECT_TRUE(ref.interface);
}

} // namespace
