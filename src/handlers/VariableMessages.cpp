/*
 * Decodes the server's variable messages and passes each value to one of three stores: the
 * component index for client variables, the player variables, or the server temporary domain.
 * Every handler that has fields reads them first, in wire order and with that message's byte
 * transforms, and tests the error flag before it touches a store. The static helpers then resolve
 * the id through the definitions and apply the value. A store that is absent from the context is
 * skipped and the message still counts as handled. A missing definition is an Error for whole
 * player variables and for domain variables, but is passed over for client variables and for bit
 * fields.
 */
#include "handlers/VariableMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "handlers/WireFields.h"
#include "ui/ChangeLog.h"
#include "vars/ComponentIndex.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <array>

namespace hvn {

namespace {

// Domain numbers for the definition lookup, which goes by domain and id together, so the same id
// can name a different variable in each.
constexpr int32_t kClientDomain = 2;
constexpr int32_t kPlayerDomain = 0;
constexpr int32_t kTempDomain = 6;

// Four wire bytes, assembled from the byte indexes given most significant first.
uint32_t Assemble(PacketBuffer& body, std::array<int, 4> order)
{
    // Zeroed so that a cut body still yields defined bytes. The error flag set below makes the
    // caller drop the value.
    std::array<uint8_t, 4> b {};
    if (!body.ReadBytes(b.data(), b.size()))
        body.SetError();
    // With the order {1, 0, 3, 2} the wire bytes 11 22 33 44 (hex) become 0x22114433.
    return uint32_t(b[size_t(order[0])]) << 24 | uint32_t(b[size_t(order[1])]) << 16
        | uint32_t(b[size_t(order[2])]) << 8 | uint32_t(b[size_t(order[3])]);
}

// Without definitions every lookup fails, and the caller decides whether that is an Error.
bool FindVariable(HandlerContext& context, int32_t domain, int32_t id, VarRef& out)
{
    return context.definitions != nullptr && context.definitions->FindVariable(domain, id, out);
}

bool FindVarBit(HandlerContext& context, int32_t id, VarBitRef& out)
{
    return context.definitions != nullptr && context.definitions->FindVarBit(id, out);
}

// A whole client variable into the component index as kind 1 (integer) or 2 (string).
void QueueClientVar(HandlerContext& context, int32_t id, TypedValue value, int32_t kind)
{
    if (context.componentIndex == nullptr)
        return;
    // Must stay ahead of the lookup, whose early return would otherwise leave the message
    // uncounted.
    context.componentIndex->NoteInterfaceMessage();
    VarRef variable;
    if (!FindVariable(context, kClientDomain, id, variable))
        return;
    // The change is held by reference, so the assignment below writes into the index's own record.
    // It is keyed by the definition's id and the kind, which keeps integers and strings apart.
    ComponentChange& change = context.componentIndex->FindById(kind, variable.id);
    context.componentIndex->Unschedule(change);
    change.value1 = std::move(value);
}

// Same order as for whole variables: the message is noted first, then an unknown bit field is
// dropped without an Error.
void QueueClientVarBits(HandlerContext& context, int32_t id, int32_t value)
{
    if (context.componentIndex == nullptr)
        return;
    context.componentIndex->NoteInterfaceMessage();
    VarBitRef bits;
    if (FindVarBit(context, id, bits))
        context.componentIndex->SetVarBits(bits, value);
}

// An unknown bit field or absent player variables drop the value silently. The callers report
// Handled in either case.
void ReceivePlayerVarBits(HandlerContext& context, int32_t id, int32_t value)
{
    VarBitRef bits;
    if (context.playerVars != nullptr && FindVarBit(context, id, bits))
        context.playerVars->SetServerBits(bits, value);
}

HandlerStatus ReceivePlayerVar(HandlerContext& context, int32_t id, int32_t value)
{
    // Without a definition the message names nothing to key the value by.
    VarRef variable;
    if (!FindVariable(context, kPlayerDomain, id, variable))
        return HandlerStatus::Error;
    // Tested after the lookup, so an undefined variable is an Error even when there are no player
    // variables to receive it.
    if (context.playerVars != nullptr)
        context.playerVars->ReceiveServerValue(variable.id, MakeIntValue(value));
    return HandlerStatus::Handled;
}

} // namespace

HandlerStatus HandleSetVarLarge(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = WireFields::ReadU16LE(body);
    const int32_t value = int32_t(body.ReadU32Mixed());
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVar(context, id, MakeIntValue(value), 1);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetVarSmall(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Read in its own statement because C++ does not fix the order in which the two operands of |
    // are evaluated; two reads in one expression could swap the bytes.
    const int32_t high = body.ReadU8();
    const int32_t id = high << 8 | uint8_t(body.ReadU8() - 128);
    // Sent as 128 - value and read back as signed: byte 129 gives -1, byte 0 gives -128.
    const int32_t value = int8_t(uint8_t(128 - body.ReadU8()));
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVar(context, id, MakeIntValue(value), 1);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetVarStringLarge(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The text comes before the id in this message, so the id can only be read once the string's
    // end has been found.
    String text;
    body.ReadCp1252String(text);
    const int32_t id = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVar(context, id, MakeStringValue(text), 2);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetVarString(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadU16();
    String text;
    body.ReadCp1252StringOpt(text);
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVar(context, id, MakeStringValue(text), 2);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetPVarBitLarge(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = WireFields::ReadU16LE(body);
    // Wire bytes 0..3 carry bits 16-23, 24-31, 0-7, 8-15.
    const int32_t value = int32_t(Assemble(body, {1, 0, 3, 2}));
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVarBits(context, id, value);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetPVarBitSmall(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadU16();
    // Sign-extended before it goes to the bit field: byte 0xFF arrives as -1, not 255.
    const int32_t value = body.ReadS8();
    if (body.HasError())
        return HandlerStatus::Error;
    QueueClientVarBits(context, id, value);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetClientPVarBitLarge(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t low = uint8_t(body.ReadU8() - 128);
    // The low byte is already taken, so the one read left here is the high byte. Bytes 0x85 0x01
    // give id 0x0105, which is 261.
    const int32_t id = low | body.ReadU8() << 8;
    const int32_t value = int32_t(body.ReadU32Mixed());
    if (body.HasError())
        return HandlerStatus::Error;
    ReceivePlayerVarBits(context, id, value);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetClientPVarBitSmall(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Kept unsigned, so byte 129 gives 255 here, while the same transform in HandleSetVarSmall
    // gives -1.
    const int32_t value = uint8_t(128 - body.ReadU8());
    const int32_t id = WireFields::ReadU16LE(body);
    if (body.HasError())
        return HandlerStatus::Error;
    ReceivePlayerVarBits(context, id, value);
    return HandlerStatus::Handled;
}

// Takes nothing from the body and so cannot fail. Both steps are independent: the ring is
// invalidated even when there are no player variables.
HandlerStatus HandleResetClientPVars(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.playerVars != nullptr)
        context.playerVars->Clear();
    if (context.changeLog != nullptr)
        context.changeLog->InvalidateRing(kPlayerVarRing);
    return HandlerStatus::Handled;
}

HandlerStatus HandleClearDomainVars(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.vars != nullptr)
        (void)context.vars->CreateServerTempDomain();
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetDomainVar(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadU16();
    VarRef variable;
    // The error test comes first so that an id from a cut body is never looked up. The base type
    // is needed before going on, because it decides how the value's bytes are read.
    if (body.HasError() || !FindVariable(context, kTempDomain, id, variable) || variable.type == nullptr
        || variable.type->baseType == nullptr)
        return HandlerStatus::Error;
    TypedValue value;
    ReadVarValue(*variable.type->baseType, value, body);
    // Second test, for a body cut inside the value. Nothing has been stored yet, so returning here
    // leaves the domain as it was.
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.vars != nullptr) {
        VarDomain* domain = context.vars->ServerTempDomain();
        if (domain == nullptr)
            domain = &context.vars->CreateServerTempDomain();
        // The value is stored under the id from the message, replacing whatever id the lookup put
        // in the reference. The change log below gets the same id.
        variable.id = id;
        domain->SetValue(variable, value);
    }
    if (context.changeLog != nullptr)
        context.changeLog->LogId(kTempDomainRing, id);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetPlayerVarLarge(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t high = body.ReadU8();
    const int32_t id = high << 8 | uint8_t(body.ReadU8() - 128);
    // Wire bytes 0..3 carry bits 16-23, 24-31, 0-7, 8-15.
    const int32_t value = int32_t(Assemble(body, {1, 0, 3, 2}));
    if (body.HasError())
        return HandlerStatus::Error;
    return ReceivePlayerVar(context, id, value);
}

HandlerStatus HandleSetPlayerVarSmall(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The value comes first in this form, then the id with its low byte ahead of its high byte,
    // the reverse of the order in HandleSetPlayerVarLarge.
    const int32_t value = body.ReadS8();
    const int32_t low = uint8_t(body.ReadU8() - 128);
    const int32_t id = body.ReadU8() << 8 | low;
    if (body.HasError())
        return HandlerStatus::Error;
    return ReceivePlayerVar(context, id, value);
}

} // namespace hvn
