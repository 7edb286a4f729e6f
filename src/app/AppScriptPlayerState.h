#pragma once

namespace hvn {

struct ScriptPlayerState;
struct Subsystems;

// Points the scripts' player-state lookups at the application's stores: the session flags of
// the login, the handlers' server slot table and inventories, and the group. Each lookup reads
// the subsystems afresh, so stores made or released later are seen. Main thread only.
void ConnectScriptPlayerState(ScriptPlayerState& player, Subsystems& subsystems);

} // namespace hvn
