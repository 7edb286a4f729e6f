#pragma once

#include "core/HashTable.h"
#include "core/String.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class ByteArray;

// One parsed client configuration page: the numbered client parameters ("param=" lines), the
// localised messages ("msg=" lines) and every other key=value line as a setting. Texts are UTF-8.
// Main thread only.
class ClientConfig {
public:
    using Map = HashTable<String, String>;

    // Empties the three maps and fills them from the page (Windows-1252 bytes).
    void Parse(const uint8_t* body, size_t length);
    void Parse(const ByteArray& body);

    // The setting's value, or "Live" when the page has no such setting.
    [[nodiscard]] String GetValue(const String& key) const;
    // The "server_version" setting read as a decimal integer; 0 when absent or not a number.
    [[nodiscard]] int32_t GetServerVersion() const;

    [[nodiscard]] const Map& Parameters() const { return m_parameters; }
    [[nodiscard]] const Map& Messages() const { return m_messages; }
    [[nodiscard]] const Map& Settings() const { return m_settings; }

private:
    void ParseLine(const char* line, size_t length);

    Map m_parameters;
    Map m_messages;
    Map m_settings;
};

} // namespace hvn
