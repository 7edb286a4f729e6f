// Dispatches server messages through the bound handler table over an application's worth of
// stores. The input is a run of records {opcode: byte, length: u16 BE, body}; a record cut short
// ends the run. A handler may answer only Handled, NotReady or Error, and an Error must leave
// every store as it was.
#include "handlers/HandlerFixture.h" // tests/handlers

#include "core/HeapShared.h"
#include "net/WorldEndpointList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kiln_test::HandlerFixture fixture;
    fixture.context.keyedCharacters.Set(-2, nullptr);
    fixture.context.keyedCharacters.Set(-257, nullptr);
    // Variables of every kind the variable messages reach, a bit field and a container size, so
    // that their decoders get past the definition lookup.
    fixture.definitions.AddVariable(0, 5);
    fixture.definitions.AddVariable(2, 5);
    fixture.definitions.AddVariable(2, 7, VarKind::String);
    fixture.definitions.AddVariable(6, 9);
    fixture.definitions.AddVariable(6, 10, VarKind::String);
    fixture.definitions.AddVariable(6, 11, VarKind::Long);
    fixture.definitions.AddBits(3, 0, 40, 3, 5);
    fixture.definitions.sizes[93] = 28;
    // The world list's parts are collected and decoded; addresses are never opened.
    EndpointParams params;
    WorldEndpointList endpoints(params, MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "w1", 1, 2),
                                SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    fixture.context.worldEndpoints = &endpoints;
    fixture.context.openUrl = [](const String&) {};
    size_t at = 0;
    while (size - at >= 3) {
        const int opcode = data[at] % ServerProtTable::kCount;
        const size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at)
            break;
        const ServerProtEntry* entry = fixture.table.Find(opcode);
        if (entry->handler) {
            const std::string before = fixture.Snapshot();
            PacketBuffer body = PacketBuffer::View(data + at, length);
            const HandlerStatus status = entry->handler(body, int(length), nullptr);
            if (status == HandlerStatus::Unused)
                abort();
            // A zone batch keeps the sub-messages that ran before its bad one.
            if (status == HandlerStatus::Error && opcode != 6 && fixture.Snapshot() != before)
                abort();
        }
        at += length;
    }
    return 0;
}
