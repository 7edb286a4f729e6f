#pragma once

union SDL_Event;

namespace hvn {

class AppBase;
class InputDispatcher;

// Hands one SDL event to the input dispatcher (keys, text, mouse, wheel, joysticks). Without a
// dispatcher the event is dropped. The grave key is announced as the console key first; every
// character of a text event is delivered.
//
// Main thread only.
void DispatchEvent(InputDispatcher* dispatcher, const SDL_Event& event);

// Drains the SDL event queue into the application's dispatcher; a quit event stops the
// application. Main thread only.
void PumpEvents(AppBase& app);

// The work of a loop turn after the events: the touch handlers' updates and opening joysticks
// attached meanwhile. Main thread only.
void UpdateInputDevices(AppBase& app);

} // namespace hvn
