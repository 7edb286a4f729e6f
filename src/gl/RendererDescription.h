#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

class ProbeDriver;

// The console's column separator: cells of one line are joined by it.
constexpr char kConsoleColumnSeparator = '\b';

// The lines that describe the renderer: the backend, the GL version, vendor and renderer texts
// (each only when GL gave one) and the extension names four cells to a line.
[[nodiscard]] std::vector<std::string> FormatRendererDescription(const std::optional<std::string>& version,
                                                                 const std::optional<std::string>& vendor,
                                                                 const std::optional<std::string>& renderer,
                                                                 const std::vector<std::string>& extensions);

// Asks the current context and prints the description line by line (the console's "renderer"
// command). Owner thread of the current context.
void PrintRendererDescription(ProbeDriver& driver, const std::function<void(std::string_view)>& printLine);

}
