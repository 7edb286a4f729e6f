#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace hvn::test {

// Runs a shell command and answers its standard output split into lines (the reference tools
// print one result per line). An empty answer means the command could not be run.
inline std::vector<std::string> RunCommandLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string current;
    int ch;
    while ((ch = std::fgetc(pipe)) != EOF) {
        if (ch == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(char(ch));
        }
    }
    if (!current.empty())
        lines.push_back(current);
    pclose(pipe);
    return lines;
}

inline std::string ToHex(const void* data, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

inline std::string ToHex(const std::string& s)
{
    return ToHex(s.data(), s.size());
}

} // namespace hvn::test
