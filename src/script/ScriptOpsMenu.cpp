// The operations that describe the option the mouse is over: an int and three strings, made by
// the text library's option-text builder from one of the option menu's hovered options.

#include "core/AnyValue.h"
#include "script/ScriptClientState.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"
#include "text/MiniMenuOptionTexts.h"
#include "ui/MiniMenu.h"

namespace hvn {
namespace {

// Which of the menu's hovered options an operation reads while the record switch is set.
enum class SwitchedRecord : uint8_t { Top, Second };

void PushMenuText(ScriptVMState& state, const char* text)
{
    TypedValue* slot = state.PushObjectSlot();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(String(text));
}

const ScriptStatus* PushHoveredOption(ScriptVMState& state, SwitchedRecord switched)
{
    // The last object slot stays free for the operations that push one more value unchecked.
    if (state.intCount >= ScriptVMState::kStackSize || state.objectCount + 3 >= ScriptVMState::kStackSize)
        return ScriptError::Raise();
    ScriptClientState& client = state.runner->Environment().Client();
    const MiniMenu* menu = client.menu;
    MiniMenuStateFlags flags;
    MiniMenuOptionRecord record;
    const MiniMenuOptionRecord* slot = nullptr;
    if (menu != nullptr) {
        // A script-driven list is on screen once its snapshot is taken; the client's own list
        // while it is open. The second flag tells the two apart.
        flags.first = menu->IsOpen() || menu->SnapshotTaken();
        flags.second = menu->ScriptDriven();
        const bool switchSet = client.menuRecordSwitch && client.menuRecordSwitch();
        const MenuEntryPtr& option = !switchSet ? menu->DefaultEntry()
            : switched == SwitchedRecord::Top ? menu->TopEntry()
                                              : menu->SecondEntry();
        if (option) {
            record.kindNumber = option->action != nullptr ? option->action->kind : 0;
            record.firstText = option->opText;
            record.secondText = option->targetText;
            record.alternativeText = option->suffixText;
            for (int32_t id : option->icons)
                record.iconSpriteIds.PushBack(uint32_t(id));
            slot = &record;
        }
    }
    MiniMenuOptionTexts texts;
    MiniMenuOptionTexts::PushOptionTexts(texts, flags, slot);
    (void)state.PushInt(texts.number);
    PushMenuText(state, texts.first.CStr());
    PushMenuText(state, texts.second.CStr());
    PushMenuText(state, texts.icons.CStr());
    return ScriptStatuses::Ok();
}

} // namespace

namespace ScriptOp {

const ScriptStatus* HoveredOptionTexts(KilnApp*, ScriptVMState& state)
{
    return PushHoveredOption(state, SwitchedRecord::Second);
}

const ScriptStatus* FirstHoveredOptionTexts(KilnApp*, ScriptVMState& state)
{
    return PushHoveredOption(state, SwitchedRecord::Top);
}

} // namespace ScriptOp
} // namespace hvn
