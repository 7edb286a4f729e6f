/*
 * Decodes the container messages into local records and only then touches the containers.
 * HandleUpdateInventory and HandleContainerMessage fill a list of SlotRecord plus one shared
 * variable list, test the body for an error, and pass the records in order to Apply, which grows
 * the container and writes the slot. HandleDeleteInventory needs only the container's key. In all
 * three that key is the id together with the secondary flag, so the two must always be passed on
 * together.
 */
#include "handlers/InventoryMessages.h"

#include "core/PacketBuffer.h"
#include "ui/ChangeLog.h"
#include "vars/VarValue.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace hvn {

namespace {

constexpr uint8_t kSecondaryFlag = 1;
constexpr uint8_t kVariablesFlag = 2;
constexpr uint8_t kLongCount = 255;

using Variable = std::pair<int32_t, int32_t>; // id, value

struct SlotRecord {
    int32_t slot = 0;
    ContainerSlot contents;
    // The record's variables: variableCount entries of the message's variable list from
    // firstVariable on.
    uint32_t firstVariable = 0;
    uint32_t variableCount = 0;
};

// All variables of a message in one list, so that decoding a large message allocates little.
void ReadVariables(PacketBuffer& body, SlotRecord& record, std::vector<Variable>& variables)
{
    // An index is kept rather than a pointer, because the shared list may reallocate while later
    // records are read.
    record.firstVariable = uint32_t(variables.size());
    record.variableCount = body.ReadU8();
    // After a failed read the record may claim more variables than were stored. Apply would then
    // index past the list, so callers must test the body for an error first.
    for (uint32_t i = 0; i < record.variableCount && !body.HasError(); ++i) {
        const int32_t id = body.ReadU16();
        variables.emplace_back(id, body.ReadInt32BE());
    }
}

// Counts up to 254 take one byte; the byte 255 announces a four-byte count. A count of exactly 255
// therefore has to arrive in the long form.
int32_t ReadCount(PacketBuffer& body)
{
    const int32_t count = body.ReadU8();
    return count == kLongCount ? body.ReadInt32BE() : count;
}

int32_t DefinitionSize(HandlerContext& context, int32_t id)
{
    return context.definitions != nullptr ? context.definitions->ContainerSize(id) : 0;
}

// Stores one record: grows the container as needed (at least to its definition's slot count),
// writes the slot, empties the slot's variables and sets the record's.
void Apply(HandlerContext& context, ItemContainer& container, const SlotRecord& record,
           const std::vector<Variable>& allVariables)
{
    const size_t slot = size_t(record.slot);
    // A slot can exist without a variable domain, so a record with variables may need Grow even
    // when its slot index is already in range.
    const bool variables = record.variableCount > 0;
    // With a definition of 28 slots, slot 3 of an empty container asks for 28 and slot 40 asks for
    // 41. A negative definition size is raised to 0 first, since as size_t it would become
    // enormous.
    if (slot >= container.slots.size() || (variables && slot >= container.slotVariables.size()))
        container.Grow(std::max(slot + 1, size_t(std::max(DefinitionSize(context, container.id), 0))), variables);
    container.slots[slot] = record.contents;
    // This also runs for a record without variables, so that values of the slot's previous item do
    // not remain.
    if (slot < container.slotVariables.size()) {
        VarDomain& domain = *container.slotVariables[slot];
        domain.Clear();
        for (uint32_t i = 0; i < record.variableCount; ++i) {
            VarRef variable;
            variable.id = allVariables[record.firstVariable + i].first;
            domain.SetValue(variable, MakeIntValue(allVariables[record.firstVariable + i].second));
        }
    }
}

void LogContainer(HandlerContext& context, int32_t id)
{
    if (context.changeLog != nullptr)
        context.changeLog->LogId(ChangeLog::kContainerRing, id);
}

} // namespace

HandlerStatus HandleUpdateInventory(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadU16();
    const uint8_t flags = body.ReadU8();
    // The count has 16 bits, so at most 65535 records are allocated before their data is read.
    std::vector<SlotRecord> records(body.ReadU16());
    std::vector<Variable> variables;
    for (size_t i = 0; i < records.size() && !body.HasError(); ++i) {
        SlotRecord& record = records[i];
        record.slot = int32_t(i);
        // Item ids travel plus one: 0 becomes -1, and 1 becomes item 0. Here the count follows
        // even for 0, unlike in HandleContainerMessage.
        record.contents.itemId = int32_t(body.ReadU16()) - 1;
        record.contents.count = ReadCount(body);
        if (flags & kVariablesFlag)
            ReadVariables(body, record, variables);
    }
    if (body.HasError())
        return HandlerStatus::Error;
    ItemContainer& container = context.containers.Create(id, flags & kSecondaryFlag);
    for (const SlotRecord& record : records)
        Apply(context, container, record, variables);
    LogContainer(context, id);
    return HandlerStatus::Handled;
}

HandlerStatus HandleDeleteInventory(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The low byte comes first and is read in its own statement, because the operands of | have no
    // fixed evaluation order. Bytes 0x5D and 0x02 give 0x025D, or 605.
    const int32_t low = body.ReadU8();
    const int32_t id = low | body.ReadU8() << 8;
    const uint8_t flags = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    (void)context.containers.Remove(id, flags & kSecondaryFlag);
    LogContainer(context, id);
    return HandlerStatus::Handled;
}

HandlerStatus HandleContainerMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    const uint64_t start = body.Position();
    const int32_t id = body.ReadU16();
    const uint8_t flags = body.ReadU8();
    std::vector<SlotRecord> records;
    std::vector<Variable> variables;
    // The message carries no record count, so its size ends the loop. The size includes the three
    // bytes of id and flags: a size of 3 yields no records.
    while (!body.HasError() && body.Position() - start < uint64_t(std::max(size, 0))) {
        SlotRecord& record = records.emplace_back();
        record.slot = body.ReadSmart();
        const int32_t code = body.ReadU16();
        record.contents.itemId = code - 1;
        // A zero code ends the record: no count or variables follow, and Apply stores item -1 and
        // clears the slot's variables.
        if (code != 0) {
            record.contents.count = ReadCount(body);
            if (flags & kVariablesFlag)
                ReadVariables(body, record, variables);
        }
    }
    if (body.HasError())
        return HandlerStatus::Error;
    ItemContainer* container = context.containers.Find(id, flags & kSecondaryFlag);
    if (container == nullptr)
        container = &context.containers.Create(id, flags & kSecondaryFlag);
    // Records are applied in message order, so the last one wins when a slot appears twice.
    for (const SlotRecord& record : records)
        Apply(context, *container, record, variables);
    LogContainer(context, id);
    return HandlerStatus::Handled;
}

} // namespace hvn
