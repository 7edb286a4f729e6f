/*
 * Sends changed tracked variables to the server in size-limited messages. The changed ids are
 * first frozen into pendingBatch with their current values, and appliedCount then walks through
 * that batch, possibly over several calls. A finished batch blocks further uploads until
 * ReleaseBatchIfApplied empties it.
 */
#include "vars/ClientVarDomain.h"

#include "core/String.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {
namespace {

// The zero value of a base type: what a variable that is gone from the domain is sent as.
TypedValue ZeroOf(const VarBaseType* baseType)
{
    switch (KindOf(baseType)) {
    case VarKind::Int: return MakeIntValue(0);
    case VarKind::Long: return MakeLongValue(0);
    case VarKind::String: return MakeStringValue(String());
    case VarKind::Coord: return MakeCoordValue(AnyCoord {});
    case VarKind::None: break;
    }
    return {};
}

} // namespace

void ClientVarDomain::UploadChanges(ServerConnection* connection, const VariableLookup& lookup, uint64_t nowMs)
{
    if (m_nextUploadTime > nowMs)
        return;
    // Without a connection, or behind a backlog, nothing is taken or sent: the changed ids and
    // the batch stay as they are for a later tick.
    if (connection == nullptr)
        return;
    const int queued = connection->PendingBytes();
    if (queued > kUploadBacklogLimit)
        return;
    if (pendingBatch.empty()) {
        if (m_changed.empty())
            return;
        pendingBatch.reserve(m_changed.size());
        // Values are copied here, so a later SetValue does not alter the open batch; it marks the
        // id again for the next one.
        for (int32_t id : m_changed) {
            const TypedValue* current = Find(id);
            pendingBatch.emplace_back(id, current != nullptr ? *current : TypedValue {});
        }
        m_changed.clear();
        appliedCount = 0;
        if (pendingBatch.empty())
            return;
    }
    // Everything is sent but not yet confirmed, so new changes wait.
    if (appliedCount >= int32_t(pendingBatch.size()))
        return;

    SharedPtr<ClientMessage> message = ClientMessage::Begin(*connection, kUploadMessage);
    if (!message)
        return;
    PacketBuffer& out = message->Buffer();
    // The byte is a placeholder, patched once it is known whether this message finishes the batch:
    // 1 if so, otherwise 0.
    const uint64_t flagPosition = out.Position();
    out.WriteU8(0);
    // The size is tested before an entry, so the last one may pass the limit. With 1000 bytes
    // queued, entries are taken while the position is at most 500.
    while (appliedCount < int32_t(pendingBatch.size()) && int64_t(out.Position()) + queued <= kUploadMessageLimit) {
        const auto& [id, value] = pendingBatch[size_t(appliedCount)];
        // Advanced before the checks, so a skipped entry counts as applied and the loop cannot
        // stall on it.
        ++appliedCount;
        VarRef variable;
        const VarBaseType* baseType = nullptr;
        if (lookup && lookup(id, variable) && variable.type != nullptr)
            baseType = variable.type->baseType;
        else
            baseType = value.baseType;
        if (KindOf(baseType) == VarKind::None)
            continue;
        out.WriteU16(uint32_t(id) & 0xFFFF);
        // A value whose kind differs from the definition's is replaced by zero, so the bytes
        // written match the defined type.
        WriteVarValue(KindOf(value.baseType) == KindOf(baseType) ? value : ZeroOf(baseType), out);
    }
    if (uint8_t* data = out.MutableData())
        data[flagPosition] = appliedCount >= int32_t(pendingBatch.size()) ? 1 : 0;
    (void)ClientMessage::Send(*connection, message);
    // The early returns above leave this time alone, so the next call tries again without waiting.
    m_nextUploadTime = nowMs + kUploadInterval;
}

} // namespace hvn
