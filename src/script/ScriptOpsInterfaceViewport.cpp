// Operations beside the interface manager's own state: the viewport values of the render
// resolution and the 2D canvas, sprites kept loaded for a component, whether a member of the
// joined chat channel is the local player, and the component the manager holds beside its root.

#include "script/ScriptOpsInterfaceManager.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptOpsGraphics.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptRunner.h"
#include "login/LocalPlayerInfo.h"
#include "textures/sprites/SpriteAtlas.h"
#include "ui/Component.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "vars/ChatChannels.h"

namespace hvn::ScriptOp {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;
using Margins = ScriptRenderResolution::Margins;

// The sprite key bit of a sprite's flagged variant.
constexpr int64_t kFlaggedSpriteKeyBit = 0x40000;

ScriptRenderResolution* ResolutionOf(const ScriptVMState& state)
{
    ScriptGraphicsHost* host = GraphicsHostOf(state);
    return host != nullptr ? host->Resolution() : nullptr;
}

const ScriptStatus* WindowEdgesInCanvas(KilnApp*, ScriptVMState& state)
{
    const ScriptRenderResolution* resolution = ResolutionOf(state);
    const Margins edges = resolution != nullptr ? resolution->WindowMarginsToCanvas() : Margins();
    for (int32_t value : { edges.left, edges.top, edges.right })
        if (!state.PushInt(value))
            return ScriptError::Raise();
    return PushIntResult(state, edges.bottom);
}

// Pops bottom, right, top, left: the values keep the order the script pushed them in.
const ScriptStatus* SetViewportMargins(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ScriptRenderResolution* resolution = ResolutionOf(state)) {
        const Margins margins { v[0], v[1], v[2], v[3] };
        resolution->SetViewportMargins(margins, margins);
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetViewportMargins(KilnApp*, ScriptVMState& state)
{
    if (ScriptRenderResolution* resolution = ResolutionOf(state))
        resolution->SetViewportMargins(Margins(), Margins { -1, -1, -1, -1 });
    return ScriptStatuses::Ok();
}

// Pops the flag, the sprite id and the component id. A component id that names no component
// pins nothing.
const ScriptStatus* PinSprite(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    SpriteAtlas* atlas = state.runner != nullptr ? state.runner->Environment().InterfaceSprites() : nullptr;
    InterfaceStore* store = state.runner != nullptr ? state.runner->Interfaces() : nullptr;
    if (atlas == nullptr || store == nullptr || v[0] == -1)
        return ScriptStatuses::Ok();
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr component = store->GetComponent(status, v[0]);
    if (status != ArchiveStatus::Ready || !component || component->Uid() == -1)
        return ScriptStatuses::Ok();
    const int64_t key = int64_t(uint32_t(v[1])) | (v[2] == 1 ? kFlaggedSpriteKeyBit : 0);
    (void)atlas->PinForComponent(component->Uid(), key);
    return ScriptStatuses::Ok();
}

// 1 when a channel is joined, the index names one of its members and that member's name is the
// local player's display name, byte for byte.
const ScriptStatus* ChannelMemberIsLocalPlayer(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptSocialState* social = SocialStateOf(state);
    const JoinedChannel* channel = social != nullptr && social->channel ? social->channel() : nullptr;
    if (channel == nullptr || channel->channelName.IsEmpty() || v[0] < 0 || size_t(v[0]) >= channel->members.size())
        return PushIntResult(state, 0);
    const ScriptClientState& client = state.runner->Environment().Client();
    const LocalPlayerInfo* player = client.localPlayer ? client.localPlayer() : nullptr;
    if (player == nullptr)
        return PushIntResult(state, 0);
    const String& own = GetDisplayName(*player, social->playerNames);
    return PushIntResult(state, channel->members[size_t(v[0])].name == own ? 1 : 0);
}

const ScriptStatus* HeldComponentId(KilnApp*, ScriptVMState& state)
{
    const InterfaceManager* manager = state.runner != nullptr ? state.runner->Manager() : nullptr;
    const Component* held = manager != nullptr ? manager->HeldComponent().Get() : nullptr;
    return PushIntResult(state, held != nullptr ? held->Uid() : -1);
}

// clang-format off
constexpr OpBinding kInterfaceViewportBindings[] = {
    { 949, WindowEdgesInCanvas },   { 1098, SetViewportMargins },   { 957, ResetViewportMargins },
    { 507, PinSprite },             { 339, ChannelMemberIsLocalPlayer },
    { 912, HeldComponentId },
};
// clang-format on

} // namespace

void RegisterInterfaceViewportOps(ScriptOpTable::Table& table) { BindOps(table, kInterfaceViewportBindings); }

} // namespace hvn::ScriptOp
