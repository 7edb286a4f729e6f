#pragma once

#include "core/String.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hvn {

// What the process entry hands to the application: the default window and every word of the
// command line, the program path first. The application keeps its own copies.
struct StartOptions {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t windowFlag = 1;
    float scale = 1.0f;
    uint64_t reserved = 0;
    std::vector<String> arguments;

    // Copies argc words in order.
    [[nodiscard]] static StartOptions FromCommandLine(int argc, const char* const* argv);

    // The value after the first odd-position key equal to `key`; empty when there is none.
    [[nodiscard]] static std::string_view FindArgument(std::span<const String> arguments,
                                                       std::string_view key);
};

} // namespace hvn
