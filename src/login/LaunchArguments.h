#pragma once

#include "core/String.h"

#include <span>
#include <string_view>

namespace hvn {

class ClientParams;

// The launch arguments: the program path first, then key/value pairs (keys at the odd
// positions 1, 3, 5, ...), or the program path and one launch URL.

// The value after the first key equal to `key` (exact bytes) whose value position exists; the
// empty view when there is none. The view points into `arguments`.
[[nodiscard]] std::string_view FindLaunchArgument(std::span<const String> arguments,
                                                  std::string_view key);

// Fills every numbered parameter from the pairs (an absent id gives false, 0, the empty text or
// table entry 0), then the launcher id ("launcher", hexadecimal), the instance-locking switch
// ("xxx" "1"), the secure flag and the complete flag, which it also answers: parameter 27 not 0
// and parameter 35 not empty. An absent "launcher" or "xxx" key leaves its value as it was.
bool ParseLaunchArguments(ClientParams& params, std::span<const String> arguments);

// True when the arguments are the program path and one launch URL: a text that begins with
// "vl-launch" and is longer than it.
[[nodiscard]] bool IsLaunchUrl(std::span<const String> arguments);

// The address of the client configuration page that a launch URL names: its leading
// "vl-launch" replaced by "http", with "?binaryType=4" appended. Empty without a launch URL.
[[nodiscard]] String LaunchUrlConfigAddress(std::span<const String> arguments);

} // namespace hvn
