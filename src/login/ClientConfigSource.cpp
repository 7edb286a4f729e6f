#include "login/ClientConfigSource.h"

#include "login/ClientParams.h"
#include "login/LaunchArguments.h"

namespace hvn {

String ConfigWebHost(const ClientParams& params)
{
    (void)params;
    return {};
}

bool HasClientConfigSource(std::span<const String> arguments, const ClientParams& params)
{
    return IsLaunchUrl(arguments) || !ConfigWebHost(params).IsEmpty();
}

} // namespace hvn
