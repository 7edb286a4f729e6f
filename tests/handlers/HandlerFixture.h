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
#include "vars/ComponentIndex.h"
#include "core/InputSignals.h"
#include "vars/VarStore.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kiln_test {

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
        if (loggedIn)
            players.player = std::make_unique<hvn::LocalPlayerInfo>();
        context.vars = &vars;
        context.changeLog = &changeLog;
        context.componentIndex = &componentIndex;
        context.players = &players;
        context.session = &session;
        installer.BindCoreHandlers(table);
        installer.InstallInterfaceHandlers(table);
        installer.InstallVariableHandlers(table);
        installer.InstallZoneHandlers(table, zone);
    }

    // Runs the bound handler of `opcode` over exactly `body`, with the body length as the size.
    hvn::HandlerStatus Send(int opcode, const std::vector<uint8_t>& body)
    {
        hvn::PacketBuffer in = hvn::PacketBuffer::View(body.data(), body.size());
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
        o << " index " << componentIndex.Counter() << componentIndex.CounterChanged();
        return o.str();
    }

    hvn::InputSignals signals;
    hvn::VarStore vars;
    hvn::PlayerRecords players;
    hvn::SessionStatus session;
    hvn::ChangeLog changeLog;
    NullIndexHost indexHost;
    hvn::ComponentIndex componentIndex;
    hvn::HandlerContext context;
    hvn::ServerProtTable table;
    hvn::ZoneProtTable zone;
    hvn::ServerMessageHandlers installer;
};

} // namespace kiln_test
