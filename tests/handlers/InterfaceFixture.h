#pragma once
// The handler fixture with the interface side in place: an interface manager over interfaces
// built in code (root 3, interface 7 whose components are the targets of the property
// messages, interface 8 to open beside it), a component index whose host finds recording
// stand-ins for the components, and a text snapshot of all of it for "nothing changed" checks.

#include "handlers/HandlerFixture.h" // tests/handlers
#include "handlers/TargetedInterfaceLinks.h"
#include "ui/ManagerTestSupport.h" // tests/ui
#include "vars/ComponentIndexStandIns.h" // tests/vars

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kiln_test {

// The world as a test describes it: the targets present, each with the argument its trigger
// gets; and the trigger runs asked for.
class FakeWorld : public hvn::WorldTargetLookup, public hvn::TargetTriggerRunner {
public:
    bool FindTarget(const hvn::WorldTargetQuery& query, int32_t& argument) override
    {
        auto found = present.find({int(query.kind), query.id});
        if (found == present.end())
            return false;
        argument = found->second;
        return true;
    }
    void RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument, const hvn::WorldTargetQuery&) override
    {
        runs.push_back({trigger, subject, argument});
    }

    std::map<std::pair<int, int32_t>, int32_t> present;
    std::vector<std::vector<int32_t>> runs;
};

class InterfaceFixture : public HandlerFixture {
public:
    static constexpr int32_t kRoot = 3;
    static constexpr int32_t kTargets = 7;
    static constexpr int32_t kOther = 8;
    // Component 2 of the root holds the sub-interfaces the messages open.
    static constexpr uint32_t kParent = uint32_t(kRoot) << 16 | 2;
    static constexpr uint32_t kSecondParent = uint32_t(kRoot) << 16 | 3;

    InterfaceFixture()
    {
        hvn::VarTypeRegistry::Build();
        BuildInterface(ui.store, kRoot,
                       {{0, -1, 0, 0, 800, 600}, {0, 0, 0, 0, 100, 100}, {0, 0, 0, 0, 200, 200}, {0, 0, 0, 0, 300, 300}});
        // Container, text, rectangle, rectangle, model, graphic, rectangle.
        BuildInterface(ui.store, kTargets,
                       {{0, -1, 0, 0, 50, 50}, {4, 0}, {3, 0}, {3, 0}, {6, 0}, {5, 0}, {3, 0}});
        BuildInterface(ui.store, kOther, {{0, -1, 0, 0, 10, 10}});
        context.componentIndex = &index;
        context.interfaces = &ui.manager;
        context.interfaceStore = &ui.store;
        context.hookRunner = &ui.runner;
        context.worldTargets = &world;
        context.targetTriggers = &world;
    }

    // Sets the root interface and lets the manager load it, as the interface tick does.
    void LoadRoot()
    {
        ui.manager.SetRootInterface(kRoot);
        ui.manager.Tick(0);
    }

    hvn::ComponentPtr Target(int index) { return ui.At(kTargets, index); }

    // The interface side of every store the interface messages change.
    std::string InterfaceSnapshot()
    {
        std::ostringstream o;
        o << "index " << index.Counter() << index.CounterChanged() << ' ' << index.Size() << " root "
          << ui.manager.RootInterfaceId() << " links " << ui.manager.OpenLinkCount();
        for (uint32_t parent : {kParent, kSecondParent}) {
            if (auto link = ui.manager.FindLink(parent))
                o << " link " << link->interfaceId << '/' << link->state << '/' << link->type;
        }
        if (auto tree = ui.store.LoadedInterface(kTargets)) {
            for (const hvn::ChildEntry& entry : tree->components) {
                hvn::SettingsPair pair;
                o << " c" << entry.child->componentIndex << '=' << entry.child->valueZ;
                for (int32_t child = -1; child < 4; ++child)
                    if (ui.manager.FindSettingsOverride(entry.child->Uid(), child, pair))
                        o << " o" << child << ':' << pair.settings << ',' << pair.targetParameter;
            }
        }
        o << " runs " << ui.runner.runs.size() << " triggers " << world.runs.size();
        return o.str() + ' ' + Snapshot();
    }

    IndexHost recordingHost;
    hvn::ComponentIndex index {recordingHost};
    ManagerFixture ui;
    FakeWorld world;
};

} // namespace kiln_test
