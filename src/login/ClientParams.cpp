/*
 * Stores numbered parameters as typed values, with the kind table deciding how a text is read and
 * which getter may answer. SetFromText converts the text and, for the game, environment and
 * language kinds, also selects a table entry that the header's accessors return. Ids outside 1 to
 * 57 are ignored on writing and give empty values on reading.
 */
#include "login/ClientParams.h"

#include <cstdlib>

namespace hvn {

namespace {

using K = ClientParamKind;

// Kind of each parameter, indexed by id; index 0 is unused.
constexpr ClientParamKind kKinds[ClientParams::kLastId + 1] = {
    K::Integer,                                                               // 0 (no parameter)
    K::Integer, K::Integer, K::Text, K::Integer, K::Game,                     // 1-5
    K::Language, K::Integer, K::Flag, K::Text, K::Text,                       // 6-10
    K::Integer, K::Flag, K::Flag, K::Flag, K::Text,                           // 11-15
    K::Text, K::Flag, K::Integer, K::Text, K::Flag,                           // 16-20
    K::Text, K::Text, K::Flag, K::Flag, K::Environment,                       // 21-25
    K::Flag, K::Integer, K::Integer, K::Text, K::Text,                        // 26-30
    K::Integer, K::Text, K::Text, K::Integer, K::Text,                        // 31-35
    K::Text, K::Text, K::Integer, K::Flag, K::Text,                           // 36-40
    K::Integer, K::Integer, K::Integer, K::Integer, K::Integer,               // 41-45
    K::Integer, K::Integer, K::Integer, K::Text, K::Integer,                  // 46-50
    K::Integer, K::Integer, K::Text, K::Text, K::Text,                        // 51-55
    K::Text, K::Integer,                                                      // 56-57
};

// GetText returns a reference, so its empty answer needs an object that outlives the call.
const String kEmptyText;

// strtol semantics: leading blanks and a sign are accepted, the number ends at the first
// other character, no number gives 0. The long result is kept as its low 32 bits.
int32_t ParseInteger(const String& text)
{
    return static_cast<int32_t>(std::strtol(text.CStr(), nullptr, 10));
}

} // namespace

ClientParamKind ClientParams::KindOf(int id)
{
    return IsValidId(id) ? kKinds[id] : ClientParamKind::Integer;
}

bool ClientParams::GetFlag(int id) const
{
    return IsValidId(id) && kKinds[id] == K::Flag && m_values[id].flag;
}

int32_t ClientParams::GetInt(int id) const
{
    // Game, environment and language ids pass too and give the number as it was parsed, not the
    // value of the selected table entry.
    if (!IsValidId(id) || kKinds[id] == K::Flag || kKinds[id] == K::Text)
        return 0;
    return m_values[id].integer;
}

const String& ClientParams::GetText(int id) const
{
    if (!IsValidId(id) || kKinds[id] != K::Text)
        return kEmptyText;
    return m_values[id].text;
}

void ClientParams::SetFromText(int id, const String& text)
{
    if (!IsValidId(id))
        return;
    Value& value = m_values[id];
    switch (kKinds[id]) {
    case K::Flag:
        // "TRUE", "1" and the empty text give false, so a later parse can also turn a flag off.
        value.flag = text == "true"; // exactly these four bytes
        break;
    case K::Integer:
        value.integer = ParseInteger(text);
        break;
    case K::Text:
        value.text = text;
        break;
    case K::Game:
        value.integer = ParseInteger(text);
        m_game = &GameForValue(value.integer);
        break;
    case K::Environment:
        // The number and the entry can differ: for "-1" GetInt(25) gives -1, while
        // EnvironmentForValue falls back to entry 0 and m_environment points there.
        value.integer = ParseInteger(text);
        m_environment = &EnvironmentForValue(value.integer);
        break;
    case K::Language:
        value.integer = ParseInteger(text);
        m_language = &LanguageForValue(value.integer);
        break;
    }
}

// Changes the stored text alone; secure and complete, which ParseLaunchArguments derives, keep
// their values even when parameter 35 is replaced.
void ClientParams::SetText(int id, String text)
{
    if (IsValidId(id) && kKinds[id] == K::Text)
        m_values[id].text = std::move(text);
}

} // namespace hvn
