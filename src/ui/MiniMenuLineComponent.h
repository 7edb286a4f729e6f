#pragma once

#include "ui/BasicComponents.h"

namespace hvn {

class MiniMenu;

// Content kind 1406: the text line that tells what a click would do, rebuilt every tick from the
// option menu. Drawn like a text component while the menu is closed
// or keeps the line.
//
// Main thread only.
class MiniMenuLineComponent : public TextComponent {
public:
    // What the line is built from besides the menu.
    struct LineState {
        // The interface manager's target mode, with its verb and target name.
        bool targetMode = false;
        const char* targetVerb = "";
        const char* targetName = "";
        // The definition registry's optional line provider answered yes.
        bool providerSaysYes = false;
    };

    MiniMenuLineComponent(InterfaceStore* store, uint16_t contentKind) : TextComponent(store, contentKind) {}

    void Update(int32_t absoluteX, int32_t absoluteY, bool pressInside, bool pressed, bool inside,
                uint8_t frameFlag) override;
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float seconds) override;

    // The line for the menu's entries and the state.
    [[nodiscard]] static String BuildLine(const MiniMenu& menu, const LineState& state);

    // Set by the application when it makes the component; without a menu the line stays empty.
    MiniMenu* menu = nullptr;
    // Asked each tick for the target mode and the provider's answer.
    DrawServices* services = nullptr;
};

} // namespace hvn
