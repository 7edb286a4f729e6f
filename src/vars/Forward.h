#pragma once

// Forward declarations of the input-state types, for headers that only pass them around.
namespace hvn {

class ControllerState;
class KeyboardState;
class KeyTranslationTable;
class MouseState;
struct KeyEvent;
struct MouseEvent;

}
