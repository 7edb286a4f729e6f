#pragma once

namespace hvn {

struct ScriptClientState;
struct ScriptPlayerState;
struct Subsystems;

// Points the scripts' player-state lookups at the application's stores: the session flags of
// the login, the handlers' server slot table and inventories, and the group. Each lookup reads
// the subsystems afresh, so stores made or released later are seen. Main thread only.
// The members' variables and the variable bit fields are looked up in the definition registry.
void ConnectScriptPlayerState(ScriptPlayerState& player, Subsystems& subsystems);

// Points the scripts' output at the developer console (its output and its input line) and their
// image requests at the sprite archive's groups, each looked up at the call (the console is made
// after the scripts).
void ConnectScriptOutput(ScriptClientState& client, Subsystems& subsystems);

// Points the scripts' small client reads and writes at the application's objects, each looked
// up at the call: the renderer's fixed canvas, the device's vendor code, the scene manager, the
// interface image sequence (made here when there is none), the login service's token and the
// loading screen's look, whose graphics are asked of the sprite archive (only groups its index
// lists) and then taken from the sprite cache.
void ConnectScriptClientState(ScriptClientState& client, Subsystems& subsystems);

} // namespace hvn
