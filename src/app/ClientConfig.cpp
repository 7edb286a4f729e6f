/*
 * Reads a configuration page into three string maps and answers lookups on them. Parse empties the
 * maps, converts the bytes to UTF-8, cuts the text at line ends and hands each non-empty line to
 * ParseLine, which picks the map by the line's prefix. GetValue and GetServerVersion look only at
 * the settings map, as the last Parse left it.
 */
#include "app/ClientConfig.h"

#include "core/ByteArray.h"
#include "core/TextEncoding.h"

#include <cstdlib>
#include <cstring>

namespace hvn {

namespace {

// The value is assigned whether the key was found or inserted, so of two lines with the same key
// the later one wins.
void Store(ClientConfig::Map& map, String key, String value)
{
    auto result = map.FindOrInsert(key);
    result.iterator->value = std::move(value);
}

// The first '=' at or after from, or length when there is none.
size_t FindEquals(const char* line, size_t from, size_t length)
{
    for (size_t i = from; i < length; ++i) {
        if (line[i] == '=')
            return i;
    }
    return length;
}

} // namespace

void ClientConfig::Parse(const ByteArray& body)
{
    Parse(body.Data(), body.Length());
}

void ClientConfig::Parse(const uint8_t* body, size_t length)
{
    m_parameters.Clear();
    m_messages.Clear();
    m_settings.Clear();

    // The conversion drops NUL bytes and the five bytes Windows-1252 leaves unassigned.
    String text;
    if (length)
        Cp1252ToUtf8(reinterpret_cast<const char*>(body), length, text);

    const char* data = text.CStr();
    size_t total = text.Length();
    size_t start = 0;
    // Runs one step past the last character so that a final line without a line break is still
    // parsed. CR and LF each end a line; the empty piece inside a CR LF pair fails the i > start
    // test.
    for (size_t i = 0; i <= total; ++i) {
        if (i == total || data[i] == '\n' || data[i] == '\r') {
            if (i > start)
                ParseLine(data + start, i - start);
            start = i + 1;
        }
    }
}

void ClientConfig::ParseLine(const char* line, size_t length)
{
    // Reading line[0] needs a length of at least 1, which Parse ensures by skipping empty lines.
    if (line[0] == '#' || (length >= 2 && line[0] == '/' && line[1] == '/'))
        return;

    if (length >= 4 && std::memcmp(line, "msg=", 4) == 0) {
        if (length == 4)
            return;
        // The search starts behind the prefix's own '='. A line without a second one is dropped,
        // not kept as a setting named "msg".
        size_t eq = FindEquals(line, 4, length);
        if (eq == length)
            return;
        String value;
        for (size_t i = eq + 1; i < length; ++i) {
            // Only a backslash followed by n becomes a line break, and the extra step skips the n.
            // Any other backslash, also one at the end of the line, is kept.
            if (line[i] == '\\' && i + 1 < length && line[i + 1] == 'n') {
                value.PushBack('\n');
                ++i;
            } else {
                value.PushBack(line[i]);
            }
        }
        Store(m_messages, String(line + 4, line + eq), std::move(value));
        return;
    }

    if (length >= 6 && std::memcmp(line, "param=", 6) == 0) {
        if (length == 6)
            return;
        size_t eq = FindEquals(line, 6, length);
        if (eq == length)
            return;
        // The key ends at the first '=' after the prefix: "param=5=a=b" stores "a=b" under "5".
        // Unlike in messages, a backslash and n stay as they are.
        Store(m_parameters, String(line + 6, line + eq), String(line + eq + 1, line + length));
        return;
    }

    size_t eq = FindEquals(line, 0, length);
    if (eq == length)
        return;
    // Nothing is trimmed: "a = b" gives the key "a " and the value " b".
    Store(m_settings, String(line, line + eq), String(line + eq + 1, line + length));
}

String ClientConfig::GetValue(const String& key) const
{
    const String* value = m_settings.FindValue(key);
    return value ? *value : String("Live");
}

int32_t ClientConfig::GetServerVersion() const
{
    const String* value = m_settings.FindValue(String("server_version"));
    if (!value)
        return 0;
    // strtol semantics: leading white space and a sign, digits up to the first other character.
    // Values beyond 32 bits saturate instead of wrapping, so a huge version still reads as newer.
    long parsed = std::strtol(value->CStr(), nullptr, 10);
    if (parsed > INT32_MAX)
        return INT32_MAX;
    if (parsed < INT32_MIN)
        return INT32_MIN;
    return int32_t(parsed);
}

} // namespace hvn
