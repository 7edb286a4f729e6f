/*
 * Handles the messages that end, move or describe a session. Each handler that takes data reads
 * its whole body first and tests for errors before it touches the login manager, connections,
 * endpoints or settings reached through the context. Those parts and the session hooks are
 * optional: a missing one is skipped and the message still counts as handled. Mode changes go out
 * through a hook, so this code holds no session state of its own.
 */
#include "handlers/SessionMessages.h"

#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "core/String.h"
#include "login/LaunchTables.h"
#include "login/LoginBlock.h"
#include "login/LoginManager.h"
#include "net/ClientMessage.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"

#include <zlib.h>

#include <algorithm>

namespace hvn {

namespace {

constexpr int32_t kModeReset = 0;
constexpr int32_t kModeGameLogin = 37;
constexpr int kProbeAnswer = 24;
// A plain logout for this reason never returns to the lobby.
constexpr int32_t kLogoutReasonNoLobby = 20;

void SetMode(HandlerContext& context, int32_t mode)
{
    if (context.sessionHooks.setMode)
        context.sessionHooks.setMode(mode);
}

void RunSessionHook(const std::function<void()>& hook)
{
    // Calling an empty std::function throws, so an unset hook is passed over.
    if (hook)
        hook();
}

} // namespace

// The body isn't read, so this can't answer Error. Without a login manager the mode change and the
// hooks still run.
HandlerStatus HandleFullReset(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    const SessionHooks& hooks = context.sessionHooks;
    RunSessionHook(hooks.closeArchiveConnection);
    if (context.login != nullptr)
        context.login->ResetSession(false);
    SetMode(context, kModeReset);
    RunSessionHook(hooks.dropLoadedContent);
    if (context.login != nullptr)
        context.login->BeginGameLogin(false, String(), false);
    RunSessionHook(hooks.reconnectArchive);
    return HandlerStatus::Handled;
}

HandlerStatus HandleWorldHop(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t world = body.ReadU16();
    String host;
    body.ReadString(host);
    const uint16_t port = body.ReadU16();
    const uint16_t alternatePort = body.ReadU16();
    const bool hop = body.ReadU8() == 1;
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.worldEndpoints == nullptr)
        return HandlerStatus::Handled;
    if (!context.worldEndpoints->Hop(world, host.CStr(), port, alternatePort, hop))
        return HandlerStatus::Error;
    // The mode changes only after Hop has accepted the target, so a refused one leaves the current
    // mode alone.
    SetMode(context, kModeGameLogin);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLogoutRevoke(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t reason = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // Recorded before the session is reset, and also when there is no login manager.
    if (context.connections != nullptr)
        context.connections->SetDisconnectReason(reason);
    if (context.login == nullptr)
        return HandlerStatus::Handled;
    // The account is forgotten while the session still stands; the reset follows in either case.
    if (!context.login->KeepsSavedTokens())
        context.login->ForgetAccount(context.login->Details().environment == kLiveEnvironment);
    context.login->ResetSession(false);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLogout(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t reason = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.connections != nullptr)
        context.connections->SetDisconnectReason(reason);
    // Reason 20 gives false without asking the login manager. For other reasons its answer
    // decides.
    if (context.login != nullptr)
        context.login->ResetSession(reason != kLogoutReasonNoLobby && context.login->ReturnsToLobby());
    return HandlerStatus::Handled;
}

HandlerStatus HandleProbe(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint32_t first = body.ReadU32();
    const uint32_t second = body.ReadU32();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.connections == nullptr)
        return HandlerStatus::Handled;
    SharedPtr<ServerConnection> connection = context.connections->ActiveConnection();
    if (!connection)
        return HandlerStatus::Handled;
    SharedPtr<ClientMessage> answer = ClientMessage::Begin(*connection, kProbeAnswer);
    if (!answer)
        return HandlerStatus::Handled;
    const uint32_t frames = context.sessionHooks.frameCount ? context.sessionHooks.frameCount() : 0;
    answer->Buffer().WriteU32(first);
    answer->Buffer().WriteU32(second);
    // The count is sent negated in one byte: 60 frames give 196, and 300 are capped to 255 and
    // give 1. Without the cap, 256 would wrap to 0 and look like no frames.
    answer->Buffer().WriteU8(uint8_t(0u - std::min<uint32_t>(frames, 255)));
    (void)ClientMessage::Send(*connection, answer);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLoadingPhaseDone(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    RunSessionHook(context.sessionHooks.loadingPhaseDone);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetLobbyEndpoint(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    String host;
    // Here the host comes before the id, the reverse of the world hop message.
    body.ReadString(host);
    const int32_t id = body.ReadU16();
    const uint16_t port = body.ReadU16();
    const uint16_t alternatePort = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.worldEndpoints != nullptr)
        context.worldEndpoints->SetLobby(id, host.CStr(), port, alternatePort);
    return HandlerStatus::Handled;
}

HandlerStatus HandleWorldListPart(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    const bool last = body.ReadU8() == 1;
    // Testing size first matters: a size of 0 would turn size - 1 into a huge length. A size of 1
    // is valid and means a part with no data.
    if (body.HasError() || size < 1 || body.Remaining() < size_t(size - 1))
        return HandlerStatus::Error;
    if (context.worldEndpoints == nullptr)
        return HandlerStatus::Handled;
    // Points into the packet just past the flag byte, without copying; the read position stays
    // there.
    const uint8_t* data = body.Data() + body.Position();
    const WorldEndpointList::ListPart result =
        context.worldEndpoints->AddWorldListPart(last, data, size_t(size - 1), MonotonicMilliseconds());
    return result == WorldEndpointList::ListPart::Refused ? HandlerStatus::Error : HandlerStatus::Handled;
}

HandlerStatus HandleSetClientUid(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    ClientUid uid;
    // Read into a local, so a short or damaged body can't overwrite the identifier in use.
    const bool read = body.ReadBytes(uid.data(), uid.size());
    const uint32_t check = body.ReadU32();
    if (!read || body.HasError())
        return HandlerStatus::Error;
    // The inner call yields zlib's starting value; the sum covers the identifier bytes alone.
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), uid.data(), uInt(uid.size())));
    // A value that arrived damaged is dropped silently: the identifier the client holds stays.
    if (crc != check || context.clientUid == nullptr)
        return HandlerStatus::Handled;
    // Without player settings the new identifier is only kept in memory.
    if (context.playerSettings != nullptr)
        PlayerSettings::StoreUid(*context.clientUid, uid, *context.playerSettings);
    else
        *context.clientUid = uid;
    return HandlerStatus::Handled;
}

} // namespace hvn
