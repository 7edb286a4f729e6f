/*
 * Applies small server messages to single items of client state held in the context or in the
 * objects it points to. Handlers that read a body check for a read error before storing, so a
 * short one changes nothing. The vars, menu, component index and change log may be null; the step
 * that needs one is then skipped and the message still counts as handled.
 */
#include "handlers/SmallStateMessages.h"

#include "core/PacketBuffer.h"
#include "ui/ChangeLog.h"
#include "ui/MiniMenu.h"
#include "vars/ComponentIndex.h"
#include "vars/VarStore.h"

namespace hvn {

HandlerStatus HandleSetMinimapMode(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t m = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // Bytes 0-2 and 3-5 select the same modes and differ only in the flag: 1 gives mode 1 with the
    // flag set, 4 gives mode 1 with it clear.
    context.minimap.mode = m % 3;
    context.interfaceFlag = m < 3;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetWorldValue(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t value = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    context.world.worldUpdateValue = value;
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetOptionMenuFlag(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Any byte but 127, 1 included, clears the flag.
    const bool flag = body.ReadU8() == 127;
    if (body.HasError())
        return HandlerStatus::Error;
    context.optionMenuFlag = flag;
    if (context.menu != nullptr)
        context.menu->SetServerFlag(flag);
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemoveKeyedCharacter(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The byte is widened before the subtraction, so keys run from -2 for byte 0 down to -257 for
    // byte 255.
    const int32_t key = -2 - int32_t(body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    (void)context.keyedCharacters.Remove(key);
    return HandlerStatus::Handled;
}

HandlerStatus HandleDropDomainVarTable(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.vars != nullptr)
        context.vars->DestroyServerTempDomain();
    return HandlerStatus::Handled;
}

HandlerStatus HandleRunDeferredVarCallbacks(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.vars != nullptr)
        context.vars->clientVars.ReleaseBatchIfApplied();
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetServerSlot(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int row = body.ReadU8();
    const int slot = body.ReadU8();
    const int8_t type = body.ReadS8();
    ServerSlot value;
    // A type of 0 ends the body here, and the default ServerSlot then overwrites whatever the slot
    // held.
    if (type != 0) {
        value.kind = type & 7;
        // The shift is done unsigned, so zeros fill from the top: type 13 gives kind 5 and subKind
        // 1, while type -1 gives kind 7 and subKind 0x1FFFFFFF.
        value.subKind = int32_t(uint32_t(int32_t(type)) >> 3);
        value.id = body.ReadU16();
        value.value1 = body.ReadInt32BE();
        value.value2 = body.ReadInt32BE();
        value.value3 = body.ReadInt32BE();
        value.value4 = body.ReadInt32BE();
    }
    // The slot is built aside and row and slot are checked before At uses them, so a refused
    // message leaves the table as it was.
    if (body.HasError() || !ServerSlotTable::Contains(row, slot))
        return HandlerStatus::Error;
    context.serverSlots.At(row, slot) = value;
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kServerSlotSerial);
    return HandlerStatus::Handled;
}

HandlerStatus HandleIgnoreBody(HandlerContext&, PacketBuffer&, int, IsaacCipher*)
{
    return HandlerStatus::Handled;
}

} // namespace hvn
