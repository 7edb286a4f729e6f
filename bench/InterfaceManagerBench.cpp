// The interface manager: relayout of 2,000 components beside the same formulas in a plain loop
// over a flat array (target: at most 2x); the hit test over 5,000 components beside a plain
// reverse scan; the effective settings of a component with overrides present beside
// std::unordered_map::find; one component pass over 5,000 mostly passive components beside a
// plain recursive walk reading the same fields (target: at most 3x, well under 1 ms).

#include "BenchRatio.h"

#include "core/HeapShared.h"
#include "ui/BasicComponents.h"
#include "ui/Containers.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

// Times the interface manager against plain code on a synthetic interface. World builds a
// three-level tree of root, panels and leaves, hands it to a store and makes it the manager's
// root, while BenchHost and NoHooks supply a fixed canvas and empty hooks. The relayout, hit test
// and pass references copy the same components into Flat records before their timed loops start,
// so both sides of a pair read equal data. Worlds are function-local statics that outlive a single
// benchmark call, so a change made to one stays for whatever runs on it later.
class BenchHost : public InterfaceHost {
public:
    // The same 1600 by 1000 is the root panel's size and is written out again in the benchmark
    // calls and the flat formulas; change them together or the two sides stop computing the same
    // layout.
    void CanvasSize(int32_t& w, int32_t& h) const override
    {
        w = 1600;
        h = 1000;
    }
};

class NoHooks : public HookRunner {
public:
    void RunHook(const HookRequest&, uint32_t) override {}
    void RunInterfaceLoadHooks(int32_t) override {}
};

// Root 1: a panel holding `containers` panels of `perContainer` rectangles each.
struct World {
    // The store takes the address of records, and the manager takes host, store and runner, so
    // those members have to be declared before the ones that use them.
    World(int containers, int perContainer)
        : store(&records, MakeRecordComponent),
          manager(host, store, runner)
    {
        tree = MakeHeapShared<DecodedInterface>();
        tree->interfaceId = 1;
        // Appends one component and returns its index. A parent must be added before its children,
        // so a parent's index is always lower than theirs; RelayoutFlat depends on that order.
        auto add = [&](uint8_t type, int parent, int32_t x, int32_t y, int32_t w, int32_t h) {
            ComponentPtr c = MakeRecordComponent(&store, type, 0);
            c->interfaceId = 1;
            // Taken before the PushBack below, so the index equals the component's position in
            // tree->components, and parent indices can be used directly as positions.
            c->componentIndex = uint16_t(tree->components.Size());
            c->parentIndex = parent < 0 ? Component::kUnset : uint16_t(parent);
            c->x = x;
            c->y = y;
            c->width = w;
            c->height = h;
            // The modes cycle with the index so that a relayout runs through every width and x
            // formula instead of one predictable branch. Index 5, for example, gets widthMode 2
            // and xMode 5.
            c->widthMode = uint8_t(c->componentIndex % 3);
            c->xMode = uint8_t(c->componentIndex % 6);
            c->interactive = 0;
            tree->components.PushBack(ChildEntry { 0, c });
            if (parent < 0) {
                tree->roots.PushBack(ChildEntry { 0, c });
            } else {
                // Looked up after the new entry was pushed, so the list does not grow while this
                // reference is held.
                ComponentPtr& p = tree->components[size_t(parent)].child;
                ComponentRef::IsContainer(p)->AppendStaticChild(ChildEntry { 0, c });
                c->parent = p;
            }
            return int(c->componentIndex);
        };
        const int root = add(0, -1, 0, 0, 1600, 1000);
        tree->components[0].child->widthMode = 0;
        tree->components[0].child->xMode = 0;
        for (int i = 0; i < containers; ++i) {
            const int panel = add(0, root, (i % 8) * 200, (i / 8) * 100, 200, 100);
            for (int j = 0; j < perContainer; ++j) {
                // The width 8192 is half of 16384, the whole parent in widthMode 2: under a 1400
                // wide panel it gives (1400 * 8192) >> 14 = 700.
                const int leaf = add(3, panel, (j % 10) * 20, (j / 10) * 20, 8192, 18);
                // One in twenty takes part in the pass.
                if (j % 20 == 0)
                    tree->components[size_t(leaf)].child->interactive = 1;
            }
        }
        // HitTestFlat and PassFlat copy computed positions without running a layout themselves, so
        // they rely on the state these three calls leave behind.
        store.Adopt(tree);
        manager.SetRootInterface(1);
        manager.Tick(0);
    }

    InterfaceRecordTable records;
    BenchHost host;
    NoHooks runner;
    InterfaceStore store;
    InterfaceManager manager;
    SharedPtr<DecodedInterface> tree;
};

// 1 root + 40 panels + 40 * 49 leaves = 2001 components, built on the first call and reused
// afterwards.
World& Relayout2000()
{
    static World world(40, 49);
    return world;
}

// 1 + 100 + 100 * 49 = 5001 components. The hit test and the pass share this world, on both sides
// of each pair.
World& Pass5000()
{
    static World world(100, 49);
    return world;
}

// The settings pair's overrides would make a third of the pass's components take part, which the
// pass's reference does not model: they get a world of their own.
World& Overrides5000()
{
    static World world(100, 49);
    return world;
}

// The flat form of the same components: what a plain loop reads.
struct Flat {
    uint8_t widthMode, heightMode, xMode, yMode;
    int32_t x, y, width, height;
    int32_t cx, cy, cw, ch;
    int32_t parent;
    uint8_t interactive;
    uint32_t settings;
    uint8_t opaque;
};

// Keeps the order of tree->components, so parent works as an index into the result, with -1 for
// the root. The computed fields cx, cy, cw and ch start at 0 and are left for the caller to fill.
std::vector<Flat> Flatten(const World& world)
{
    std::vector<Flat> flat;
    for (const ChildEntry& e : world.tree->components) {
        const Component& c = *e.child;
        flat.push_back({ c.widthMode, c.heightMode, c.xMode, c.yMode, c.x, c.y, c.width, c.height, 0, 0, 0, 0,
                         c.parentIndex == Component::kUnset ? -1 : int32_t(c.parentIndex), c.interactive, c.settings,
                         c.opaque });
    }
    return flat;
}

void Relayout(benchmark::State& state)
{
    World& world = Relayout2000();
    for (auto _ : state) {
        world.manager.LayoutComponents(world.tree->roots, 1600, 1000, false);
        benchmark::DoNotOptimize(world.tree->components[5].child->computedX);
    }
}

void RelayoutFlat(benchmark::State& state)
{
    std::vector<Flat> flat = Flatten(Relayout2000());
    for (auto _ : state) {
        for (Flat& f : flat) {
            // One forward loop is enough because parents come first: cw and ch of the parent
            // already hold this iteration's values.
            const int32_t parentW = f.parent < 0 ? 1600 : flat[size_t(f.parent)].cw;
            const int32_t parentH = f.parent < 0 ? 1000 : flat[size_t(f.parent)].ch;
            // Component 5 as an example: its panel, index 1, has widthMode 1 and is 1600 - 200 =
            // 1400 wide, so cw is 700. With xMode 5 and x 60, cx = 1400 - 700 - ((1400 * 60) >>
            // 14) = 695.
            f.cw = f.widthMode == 0 ? f.width : f.widthMode == 1 ? parentW - f.width : (parentW * f.width) >> 14;
            f.ch = f.heightMode == 0 ? f.height : f.heightMode == 1 ? parentH - f.height : (parentH * f.height) >> 14;
            switch (f.xMode) {
            case 0: f.cx = f.x; break;
            case 1: f.cx = (parentW - f.cw) / 2 + f.x; break;
            case 2: f.cx = parentW - f.cw - f.x; break;
            case 3: f.cx = (parentW * f.x) >> 14; break;
            case 4: f.cx = (parentW - f.cw) / 2 + ((parentW * f.x) >> 14); break;
            default: f.cx = parentW - f.cw - ((parentW * f.x) >> 14); break;
            }
            f.cy = f.y;
        }
        benchmark::DoNotOptimize(flat[5].cx);
    }
}

void HitTest(benchmark::State& state)
{
    World& world = Pass5000();
    float x = 0.0f;
    for (auto _ : state) {
        // Moves the point 7 pixels per iteration and restarts at 3, not 0, so the second sweep
        // tests other columns than the first. HitTestFlat steps the same way and so sees the same
        // points.
        x = x >= 1590.0f ? 3.0f : x + 7.0f;
        benchmark::DoNotOptimize(world.manager.HitTest(world.tree->roots, 0, 0, 0, 0, 1600, 1000, x, 555.0f));
    }
}

void HitTestFlat(benchmark::State& state)
{
    World& world = Pass5000();
    std::vector<Flat> flat = Flatten(world);
    for (size_t i = 0; i < flat.size(); ++i) {
        const Component& c = *world.tree->components[i].child;
        flat[i].cx = c.computedX;
        flat[i].cy = c.computedY;
        flat[i].cw = c.computedWidth;
        flat[i].ch = c.computedHeight;
    }
    float x = 0.0f;
    for (auto _ : state) {
        x = x >= 1590.0f ? 3.0f : x + 7.0f;
        int found = -1;
        // Goes from the last component to the first and stops at the first hit, so a later
        // component wins over an earlier one it overlaps.
        for (size_t i = flat.size(); i-- > 0 && found < 0;) {
            const Flat& f = flat[i];
            const Flat* p = f.parent < 0 ? nullptr : &flat[size_t(f.parent)];
            // Adding only the direct parent's position suffices here: the tree has three levels
            // and the root sits at 0, 0.
            const float ax = float(f.cx + (p ? p->cx : 0));
            const float ay = float(f.cy + (p ? p->cy : 0));
            if ((f.interactive || f.settings) && x >= ax && x < ax + float(f.cw) && 555.0f >= ay &&
                555.0f < ay + float(f.ch))
                found = int(i);
        }
        benchmark::DoNotOptimize(found);
    }
}

void Settings(benchmark::State& state)
{
    World& world = Overrides5000();
    // Overrides go to indices 1, 4, 7 and so on up to 3999 at most, so the lookups below meet both
    // components with an override and components without one. A repeated call sets the same values
    // again.
    for (int i = 1; i < 4000; i += 3)
        world.manager.SetSettingsOverride(world.tree->components[size_t(i)].child->Uid(), -1, uint32_t(i));
    size_t i = 0;
    for (auto _ : state) {
        i = i + 7 >= world.tree->components.Size() ? 0 : i + 7;
        benchmark::DoNotOptimize(world.manager.GetComponentSettings(*world.tree->components[i].child));
    }
}

void SettingsMap(benchmark::State& state)
{
    std::unordered_map<uint32_t, SettingsPair> map;
    for (uint32_t i = 1; i < 4000; i += 3)
        map[1u << 16 | i] = SettingsPair { i, -1 };
    uint32_t i = 0;
    for (auto _ : state) {
        i = i + 7 >= 4901 ? 0 : i + 7;
        benchmark::DoNotOptimize(map.find(1u << 16 | i));
    }
}

void Pass(benchmark::State& state)
{
    World& world = Pass5000();
    for (auto _ : state)
        world.manager.RunFrame(world.tree->roots, 0, 0, 0, 0, 1600, 1000, 400.0f, 300.0f, 0);
}

void PassFlat(benchmark::State& state)
{
    World& world = Pass5000();
    // The same tree as plain nodes with child index lists, walked recursively.
    struct Node {
        Flat f;
        std::vector<int> children;
    };
    std::vector<Node> nodes;
    for (const Flat& f : Flatten(world))
        nodes.push_back({ f, {} });
    // Starts at 1 because node 0 is the root, whose parent of -1 is no valid index.
    for (size_t i = 1; i < nodes.size(); ++i)
        nodes[size_t(nodes[i].f.parent)].children.push_back(int(i));
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Component& c = *world.tree->components[i].child;
        nodes[i].f.cx = c.computedX;
        nodes[i].f.cy = c.computedY;
        nodes[i].f.cw = c.computedWidth;
        nodes[i].f.ch = c.computedHeight;
    }
    int32_t touched = 0;
    std::function<void(int, int32_t, int32_t)> walk = [&](int index, int32_t x, int32_t y) {
        const Node& n = nodes[size_t(index)];
        // Skips passive leaves only. Panels are passive too, but they have children and must be
        // walked to reach the interactive leaves, which are j = 0, 20 and 40 in each panel.
        if (!n.f.interactive && !n.f.settings && n.children.empty())
            return;
        const int32_t ax = x + n.f.cx;
        const int32_t ay = y + n.f.cy;
        // Tests the same point, 400, 300, that Pass hands to RunFrame.
        touched += (400 >= ax && 400 < ax + n.f.cw && 300 >= ay && 300 < ay + n.f.ch) ? 1 : 0;
        for (int child : n.children)
            walk(child, ax, ay);
    };
    for (auto _ : state) {
        walk(0, 0, 0);
        benchmark::DoNotOptimize(touched);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // In each pair the manager's side comes first and its plain reference second.
    hvn::bench::RegisterPair("Relayout2000", Relayout, RelayoutFlat);
    hvn::bench::RegisterPair("HitTest5000", HitTest, HitTestFlat);
    hvn::bench::RegisterPair("ComponentSettings", Settings, SettingsMap);
    hvn::bench::RegisterPair("RunFrame5000", Pass, PassFlat);
    return hvn::bench::RunPairs(argc, argv);
}
