/*
 * Builds the line telling what a click would do and shows it as a text component. Update gathers
 * the target mode and the provider's answer, has BuildLine combine them with the menu's entries,
 * and stores the result in the inherited text, which Draw passes on to TextComponent. BuildLine
 * reads only its arguments, so it works without a component.
 */
#include "ui/MiniMenuLineComponent.h"

#include "core/NumberBuffer.h"
#include "ui/DrawServices.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"

#include <cstdio>

namespace hvn {

namespace {

// Joins the parts with a plain space, not the menu's separatorText.
void AppendEntryText(String& line, const MenuEntry& entry)
{
    line.Append(entry.opText);
    if (!entry.targetText.IsEmpty()) {
        line.AppendCString(" ");
        line.Append(entry.targetText);
    }
    if (!entry.suffixText.IsEmpty()) {
        line.AppendCString(" ");
        line.Append(entry.suffixText);
    }
}

} // namespace

String MiniMenuLineComponent::BuildLine(const MiniMenu& menu, const LineState& state)
{
    const size_t n = menu.Entries().Size();
    const MenuEntryPtr& top = menu.TopEntry();
    String line;
    // With two or more entries, target mode falls through to the top entry's text.
    if (state.targetMode && n < 2) {
        line.AppendCString(state.targetVerb);
        line.AppendCString(menu.separatorText);
        line.AppendCString(state.targetName);
        line.AppendCString(" ->");
    } else if (state.providerSaysYes && n >= 3 && top) {
        // Same text as the next branch, but without the icons.
        AppendEntryText(line, *top);
    } else if (top) {
        AppendEntryText(line, *top);
        char sprite[32];
        for (int32_t id : top->icons) {
            line.AppendCString(menu.separatorText);
            std::snprintf(sprite, sizeof sprite, "<sprite=%d>", id);
            line.AppendCString(sprite);
        }
    }
    if (n >= 3) {
        char more[32];
        // Five entries give " / 3"; the guard above keeps the unsigned subtraction from wrapping.
        std::snprintf(more, sizeof more, "%s / %u", "<col=ffffff>", unsigned(n - 2));
        line.AppendCString(more);
        line.AppendCString(menu.moreOptionsText);
    }
    return line;
}

void MiniMenuLineComponent::Update(int32_t, int32_t, bool, bool, bool, uint8_t)
{
    if (menu == nullptr)
        return;
    LineState state;
    // These outlive the block below because state only borrows their characters until BuildLine
    // returns.
    String verb;
    String name;
    if (services != nullptr) {
        state.providerSaysYes = services->MiniMenuProviderSaysYes();
        state.targetMode = services->TargetMode(verb, name);
    }
    state.targetVerb = verb.CStr();
    state.targetName = name.CStr();
    text.text = BuildLine(*menu, state);
}

void MiniMenuLineComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds)
{
    if (menu != nullptr && menu->IsOpen() && !menu->KeepsLine())
        return;
    TextComponent::Draw(pass, x, y, seconds);
}

} // namespace hvn
