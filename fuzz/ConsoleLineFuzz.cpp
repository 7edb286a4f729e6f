// Feeds arbitrary bytes to the console's command-line splitter and to the masking of sensitive
// arguments. The first byte gives the shown-argument counts of the two sensitive names; the rest
// is the line. A read outside the line, a name or token longer than the splitter allows, or a
// mask that changes the length, a separator or anything but arguments, is a finding.
#include "console/Console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* first = reinterpret_cast<const char*>(data + 1);
    String line(first, first + (size - 1));

    String name;
    String argumentText;
    StringList tokens;
    if (Console::ParseCommandLine(line, name, argumentText, tokens)) {
        if (name.Length() > 127 || argumentText.Length() > 256)
            abort();
        size_t bytes = 0;
        for (const String& token : tokens)
            bytes += token.Length();
        if (bytes > argumentText.Length())
            abort();
    }

    std::vector<Console::SensitiveCommand> sensitive;
    sensitive.push_back({String("dl"), int32_t(data[0] & 3)});
    sensitive.push_back({String("login"), int32_t((data[0] >> 2) & 3)});
    String masked;
    Console::MaskArguments(sensitive, 2, masked, line);
    if (masked.Length() != line.Length())
        abort();
    size_t nameEnd = 0;
    while (nameEnd < line.Length() && line[nameEnd] != ' ' && line[nameEnd] != '\t')
        ++nameEnd;
    for (size_t i = 0; i < line.Length(); ++i) {
        if (masked[i] == line[i])
            continue;
        bool separator = line[i] == ' ' || line[i] == '\t';
        if (masked[i] != '*' || separator || i < nameEnd)
            abort();
    }
    return 0;
}
