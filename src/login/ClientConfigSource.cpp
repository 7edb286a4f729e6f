/*
 * Chooses where the configuration page is fetched from: a launch URL decides alone, otherwise the
 * address is built on the web host. An empty address stands for no source, which
 * HasClientConfigSource tests.
 */
#include "login/ClientConfigSource.h"

#include "login/ClientParams.h"
#include "login/LaunchArguments.h"
#include "login/WebLinks.h"

#include <cstring>

namespace hvn {

String ConfigWebHost(const ClientParams& params)
{
    return WebHost(params, "www");
}

bool IsUsableLaunchUrl(std::span<const String> arguments)
{
    // Only "vl-launch://host/path" names a page; anything else after "vl-launch" would turn
    // into an address of some other form.
    return IsLaunchUrl(arguments) && std::strncmp(arguments[1].CStr(), "vl-launch://", 12) == 0
        && arguments[1].Length() > 12;
}

String ClientConfigAddress(std::span<const String> arguments, const ClientParams& params)
{
    // A launch URL of another form ends here with the empty text and does not fall back to the web
    // host.
    if (IsLaunchUrl(arguments))
        return IsUsableLaunchUrl(arguments) ? LaunchUrlConfigAddress(arguments) : String();
    String host = ConfigWebHost(params);
    if (host.IsEmpty())
        return {};
    const LocaleRecord* language = params.Language();
    String address("http://");
    address.Append(host);
    // Before a parse has set the language, the entry is null and the path has l=0.
    address.AppendFormat("/l=%i/client_config.ws?binaryType=%s", int(language ? language->id : 0), "4");
    return address;
}

bool HasClientConfigSource(std::span<const String> arguments, const ClientParams& params)
{
    return !ClientConfigAddress(arguments, params).IsEmpty();
}

} // namespace hvn
