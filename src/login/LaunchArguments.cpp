/*
 * Reads the program's arguments in their two shapes, key/value pairs or a single launch URL.
 * ParseLaunchArguments looks up each numbered key with FindLaunchArgument and stores its text, and
 * only then derives secure and complete from the stored parameters, so those steps must stay last.
 */
#include "login/LaunchArguments.h"

#include "login/ClientParams.h"
#include "login/TextView.h"

#include <cstdio>
#include <cstdlib>

namespace hvn {

namespace {

constexpr std::string_view kLaunchScheme = "vl-launch";

} // namespace

std::string_view FindLaunchArgument(std::span<const String> arguments, std::string_view key)
{
    // A key needs a value after it: in {program, "5", "1", "6"} the lone "6" is skipped. Stepping
    // by two keeps values from being taken for keys.
    for (size_t position = 1; position + 1 < arguments.size(); position += 2) {
        if (TextView(arguments[position]) == key)
            return TextView(arguments[position + 1]);
    }
    return {};
}

bool ParseLaunchArguments(ClientParams& params, std::span<const String> arguments)
{
    // Pass 0 matches no parameter; every id from 1 to 57 is set on every call.
    for (int id = 0; id <= ClientParams::kLastId; ++id) {
        char key[16];
        std::snprintf(key, sizeof key, "%d", id);
        if (ClientParams::IsValidId(id))
            {
            std::string_view value = FindLaunchArgument(arguments, key);
            params.SetFromText(id, String(value.data(), value.data() + value.size()));
        }
    }

    std::string_view launcher = FindLaunchArgument(arguments, "launcher");
    if (!launcher.empty()) {
        // The view ends where the argument's own terminator is, so strtoull stops there.
        params.launcherId = std::strtoull(launcher.data(), nullptr, 16);
    }

    std::string_view locking = FindLaunchArgument(arguments, "xxx");
    // A non-empty value other than "1" sets the switch back to false.
    if (!locking.empty())
        params.instanceLockingOff = locking == "1";

    const String& server = params.GetText(ClientParams::kServerAddress);
    params.secure = TextView(server).find("https://") != std::string_view::npos;
    params.complete = params.GetInt(ClientParams::kRequiredNumber) != 0 && !server.IsEmpty();
    return params.complete;
}

bool IsLaunchUrl(std::span<const String> arguments)
{
    return arguments.size() == 2 && arguments[1].Length() > kLaunchScheme.size()
        && TextView(arguments[1]).starts_with(kLaunchScheme);
}

String LaunchUrlConfigAddress(std::span<const String> arguments)
{
    if (!IsLaunchUrl(arguments))
        return {};
    return String::CreateFormatted("http%s?binaryType=4", arguments[1].CStr() + kLaunchScheme.size());
}

} // namespace hvn
