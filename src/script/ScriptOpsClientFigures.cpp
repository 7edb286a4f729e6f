// Small reads and resets of client state that belong to no family of their own: the frame rate
// figures, the render surface's size, the option menu's two lists and its sub-menu texts, and the
// framed menu look back to its defaults.

#include "core/FrameStats.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsGraphics.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"
#include "ui/MenuGroup.h"
#include "ui/MiniMenu.h"

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

ScriptClientState* ClientOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? &state.runner->Environment().Client() : nullptr;
}

MiniMenu* MenuOf(const ScriptVMState& state)
{
    ScriptClientState* client = ClientOf(state);
    return client != nullptr ? client->menu : nullptr;
}

// The window's rate truncated, the running mean's rate, and the low 32 bits of the frame count.
const ScriptStatus* FrameRatesOp(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState* client = ClientOf(state);
    const FrameStats* stats = client != nullptr && client->frameStats ? client->frameStats() : nullptr;
    const int32_t window = stats != nullptr ? ScriptFloatToInt(stats->fps) : 0;
    const auto running = stats != nullptr ? int32_t(stats->runningFps) : 0;
    const auto count = stats != nullptr ? int32_t(stats->framesCounted) : 0;
    if (!state.PushInt(window) || !state.PushInt(running))
        return ScriptError::Raise();
    return PushIntResult(state, count);
}

// The main surface is the window's: its size, 0 x 0 without one.
const ScriptStatus* SurfaceSizeOp(KilnApp*, ScriptVMState& state)
{
    int32_t width = 0;
    int32_t height = 0;
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    if (host == nullptr || !host->WindowSize(width, height))
        width = height = 0;
    if (!state.PushInt(width))
        return ScriptError::Raise();
    return PushIntResult(state, height);
}

const ScriptStatus* MenuListSizesOp(KilnApp*, ScriptVMState& state)
{
    const MiniMenu* menu = MenuOf(state);
    if (!state.PushInt(menu != nullptr ? int32_t(menu->Entries().Size()) : 0))
        return ScriptError::Raise();
    return PushIntResult(state, menu != nullptr ? int32_t(menu->SideEntries().Size()) : 0);
}

// Sub-menu i counted from the end: its option count and its text; 0 and "" outside the list.
const ScriptStatus* SubMenuOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const MiniMenu* menu = MenuOf(state);
    int32_t count = 0;
    String text;
    if (menu != nullptr) {
        const std::vector<MenuGroupPtr>& groups = menu->Groups();
        const auto n = int32_t(groups.size());
        if (v[0] >= 0 && v[0] < n) {
            const MenuGroup& group = *groups[size_t(n - 1 - v[0])];
            count = int32_t(group.options.Size());
            text = group.targetText;
        }
    }
    if (!state.PushInt(count))
        return ScriptError::Raise();
    return social_op::PushText(state, text);
}

const ScriptStatus* ResetMenuLookOp(KilnApp*, ScriptVMState& state)
{
    if (MiniMenu* menu = MenuOf(state))
        menu->ResetFramedRenderer();
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kBindings[] = {
    { 1017, FrameRatesOp }, { 1077, SurfaceSizeOp }, { 1176, MenuListSizesOp },
    { 952, SubMenuOp },     { 188, ResetMenuLookOp },
};

} // namespace

void ScriptOp::RegisterClientFigureOps(ScriptOpTable::Table& table)
{
    BindOps(table, kBindings);
}

} // namespace hvn
