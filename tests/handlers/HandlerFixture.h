/*
 * Lets a test play raw message bodies through the real handlers and judge the result by comparing
 * text. HandlerFixture owns the stores, points the context at them and binds the handlers into its
 * own tables; Send then looks a handler up by opcode and runs it over the given bytes. What the
 * handlers look up comes from FakeDefinitions, whose maps the test fills beforehand. Snapshot
 * folds DumpTables and DumpChatChannels into one string, so a test takes it before and after a
 * message and expects equal text where nothing may move.
 */
#pragma once
// The handlers bound into tables of their own over a context that holds every store the handlers
// reach, with a text snapshot of all of them for "nothing changed" checks.

#include "core/PacketBuffer.h"
#include "core/SharedPtr.h"
#include "handlers/HandlerContext.h"
#include "handlers/ServerMessageHandlers.h"
#include "login/PlayerRecords.h"
#include "login/SessionLogin.h"
#include "net/MessageTables.h"
#include "net/ServerConnection.h"
#include "ui/ChangeLog.h"
#include "vars/ChatChannels.h"
#include "vars/ComponentIndex.h"
#include "core/InputSignals.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kiln_test {

// Each lookup here answers "not found" and the clock stands at 0, so an index built over this host
// can count and store changes but has no component or connection to pass them to. A fixture that
// needs the sync to reach something points the context at an index with another host, as
// InterfaceFixture does.
class NullIndexHost : public hvn::ComponentIndexHost {
public:
    hvn::ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, hvn::VarRef&) override { return false; }
    hvn::VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const hvn::AnyCoord&, uint64_t, const hvn::AnyCoord&) override {}
    hvn::SharedPtr<hvn::ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 0; }
};

// Definitions a test lists: variables by (domain, id), bit fields and container sizes by id.
class FakeDefinitions : public hvn::HandlerDefinitions {
public:
    // A variable of the first value type whose base type is of `kind`; a later call for the
    // same (domain, id) replaces it.
    hvn::VarRef& AddVariable(int32_t domain, int32_t id, hvn::VarKind kind = hvn::VarKind::Int)
    {
        // Comes before the FindById scan and is repeated for each variable added, so a test can
        // call AddVariable without building the registry first.
        hvn::VarTypeRegistry::Build();
        hvn::VarRef ref;
        ref.id = id;
        // The scan goes upwards and stops at the first match, so the lowest type id whose base
        // type has this kind wins. With no match ref.type keeps its initial value and the entry is
        // stored all the same.
        for (int32_t t = 0; t <= hvn::VarTypeRegistry::kMaxId && ref.type == nullptr; ++t) {
            const hvn::VarType* type = hvn::VarTypeRegistry::FindById(t);
            if (type != nullptr && type->baseType != nullptr && hvn::KindOf(type->baseType) == kind)
                ref.type = type;
        }
        ref.domain = hvn::VarDomainDescriptor::Find(uint32_t(domain));
        // Defaults of 0, whatever the domain's rule.
        ref.defaultOverride = false;
        // The reference is to the stored entry, so a test can adjust the definition after adding
        // it. std::map keeps it valid while other variables are added.
        return variables[{domain, id}] = ref;
    }
    // Also registers the base variable, as an Int. AddVariable replaces, so a base already added
    // with another kind or adjusted by the test is overwritten: add the bits first and adjust
    // afterwards. AddBits(5, 0, 100, 3, 6) puts variable 100 in domain 0 and files a field with
    // bits 3 and 6 as its ends under id 5. The field holds a copy of the base, which later edits
    // to the variable do not reach.
    void AddBits(int32_t id, int32_t domain, int32_t baseId, int32_t low, int32_t high)
    {
        hvn::VarBitRef ref;
        ref.base = AddVariable(domain, baseId);
        ref.lowBit = low;
        ref.highBit = high;
        bits[id] = ref;
    }

    // On a miss the caller's out is left untouched, and so in the two lookups below that fill an
    // out parameter.
    bool FindVariable(int32_t domain, int32_t id, hvn::VarRef& out) override
    {
        auto it = variables.find({domain, id});
        if (it == variables.end())
            return false;
        out = it->second;
        return true;
    }
    bool FindVarBit(int32_t id, hvn::VarBitRef& out) override
    {
        auto it = bits.find(id);
        if (it == bits.end())
            return false;
        out = it->second;
        return true;
    }
    // An id the test did not list has size 0. Using find rather than operator[] keeps the lookup
    // from adding entries to the map.
    int32_t ContainerSize(int32_t id) override
    {
        auto it = sizes.find(id);
        return it != sizes.end() ? it->second : 0;
    }
    bool FindItemView(int32_t id, ItemView& out) override
    {
        auto it = items.find(id);
        if (it == items.end())
            return false;
        out = it->second;
        return true;
    }

    // The key holds the domain as well, so one id can stand for different variables in two
    // domains.
    std::map<std::pair<int32_t, int32_t>, hvn::VarRef> variables;
    std::map<int32_t, hvn::VarBitRef> bits;
    std::map<int32_t, int32_t> sizes;
    std::map<int32_t, ItemView> items;
};

// The value tables as text: tables separated by "|", each "id/columns/row:pin:cells ..." with
// comma-separated lists (the same form as the python model's dump).
inline std::string DumpTables(const hvn::ValueTableList& list)
{
    std::ostringstream o;
    // The comma goes before each value but the first, so 1, 2, 3 reads "1,2,3" and an empty list
    // adds nothing between its separators.
    auto join = [&o](const std::vector<int32_t>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            o << (i ? "," : "") << values[i];
    };
    for (size_t t = 0; t < list.Count(); ++t) {
        const hvn::ValueTable& table = list.At(t);
        o << (t ? "|" : "") << table.id << '/';
        join(table.columns);
        o << '/';
        // rows, pins and cells are parallel lists indexed by the same r. A table with id 5,
        // columns 0 and 1, and one row 9 with pin 1 and cells 7 and 8 reads "5/0,1/9:1:7,8".
        for (size_t r = 0; r < table.RowCount(); ++r) {
            o << (r ? " " : "") << table.rows[r] << ':' << table.pins[r] << ':';
            join(table.cells[r]);
        }
    }
    return o.str();
}

// The joined channel and the chat channel records as text, every field of each.
inline std::string DumpChatChannels(const hvn::JoinedChannel& joined, const hvn::ChatChannelSlots& slots)
{
    std::ostringstream o;
    o << "joined '" << joined.channelName.CStr() << "' '" << joined.ownerName.CStr() << "' " << joined.ownRank << ' '
      << joined.channelRank;
    for (const hvn::JoinedChannelMember& m : joined.members)
        o << " [" << m.name.CStr() << '/' << m.normalisedName.CStr() << '/' << m.world << '/' << m.rank << '/'
          << m.worldName.CStr() << ']';
    for (const auto& settings : slots.settings) {
        // An empty slot leaves its own mark, so filling or clearing one shows up, and the slots
        // after it keep their place in the text.
        if (!settings) {
            o << " | no settings";
            continue;
        }
        const hvn::ChatChannelSettings& r = *settings;
        o << " | settings " << r.updateNumber << " '" << r.name.CStr() << "' " << r.valueB << ' ' << r.valueC << ' '
          << r.flagD << ' ' << r.rankE << ' ' << r.rankF << ' ' << r.rankG << ' ' << r.flagH << " owner " << r.ownerIndex
          << " deputy " << r.deputyIndex;
        for (const hvn::ChatChannelSettingsMember& m : r.members)
            o << " [" << m.name.CStr() << '/' << m.rank << '/' << m.bits << '/' << m.value << '/' << m.flag << ']';
        for (const hvn::String& t : r.texts)
            o << " '" << t.CStr() << "'";
        // Collected into a map first so the text comes out in id order, whatever order ForEach
        // visits the variables in. Equal contents then give equal text.
        std::map<int32_t, std::string> variables;
        r.variables.ForEach([&variables](int32_t id, const hvn::TypedValue& v) {
            std::ostringstream value;
            // The prefix keeps equal numbers of different kinds apart: an int 5 reads "i5", a long
            // 5 reads "l5".
            switch (hvn::KindOf(v.baseType)) {
            case hvn::VarKind::Int: value << "i" << hvn::IntOf(v); break;
            case hvn::VarKind::Long: value << "l" << hvn::LongOf(v); break;
            case hvn::VarKind::String: value << "s'" << v.value.AsString().CStr() << "'"; break;
            default: value << "none"; break;
            }
            variables[id] = value.str();
        });
        for (const auto& [id, value] : variables)
            o << ' ' << id << '=' << value;
    }
    for (const auto& channel : slots.channels) {
        if (!channel) {
            o << " | no channel";
            continue;
        }
        const hvn::ChatChannel& c = *channel;
        o << " | channel " << c.id << " '" << c.name.CStr() << "' " << c.flag << ' ' << c.rankValue1 << ' '
          << c.rankValue2;
        for (const hvn::ChatChannelMember& m : c.members)
            o << " [" << m.name.CStr() << '/' << m.rank << '/' << m.world << '/' << m.value << '/' << m.flag << ']';
    }
    return o.str();
}

// Declaration order matters here: members are built in that order, and vars needs signals,
// componentIndex needs indexHost and installer needs context. The context holds the addresses of
// sibling members and the playerVars clock captures this, so a fixture must stay where it was
// built; a copy would still refer to the first one's stores.
class HandlerFixture {
public:
    // With loggedIn the player's record exists, as after a login; skills is the stat count.
    explicit HandlerFixture(bool loggedIn = true, size_t skills = 28)
        : vars(signals)
        , componentIndex(indexHost)
        , table(hvn::ServerProtSizeKinds())
        , zone(hvn::ZoneProtSizeKinds())
        , installer(context)
    {
        vars.stats.Reset(skills);
        // Without a login the pointer stays null, which lets a test play messages with no player
        // record. Snapshot then leaves the player part out.
        if (loggedIn)
            players.player = std::make_unique<hvn::LocalPlayerInfo>();
        context.vars = &vars;
        context.changeLog = &changeLog;
        context.componentIndex = &componentIndex;
        context.players = &players;
        context.session = &session;
        context.playerVars = &playerVars;
        context.definitions = &definitions;
        context.joinedChannel = &joinedChannel;
        context.chatChannels = &chatChannels;
        // Handlers look at the context when a message runs, not when they are bound.
        // InterfaceFixture depends on this: it swaps componentIndex and adds the interface stores
        // after this constructor has finished.
        installer.BindCoreHandlers(table);
        installer.InstallInterfaceHandlers(table);
        installer.InstallVariableHandlers(table);
        installer.InstallZoneHandlers(table, zone);
    }

    // Runs the bound handler of `opcode` over exactly `body`, with the body length as the size.
    hvn::HandlerStatus Send(int opcode, const std::vector<uint8_t>& body)
    {
        hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
        // The lookup result is used unchecked, so the opcode must be one the table knows. The size
        // handed over is the real length of body, not the size the table lists, which is what lets
        // a test send a body cut short.
        return table.Find(opcode)->handler(in, int(body.size()), nullptr);
    }

    // Every value a handler of this library can change, as text.
    std::string Snapshot() const
    {
        std::ostringstream o;
        o << "zone " << context.zoneBase.level << ' ' << context.zoneBase.x << ' ' << context.zoneBase.z;
        o << " world " << context.world.sceneBaseX << ' ' << context.world.sceneBaseZ << ' '
          << context.world.worldUpdateValue;
        o << " minimap " << context.minimap.mode << " flags " << context.interfaceFlag << context.optionMenuFlag;
        for (int r = 0; r < hvn::ServerSlotTable::kRows; ++r)
            for (int s = 0; s < hvn::ServerSlotTable::kSlots; ++s) {
                const hvn::ServerSlot& v = context.serverSlots.At(r, s);
                o << " slot " << v.kind << ',' << v.subKind << ',' << v.id << ',' << v.value1 << ',' << v.value2
                  << ',' << v.value3 << ',' << v.value4;
            }
        for (const auto& e : context.keyedCharacters.Entries())
            o << " keyed " << e.key;
        o << " stats " << vars.stats.byteValue << ' ' << vars.stats.shortValue;
        for (size_t i = 0; i < vars.stats.Count(); ++i) {
            const hvn::StatTableEntry& e = vars.stats[i];
            o << ' ' << e.experience << '/' << e.baseLevel << '/' << e.currentLevel;
        }
        // Whether the temporary domain exists is printed apart from its size further down, so
        // creating an empty one already counts as a change.
        o << " temp " << (vars.ServerTempDomain() != nullptr) << " batch " << vars.clientVars.pendingBatch.size();
        if (const hvn::LocalPlayerInfo* p = players.player.get())
            o << " player " << p->flag1 << ' ' << p->value24 << ' ' << p->address << ' ' << p->packedId << ' '
              << p->optionMode << ' ' << p->optionSecond;
        o << " session " << session.statusA << ' ' << session.statusB << ' ' << session.statusC << ' '
          << session.textStatus << " '" << session.statusText.CStr() << "'";
        for (const auto& ring : changeLog.rings)
            o << " ring " << ring.counter;
        for (uint32_t s : changeLog.serials)
            o << " serial " << s;
        // This is the fixture's own index over the null host. When a derived fixture points the
        // context elsewhere, it has to print that other index itself.
        o << " index " << componentIndex.Counter() << componentIndex.CounterChanged() << ' ' << componentIndex.Size();
        o << " pvars " << playerVars.QueueSize() << ' ' << playerVars.Size();
        if (const hvn::VarDomain* temp = vars.ServerTempDomain())
            o << " temp values " << temp->Size();
        o << " tables " << DumpTables(context.valueTables);
        for (size_t i = 0; i < context.containers.Count(); ++i) {
            const hvn::ItemContainer& c = context.containers.At(i);
            o << " container " << c.key << ':';
            for (const hvn::ContainerSlot& slot : c.slots)
                o << ' ' << slot.itemId << 'x' << slot.count;
            for (const auto& variables : c.slotVariables)
                o << " v" << variables->Size();
        }
        o << ' ' << DumpChatChannels(joinedChannel, chatChannels);
        return o.str();
    }

    hvn::InputSignals signals;
    hvn::VarStore vars;
    hvn::PlayerRecords players;
    hvn::SessionStatus session;
    hvn::ChangeLog changeLog;
    NullIndexHost indexHost;
    hvn::ComponentIndex componentIndex;
    // The player variables' clock, moved by the tests.
    uint64_t now = 10000;
    // now is read afresh at each call through the captured this, so a test that adds to it moves
    // the domain's time at once.
    hvn::PlayerVarDomain playerVars {[this] { return now; }};
    FakeDefinitions definitions;
    hvn::JoinedChannel joinedChannel;
    hvn::ChatChannelSlots chatChannels;
    hvn::HandlerContext context;
    hvn::ServerProtTable table;
    hvn::ZoneProtTable zone;
    hvn::ServerMessageHandlers installer;
};

} // namespace kiln_test
