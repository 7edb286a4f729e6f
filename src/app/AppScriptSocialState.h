#pragma once

namespace hvn {

class ClientParams;
struct ScriptSocialState;
struct Subsystems;

// Points the scripts' social lookups at the application's stores: the handlers' friends and
// ignore lists, the joined chat channel, the chat log (refusals go in, messages are read back),
// the interfaces' change stamps, the player table's names and the client parameters. Each lookup
// reads the subsystems afresh. A removal marks the player table's characters again at once.
// There is no world view component yet: its size reads as absent. Main thread only.
void ConnectScriptSocialState(ScriptSocialState& social, Subsystems& subsystems, const ClientParams& params);

} // namespace hvn
