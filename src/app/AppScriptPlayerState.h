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

} // namespace hvn
