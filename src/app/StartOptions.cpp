#include "app/StartOptions.h"

#include "login/LaunchArguments.h"

namespace hvn {

StartOptions StartOptions::FromCommandLine(int argc, const char* const* argv)
{
    StartOptions options;
    options.arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        options.arguments.emplace_back(argv[i]);
    // The window size is written last, as the entry has always done.
    options.width = 1280;
    options.height = 720;
    return options;
}

std::string_view StartOptions::FindArgument(std::span<const String> arguments, std::string_view key)
{
    return FindLaunchArgument(arguments, key);
}

} // namespace hvn
