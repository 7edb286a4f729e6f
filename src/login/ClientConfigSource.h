#pragma once

#include "core/String.h"

#include <span>

namespace hvn {

class ClientParams;

// Where the client configuration page can be fetched from, for launch arguments that are not
// complete on their own: a launch URL ("vl-launch://...") names the page itself; otherwise the
// page lies on the game's web host for the selected environment.
//
// The web host that serves the configuration page for the parameters' environment and game.
[[nodiscard]] String ConfigWebHost(const ClientParams& params);

// True when the arguments are the program path and one launch URL of the form
// "vl-launch://host/path".
[[nodiscard]] bool IsUsableLaunchUrl(std::span<const String> arguments);

// The address of the configuration page: the launch URL's page ("vl-launch://host/path" becomes
// "http://host/path?binaryType=4"), else "/l=<language>/client_config.ws?binaryType=4" on the
// web host. Empty when the arguments name no usable page (a launch URL of another form).
[[nodiscard]] String ClientConfigAddress(std::span<const String> arguments, const ClientParams& params);

// True when a configuration page could complete the parameters later in the start-up.
[[nodiscard]] bool HasClientConfigSource(std::span<const String> arguments, const ClientParams& params);

} // namespace hvn
