#pragma once

#include "core/String.h"

#include <span>

namespace hvn {

class ClientParams;

// Where the client configuration page can be fetched from, for launch arguments that are not
// complete on their own: a launch URL ("vl-launch://...") names the page itself; otherwise the
// page lies on the game's web host for the selected environment.
//
// The web host of an environment; empty when the deployment names none.
// FIXME: the host pattern and the per-environment host parts are deployment values that come
// with the web URL building; until then no environment has a web host.
[[nodiscard]] String ConfigWebHost(const ClientParams& params);

// True when a configuration page could complete the parameters later in the start-up.
[[nodiscard]] bool HasClientConfigSource(std::span<const String> arguments, const ClientParams& params);

} // namespace hvn
