/*
 * Runs one diagnostic command read from the body, either by changing the context's debug state or
 * by calling an optional hook. A hook that is not set makes its command do nothing, and the
 * message still counts as handled; only a body too short for the command number is an error.
 */
#include "handlers/DebugMessages.h"

#include "core/PacketBuffer.h"
#include "core/String.h"

#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kConsoleLevel = 2;
// World units along one side of a tile: x = 1300 gives 1300 / 512 = 2.54, so tile 2.
constexpr float kDebugTileUnits = 512.0f;

// Matched against the number in the message, so changing a value changes which command the
// server's number runs.
enum DebugCommand : uint16_t {
    kPrintTile = 1,
    kProbeArchive = 6,
    kClearTexts = 7,
    kPrintGroundHeight = 9,
    kSetDisplayFlag = 13,
    kToggleConsole = 15,
    kPrintValue = 19,
    kClearDisplayFlag = 20,
    kCloseArchive = 25,
};

void Print(const DebugHooks& hooks, const String& text)
{
    if (hooks.print)
        hooks.print(kConsoleLevel, text);
}

void RunDebugHook(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

} // namespace

HandlerStatus HandleDebugCommand(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint16_t command = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    const DebugHooks& hooks = context.debugHooks;
    switch (command) {
    case kPrintTile:
    // Both commands start from the player's tile and print nothing when no position can be had.
    case kPrintGroundHeight: {
        float x = 0;
        float z = 0;
        int32_t level = 0;
        if (!hooks.localPlayerPosition || !hooks.localPlayerPosition(x, z, level))
            break;
        // Truncation goes toward zero, so x = -100 gives tile 0, not -1.
        const int32_t tileX = int32_t(std::trunc(x * (1.0f / kDebugTileUnits)));
        const int32_t tileZ = int32_t(std::trunc(z * (1.0f / kDebugTileUnits)));
        if (command == kPrintTile) {
            Print(hooks, String::CreateFormatted("%d %d", tileX, tileZ));
            break;
        }
        int32_t height = 0;
        // The height is printed only when the hook answers true, so the initial 0 does not appear
        // as a result.
        if (hooks.groundHeight && hooks.groundHeight(level, tileX, tileZ, height))
            Print(hooks, String::CreateFormatted("%d", height));
        break;
    }
    case kProbeArchive: RunDebugHook(hooks.probeArchiveConnection); break;
    case kClearTexts: context.debug.texts.clear(); break;
    case kSetDisplayFlag: context.debug.displayFlag = true; break;
    case kClearDisplayFlag: context.debug.displayFlag = false; break;
    case kToggleConsole: RunDebugHook(hooks.toggleConsole); break;
    case kPrintValue: Print(hooks, String::CreateFormatted("%d", int32_t(context.debug.value))); break;
    case kCloseArchive: RunDebugHook(hooks.closeArchiveConnection); break;
    default: break;
    }
    return HandlerStatus::Handled;
}

} // namespace hvn
