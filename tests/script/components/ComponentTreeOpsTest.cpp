#include "script/components/ComponentOpTestSupport.h"
#include "ui/ChildIdIndex.h"
#include "ui/Component.h"
#include "ui/ComponentWithScroll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

constexpr int32_t kTreeOpsRectType = 3;

ComponentWithScroll* ContainerAt(ComponentFixture& fixture, int32_t index)
{
    return fixture.At(index)->AsContainer();
}

std::vector<int32_t> IdsOf(const Vector<ChildEntry>& list)
{
    std::vector<int32_t> ids;
    for (const ChildEntry& entry : list)
        ids.push_back(entry.child->dynamicChildId);
    return ids;
}

// Creates (layer, index) in the active component (or its parent) with 803.
std::string Create(int32_t layer, int32_t index, int32_t type = kTreeOpsRectType)
{
    return PushInts({ type, layer, index }) + Op(803);
}

// Makes the dynamic child (layer, index) of the container active with 1743, dropping the answer.
std::string Select(int32_t layer, int32_t index)
{
    return PushInts({ Uid(kContainer), layer, index }) + Op(1743) + "DropInt\n";
}

// A (layer, index) pair names one child id; a pair outside the layers is a script error and
// creates nothing.
TEST(ComponentTreeOps, LayerAndIndexNameOneChildId)
{
    const struct {
        int32_t layer;
        int32_t index;
        int32_t childId;  // -1: script error
    } cases[] = {
        { 0,   0,    0     },
        { 0,   4095, 4095  },
        { 0,   4096, -1    },
        { 0,   -1,   -1    },
        { 1,   0,    4096  },
        { 1,   255,  4351  },
        { 1,   256,  -1    },
        { 3,   7,    4615  },
        { 234, 255,  63999 },
        { 235, 0,    -1    },
        { -1,  0,    -1    },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(MakeActive(kContainer) + Create(c.layer, c.index) + "Return\n");
    std::vector<std::vector<int32_t>> lists(sources.size());
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& fixture) { lists[i] = IdsOf(ContainerAt(fixture, kContainer)->ScriptChildren()); });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("layer " + std::to_string(c.layer) + " index " + std::to_string(c.index));
        if (c.childId < 0) {
            EXPECT_TRUE(results[i].scriptError);
            EXPECT_TRUE(lists[i].empty());
        } else {
            EXPECT_TRUE(results[i].finished);
            EXPECT_EQ(lists[i], std::vector<int32_t> { c.childId });
        }
    }
}

// 654 takes raw ids up to 63,999, the last one a per-layer record holds: the containers refuse
// 64,000 to 64,255 and anything past that is refused before the lookup. Past the interface's
// components, on an index without a component or with a type the factory does not make it is a
// script error too; on a component that is no container it creates nothing.
TEST(ComponentTreeOps, CreateByComponentIdChecksItsOperands)
{
    const struct {
        const char* name;
        int32_t id;
        int32_t type;
        int32_t childId;
        bool error;
        std::vector<int32_t> children;
    } cases[] = {
        { "raw id 63999",             Uid(kContainer),   kTreeOpsRectType, 63999, false, { 63999 } },
        { "raw id 64255",             Uid(kContainer),   kTreeOpsRectType, 64255, true,  {} },
        { "raw id 64256",             Uid(kContainer),   kTreeOpsRectType, 64256, true,  {} },
        { "negative id",              Uid(kContainer),   kTreeOpsRectType, -1,    true,  {} },
        { "past the components",      Uid(kPastTheEnd),  kTreeOpsRectType, 1,     true,  {} },
        { "index without component",  Uid(kNoComponent), kTreeOpsRectType, 1,     true,  {} },
        { "unknown interface",        99 << 16,          kTreeOpsRectType, 1,     true,  {} },
        { "type the factory lacks",   Uid(kContainer),   1,         1,     true,  {} },
        { "no container",             Uid(kRectangle),   kTreeOpsRectType, 1,     false, {} },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(PushInts({ c.id, c.type, c.childId }) + Op(654) + "Return\n");
    std::vector<std::vector<int32_t>> lists(sources.size());
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& fixture) { lists[i] = IdsOf(ContainerAt(fixture, kContainer)->ScriptChildren()); });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].scriptError, cases[i].error);
        EXPECT_EQ(lists[i], cases[i].children);
    }
}

// Two hundred children in layers 0 and 3, then the draw order, the hidden flag, a deletion and the
// queries over what is left.
TEST(ComponentTreeOps, BuildReorderHideAndDeleteChildren)
{
    std::string source = MakeActive(kContainer);
    // Each new child becomes active, so the next creation goes to its parent.
    for (int32_t i = 0; i < 100; ++i)
        source += Create(0, i) + Create(3, i);
    source += Select(0, 5) + Op(679);                     // to the back
    source += Select(3, 7) + Op(498);                     // to the front
    source += Select(0, 10) + PushInts({ 1 }) + Op(1234); // hidden
    source += Select(3, 20) + Op(599);                    // deleted
    source += Op(1357);                                   // the deleted child: no entry, 1
    source += PushInts({ 3, 20, Uid(kContainer) }) + Op(1261);
    source += PushInts({ 0, 10, Uid(kContainer) }) + Op(1261);
    source += PushInts({ 3, Uid(kContainer) }) + Op(1410);
    source += PushInts({ Uid(kContainer) }) + Op(799);
    source += Select(0, 10) + Op(1357);
    source += Select(0, 11) + Op(1357);
    source += PushInts({ Uid(kContainer), 3, 20 }) + Op(1743);
    source += "Return\n";

    std::vector<int32_t> sorted, order, hidden, bucket3, bucket0;
    int32_t highest3 = 0;
    auto results = RunEach(
        { source }, [](size_t, ComponentFixture&) {},
        [&](size_t, ComponentFixture& fixture) {
            ComponentWithScroll* container = ContainerAt(fixture, kContainer);
            sorted = IdsOf(container->ScriptChildren());
            order = IdsOf(container->ScriptDrawOrder());
            for (const auto* list : { &container->ScriptChildren(), &container->ScriptDrawOrder() }) {
                for (const ChildEntry& entry : *list) {
                    if (entry.hidden != 0)
                        hidden.push_back(entry.child->dynamicChildId);
                }
            }
            for (const ChildIdBucket::Entry& entry : container->Index().Bucket(3).entries)
                bucket3.push_back(entry.key);
            for (const ChildIdBucket::Entry& entry : container->Index().Bucket(0).entries)
                bucket0.push_back(entry.key);
            highest3 = container->Index().Bucket(3).highestKey;
        });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_EQ(results[0].ints, (std::vector<int32_t> { 1, 0, 1, 20, 100, 1, 0, 0 }));

    auto layer3 = [](int32_t index) { return 3 * 256 + 3840 + index; };
    std::vector<int32_t> expectSorted;
    for (int32_t i = 0; i < 100; ++i)
        expectSorted.push_back(i);
    for (int32_t i = 0; i < 100; ++i) {
        if (i != 20)
            expectSorted.push_back(layer3(i));
    }
    EXPECT_EQ(sorted, expectSorted);
    // Built at the first move: (0, 5) first, the rest in sorted order, (3, 7) moved last.
    std::vector<int32_t> expectOrder { 5 };
    for (int32_t id : expectSorted) {
        if (id != 5 && id != layer3(7))
            expectOrder.push_back(id);
    }
    expectOrder.push_back(layer3(7));
    EXPECT_EQ(order, expectOrder);
    EXPECT_EQ(hidden, (std::vector<int32_t> { 10, 10 }));
    std::vector<int32_t> expectBucket3;
    for (int32_t i = 0; i < 100; ++i) {
        if (i != 20)
            expectBucket3.push_back(i);
    }
    EXPECT_EQ(bucket3, expectBucket3);
    EXPECT_EQ(highest3, 99);
    EXPECT_EQ(bucket0.size(), 100u);
}

// Creating over an existing id replaces the child in the sorted list and in the draw order.
TEST(ComponentTreeOps, CreatingAnUsedIdReplacesTheChild)
{
    const std::string source = MakeActive(kContainer) + Create(0, 1) + Create(0, 2) + Op(679) +
                               Create(0, 1, 4) + "Return\n";
    std::vector<int32_t> sortedTypes, orderTypes;
    auto results = RunEach(
        { source }, [](size_t, ComponentFixture&) {},
        [&](size_t, ComponentFixture& fixture) {
            ComponentWithScroll* container = ContainerAt(fixture, kContainer);
            for (const ChildEntry& entry : container->ScriptChildren())
                sortedTypes.push_back(entry.child->type);
            for (const ChildEntry& entry : container->ScriptDrawOrder())
                orderTypes.push_back(entry.child->type);
        });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_EQ(sortedTypes, (std::vector<int32_t> { 4, kTreeOpsRectType }));
    // (0, 2) went to the back, so (0, 1) follows it.
    EXPECT_EQ(orderTypes, (std::vector<int32_t> { kTreeOpsRectType, 4 }));
}

// A child made inside a dynamic container (1079) is found through the static owner; deleting it
// takes it out of the dynamic container that lists it.
TEST(ComponentTreeOps, DeletingAChildOfADynamicContainerRemovesIt)
{
    const std::string source = MakeActive(kContainer) + Create(0, 2, 0) +
                               PushInts({ kTreeOpsRectType, 3, 1, 0, 2, Uid(kContainer) }) + Op(1079) +
                               PushInts({ 3, 1, Uid(kContainer) }) + Op(1261) + Op(599) +
                               PushInts({ 3, 1, Uid(kContainer) }) + Op(1261) + "Return\n";
    size_t nestedCount = 99;
    auto results = RunEach(
        { source }, [](size_t, ComponentFixture&) {},
        [&](size_t, ComponentFixture& fixture) {
            const ComponentPtr& nested = ContainerAt(fixture, kContainer)->GetDynamicChild(2);
            nestedCount = nested ? nested->AsContainer()->ScriptChildren().Size() : 99;
        });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].finished);
    EXPECT_EQ(results[0].ints, (std::vector<int32_t> { 1, 1, 0 }));
    EXPECT_EQ(nestedCount, 0u);
}

// The clearing operations and the queries on components that are no containers.
TEST(ComponentTreeOps, ClearingAndNonContainers)
{
    const struct {
        const char* name;
        std::string body;
        bool error;
        std::vector<int32_t> ints;
        size_t childrenLeft;
    } cases[] = {
        { "439 on a child clears its parent", Create(0, 1) + Create(0, 2) + Op(439), false, {}, 0 },
        { "570 clears and pushes 1", Create(0, 1) + PushInts({ 0, 1, Uid(kContainer) }) + Op(570), false, { 1 }, 0 },
        { "570 on a missing child", Create(0, 1) + PushInts({ 0, 9, Uid(kContainer) }) + Op(570), false, { 0 }, 1 },
        { "1153 on a container", Create(0, 1) + PushInts({ Uid(kContainer) }) + Op(1153), false, {}, 0 },
        { "1153 on no container", Create(0, 1) + PushInts({ Uid(kRectangle) }) + Op(1153), false, {}, 1 },
        { "1261 on no container", PushInts({ 0, 1, Uid(kRectangle) }) + Op(1261), true, {}, 0 },
        { "799 on no container", PushInts({ Uid(kRectangle) }) + Op(799), false, { 0 }, 0 },
        { "1410 with layer 235", PushInts({ 235, Uid(kContainer) }) + Op(1410), true, {}, 0 },
        { "599 on a static component", Op(599), true, {}, 0 },
        { "1743 on no container", PushInts({ Uid(kRectangle), 0, 1 }) + Op(1743), true, {}, 0 },
        { "1079 on a missing child", PushInts({ kTreeOpsRectType, 0, 1, 0, 7, Uid(kContainer) }) + Op(1079), true, {}, 0 },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(MakeActive(kContainer) + c.body + "Return\n");
    std::vector<size_t> left(sources.size());
    auto results = RunEach(
        sources, [](size_t, ComponentFixture&) {},
        [&](size_t i, ComponentFixture& fixture) { left[i] = ContainerAt(fixture, kContainer)->ScriptChildren().Size(); });
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].scriptError, cases[i].error);
        if (!cases[i].error) {
            EXPECT_EQ(results[i].ints, cases[i].ints);
        }
        EXPECT_EQ(left[i], cases[i].childrenLeft);
    }
}

// The hidden flag of static components reads and writes the interface's entry.
TEST(ComponentTreeOps, HiddenFlagOfStaticComponents)
{
    const std::string source = MakeActive(kText) + Op(1357) + PushInts({ 1 }) + Op(1234) + Op(1357) +
                               PushInts({ 2, Uid(kText) }) + Op(1735) + PushInts({ Uid(kText) }) + Op(1270) +
                               "Return\n";
    auto results = RunEach({ source });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].finished);
    // Only 1 hides: 2 shows it again.
    EXPECT_EQ(results[0].ints, (std::vector<int32_t> { 0, 1, 0 }));
}

} // namespace
} // namespace hvn
