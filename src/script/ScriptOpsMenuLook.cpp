// Closing the option menu, its script-menu mode and the look scripts install for it.

#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptRunner.h"
#include "ui/MenuRenderer.h"
#include "ui/MiniMenu.h"

namespace hvn {

using script_op::PopInts;

namespace {

// Close reasons: 0 closes quietly; 1 also lets a script-driven menu run its menu-closed script.
constexpr uint8_t kCloseQuietly = 0;
constexpr uint8_t kCloseAsScriptMenu = 1;

// The look's values that name images: the five frame sprites and the last value.
constexpr size_t kLookImages[] = {
    SkinnedMenuStyle::TitleEdgeSprite, SkinnedMenuStyle::TitleSprite,      SkinnedMenuStyle::BottomEdgeSprite,
    SkinnedMenuStyle::SideEdgeSprite,  SkinnedMenuStyle::BottomCornerSprite, SkinnedMenuStyle::FontIdValue,
};

MiniMenu* LookMenuOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment().Client().menu : nullptr;
}

const ScriptStatus* CloseMenu(KilnApp*, ScriptVMState& state)
{
    if (MiniMenu* menu = LookMenuOf(state))
        menu->Close(kCloseQuietly);
    return ScriptStatuses::Ok();
}

// Closes an open menu first, then sets the mode to (v is 1).
const ScriptStatus* SetScriptMenu(KilnApp*, ScriptVMState& state)
{
    int32_t v = 0;
    if (!state.PopInt(v))
        return ScriptError::Raise();
    if (MiniMenu* menu = LookMenuOf(state))
        menu->SetScriptDriven(v);
    return ScriptStatuses::Ok();
}

// Pops the twelve values of a framed look (deepest first, in the style's value order), closes the
// menu and makes the new look the one drawn; the previous script look is destroyed.
const ScriptStatus* SetMenuLook(KilnApp*, ScriptVMState& state)
{
    int32_t v[SkinnedMenuStyle::kValueCount];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (state.runner == nullptr)
        return ScriptStatuses::Ok();
    MiniMenu* menu = LookMenuOf(state);
    if (menu != nullptr)
        menu->Close(kCloseAsScriptMenu);
    // The six images are asked for now, so that they are there when the menu is next drawn.
    const ScriptClientState& client = state.runner->Environment().Client();
    if (client.requestSprite) {
        for (size_t i : kLookImages)
            client.requestSprite(v[i]);
    }
    if (menu == nullptr)
        return ScriptStatuses::Ok();
    SkinnedMenuStyle::Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = v[i];
    menu->SetFramedRenderer(values);
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kMenuLookBindings[] = {
    { 91, CloseMenu },
    { 1384, SetScriptMenu },
    { 1334, SetMenuLook },
};

} // namespace

void ScriptOp::RegisterMenuLookOps(ScriptOpTable::Table& table)
{
    BindOps(table, kMenuLookBindings);
}

} // namespace hvn
