/*
 * Stores one-byte server messages as status values of the session. The four handlers differ only
 * in the field they name, the bytes they accept and whether the status text is emptied; each
 * passes these to SetStatus, which does the reading, the checks and the store.
 */
#include "handlers/SessionStatusMessages.h"

#include "core/PacketBuffer.h"
#include "login/SessionLogin.h"

#include <algorithm>
#include <initializer_list>

namespace hvn {

namespace {

// Every accepted set below also contains 3, so a stored 3 does not tell whether the server sent 3
// or an unlisted byte.
constexpr int32_t kOutsideSet = 3;

// Reads the byte and stores it (or 3 when it is not one of `accepted`) through `field`.
HandlerStatus SetStatus(HandlerContext& context, PacketBuffer& body, int32_t SessionStatus::*field,
                        std::initializer_list<int32_t> accepted, bool emptyText)
{
    const int32_t v = body.ReadU8();
    // Tested before the session, so an empty body is an Error even when there is no session to
    // change.
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.session == nullptr)
        return HandlerStatus::Handled;
    // With the set of statusC, a byte of 20 is stored as 20, while 4 becomes 3.
    context.session->*field = std::find(accepted.begin(), accepted.end(), v) != accepted.end() ? v : kOutsideSet;
    if (emptyText)
        context.session->statusText.Clear();
    return HandlerStatus::Handled;
}

} // namespace

HandlerStatus HandleSetSessionStatusA(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return SetStatus(context, body, &SessionStatus::statusA, {2, 3, 4, 5, 6, 7, 8}, false);
}

HandlerStatus HandleSetSessionStatusB(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return SetStatus(context, body, &SessionStatus::statusB,
                     {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 30, 31, 32, 33, 34, 38}, false);
}

HandlerStatus HandleSetSessionStatusC(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return SetStatus(context, body, &SessionStatus::statusC, {2, 3, 20, 21}, false);
}

HandlerStatus HandleSetSessionStatusText(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    return SetStatus(context, body, &SessionStatus::textStatus, {2, 3, 4}, true);
}

} // namespace hvn
