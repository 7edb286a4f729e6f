// Small reads and resets of client state that belong to no family of their own: the frame rate
// figures, the fixed canvas, the render surface's size and the device's vendor code, container
// definitions' values, the registry's fonts, the scene manager's script switch and mode, the
// option menu's value, lists, sub-menu texts and framed look, the interface image sequence, the
// login token and the loading screen's look.

#include "core/FrameStats.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ContainerDefinition.h"
#include "scene/SceneManager.h"
#include "script/ScriptDefinitionFetch.h"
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
#include "text/FontFace.h"
#include "ui/InterfaceImageSequence.h"
#include "ui/MenuGroup.h"
#include "ui/MiniMenu.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace hvn {

int32_t ScriptGpuVendorCode(const String& vendorText)
{
    return std::string_view(vendorText.Begin(), vendorText.Length()).find("Intel") != std::string_view::npos ? 1 : 0;
}

using script_op::PopInts;
using script_op::PushIntResult;

namespace {

ScriptClientState* FiguresClientOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? &state.runner->Environment().Client() : nullptr;
}

MiniMenu* MenuOf(const ScriptVMState& state)
{
    ScriptClientState* client = FiguresClientOf(state);
    return client != nullptr ? client->menu : nullptr;
}

// The window's rate truncated, the running mean's rate, and the low 32 bits of the frame count.
const ScriptStatus* FrameRatesOp(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState* client = FiguresClientOf(state);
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

// The container definitions (type 5) hold the value and the parameter table these read.
constexpr uint32_t kContainerDefinitionType = 5;

const ScriptStatus* FixedCanvasOp(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState* client = FiguresClientOf(state);
    const DisplayScale::Rect canvas = client != nullptr && client->fixedCanvas ? client->fixedCanvas() : DisplayScale::Rect {};
    if (!state.PushInt(canvas.x) || !state.PushInt(canvas.y) || !state.PushInt(canvas.width))
        return ScriptError::Raise();
    return PushIntResult(state, canvas.height);
}

const ScriptStatus* GpuVendorOp(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState* client = FiguresClientOf(state);
    return PushIntResult(state, client != nullptr && client->gpuVendorCode ? client->gpuVendorCode() : 0);
}

// Before the registry is ready, and for an id without a record, the answers are the empty
// definition's: value 0 and no parameters.
const ScriptStatus* ContainerValueOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const auto* definition = FetchDefinition<ContainerDefinition>(state, kContainerDefinitionType, v[0]);
    return PushIntResult(state, definition != nullptr ? definition->capacity : 0);
}

const ScriptStatus* ContainerParameterOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const auto* definition = FetchDefinition<ContainerDefinition>(state, kContainerDefinitionType, v[0]);
    return PushIntResult(state, definition != nullptr ? definition->ValueOf(v[1]) : 0);
}

// The registry's face of a font id, null when the table has no entry for it or the entry holds
// no face. The table is the registry's whether or not it is ready: the fonts load on their own.
const FontFace* RegistryFontOf(const ScriptVMState& state, int32_t fontId)
{
    if (state.runner == nullptr)
        return nullptr;
    const ConfigDefinitions* registry = state.runner->Environment().Definitions();
    if (registry == nullptr)
        return nullptr;
    const SharedRef<FontFace>* face = registry->Fonts().Find(fontId);
    return face != nullptr && *face ? face->Get() : nullptr;
}

// The font's image id (-1 for a font drawn without one). A missing font pushes the fallback
// first and then fails the run.
template <bool AsFlag>
const ScriptStatus* FontImageOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const FontFace* face = RegistryFontOf(state, v[0]);
    if (face == nullptr) {
        if (!state.PushInt(AsFlag ? 0 : -1))
            return ScriptError::Raise();
        return ScriptError::Raise();
    }
    return PushIntResult(state, AsFlag ? (face->imageId != -1 ? 1 : 0) : face->imageId);
}

SceneManager* ScenesOf(const ScriptVMState& state)
{
    const ScriptClientState* client = FiguresClientOf(state);
    return client != nullptr && client->scenes ? client->scenes() : nullptr;
}

const ScriptStatus* SetSceneSwitchOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (SceneManager* scenes = ScenesOf(state))
        scenes->scriptSwitch = v[0] > 0 ? 1 : 0;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SceneSwitchOp(KilnApp*, ScriptVMState& state)
{
    const SceneManager* scenes = ScenesOf(state);
    return PushIntResult(state, scenes != nullptr && scenes->scriptSwitch != 0 ? 1 : 0);
}

const ScriptStatus* SetSceneModeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (SceneManager* scenes = ScenesOf(state))
        scenes->scriptMode = v[0] < 1 ? 2 : 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* SceneModeOp(KilnApp*, ScriptVMState& state)
{
    const SceneManager* scenes = ScenesOf(state);
    return PushIntResult(state, scenes != nullptr && scenes->scriptMode == 1 ? 1 : 0);
}

const ScriptStatus* SetMenuValueOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (MiniMenu* menu = MenuOf(state))
        menu->SetSelectedValue(v[0]);
    return ScriptStatuses::Ok();
}

// Pops the selection b, the frame period c and the fade switch a (on top).
const ScriptStatus* RestartImageSequenceOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const ScriptClientState* client = FiguresClientOf(state);
    InterfaceImageSequence detached;
    InterfaceImageSequence& sequence = client != nullptr && client->imageSequence != nullptr ? *client->imageSequence : detached;
    sequence.Restart(v[0], v[1], v[2] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* LoginTokenHeldOp(KilnApp*, ScriptVMState& state)
{
    const ScriptClientState* client = FiguresClientOf(state);
    return PushIntResult(state, client != nullptr && client->loginTokenHeld && client->loginTokenHeld() ? 1 : 0);
}

const ScriptStatus* LoadingScreenLookOp(KilnApp*, ScriptVMState& state)
{
    int32_t popped[11];
    if (!PopInts(state, popped))
        return ScriptError::Raise();
    std::array<int32_t, 11> values {};
    std::copy(std::begin(popped), std::end(popped), values.begin());
    const ScriptClientState* client = FiguresClientOf(state);
    if (client != nullptr && client->loadingScreenLook)
        client->loadingScreenLook(values);
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kClientFiguresBindings[] = {
    { 1017, FrameRatesOp },         { 1077, SurfaceSizeOp },
    { 1176, MenuListSizesOp },      { 952, SubMenuOp },
    { 188, ResetMenuLookOp },       { 1166, FixedCanvasOp },
    { 429, GpuVendorOp },           { 1611, ContainerValueOp },
    { 1088, ContainerParameterOp }, { 821, FontImageOp<false> },
    { 286, FontImageOp<true> },     { 1042, SetSceneSwitchOp },
    { 335, SceneSwitchOp },         { 463, SetSceneModeOp },
    { 154, SceneModeOp },           { 1311, SetMenuValueOp },
    { 1528, RestartImageSequenceOp }, { 426, LoginTokenHeldOp },
    { 1584, LoadingScreenLookOp },
};

} // namespace

void ScriptOp::RegisterClientFigureOps(ScriptOpTable::Table& table)
{
    BindOps(table, kClientFiguresBindings);
}

} // namespace hvn
