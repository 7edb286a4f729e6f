// The command registry, the sensitive commands and the masking of their arguments.
#include "console/Console.h"

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

// Byte order over the common length; on a tie the shorter name comes first.
int CompareNames(const char* a, size_t aLength, const char* b, size_t bLength)
{
    // memcmp compares bytes as unsigned, so capitals sort before small letters. Every lookup and
    // insertion here must use this one order, or the binary searches miss entries.
    int order = std::memcmp(a, b, std::min(aLength, bLength));
    if (order != 0)
        return order;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

int CompareNames(const String& a, const String& b)
{
    return CompareNames(a.Begin(), a.Length(), b.Begin(), b.Length());
}

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// Lower bound of a name in a vector sorted by the name member.
template <typename Entry>
size_t LowerBound(const std::vector<Entry>& entries, const char* name, size_t length)
{
    // The 0 only fills the value slot of std::lower_bound; the lambda compares with the captured
    // name instead, so a slice of a line can be looked up without building a String.
    auto it = std::lower_bound(entries.begin(), entries.end(), 0, [&](const Entry& entry, int) {
        return CompareNames(entry.name.Begin(), entry.name.Length(), name, length) < 0;
    });
    return size_t(it - entries.begin());
}

// The direct-login commands take a password as their second argument. They are sensitive in
// every environment, whether or not the mode registers them that way.
struct PermanentSensitiveName {
    const char* name;
    // A count of 1 leaves the first argument readable: "dl bob secret" is shown as "dl bob
    // ******".
    int32_t shownArguments;
};
constexpr PermanentSensitiveName kPermanentSensitiveNames[] = {
    {"directlogin", 1},
    {"dl",          1},
};

bool FindSensitive(const std::vector<Console::SensitiveCommand>& sensitive, const char* first, const char* last,
                   int32_t* shownArguments)
{
    size_t length = size_t(last - first);
    size_t position = LowerBound(sensitive, first, length);
    // The lower bound answers a position for an absent name too, so both the end and an unequal
    // neighbour mean not sensitive.
    if (position == sensitive.size())
        return false;
    const Console::SensitiveCommand& entry = sensitive[position];
    if (CompareNames(entry.name.Begin(), entry.name.Length(), first, length) != 0)
        return false;
    if (shownArguments != nullptr)
        *shownArguments = entry.shownArguments;
    return true;
}

} // namespace

size_t Console::FindCommand(const String& name) const
{
    return LowerBound(m_registry, name.Begin(), name.Length());
}

size_t Console::InsertCommandEntry(size_t hint, NamedCallable entry)
{
    size_t count = m_registry.size();
    // A fitting hint has a strictly smaller name before it and a strictly greater one at it: "map"
    // fits at 1 between "bind" and "say". An equal name fails the test, so duplicates reach the
    // search below.
    bool hintFits = hint <= count && (hint == 0 || CompareNames(m_registry[hint - 1].name, entry.name) < 0)
                    && (hint == count || CompareNames(m_registry[hint].name, entry.name) > 0);
    if (hintFits) {
        m_registry.insert(m_registry.begin() + ptrdiff_t(hint), std::move(entry));
        return hint;
    }
    size_t position = FindCommand(entry.name);
    if (position < count && CompareNames(m_registry[position].name, entry.name) == 0)
        return position;
    m_registry.insert(m_registry.begin() + ptrdiff_t(position), std::move(entry));
    return position;
}

void Console::RegisterCommand(const String& name, CommandHandler handler)
{
    // Registering a name again replaces its handler. A new name goes in with an empty handler
    // first, so both cases end in the same assignment.
    size_t position = FindCommand(name);
    if (position == m_registry.size() || !(m_registry[position].name == name))
        position = InsertCommandEntry(position, NamedCallable {name, {}});
    m_registry[position].handler = std::move(handler);
}

void Console::MarkSensitive(const String& name, int32_t shownArguments)
{
    size_t position = LowerBound(m_sensitiveCommands, name.Begin(), name.Length());
    if (position == m_sensitiveCommands.size() || !(m_sensitiveCommands[position].name == name))
        m_sensitiveCommands.insert(m_sensitiveCommands.begin() + ptrdiff_t(position), SensitiveCommand {name, 0});
    m_sensitiveCommands[position].shownArguments = shownArguments;
    // Only ever lowered here, so the quick length test in MaskArguments stays valid for every
    // marked name.
    m_shortestSensitiveName = std::min(m_shortestSensitiveName, int32_t(name.Length()));
}

void Console::RegisterSensitiveCommand(const String& name, CommandHandler handler, int32_t shownArguments)
{
    RegisterCommand(name, std::move(handler));
    // -1 registers the command without marking its name.
    if (shownArguments != -1)
        MarkSensitive(name, shownArguments);
}

void Console::AddPermanentSensitiveNames()
{
    for (const PermanentSensitiveName& entry : kPermanentSensitiveNames)
        MarkSensitive(String(entry.name), entry.shownArguments);
}

void Console::ClearCommands()
{
    m_registry.clear();
    m_sensitiveCommands.clear();
    // Must be reset before the permanent names are added, because MarkSensitive takes the minimum;
    // it ends at 2, the length of "dl".
    m_shortestSensitiveName = 2147483647;
    m_fallbackHandler = nullptr;
    AddPermanentSensitiveNames();
    // The candidates may be gone with the commands.
    CloseMatchPopup();
}

bool Console::IsSensitiveName(const char* first, const char* last, int32_t* shownArguments) const
{
    return FindSensitive(m_sensitiveCommands, first, last, shownArguments);
}

void Console::MaskLine(String& output, const String& line) const
{
    MaskArguments(m_sensitiveCommands, m_shortestSensitiveName, output, line);
}

void Console::MaskArguments(const std::vector<SensitiveCommand>& sensitive, int32_t shortestName, String& output,
                            const String& line)
{
    output.Assign(line);
    size_t length = line.Length();
    // A line shorter than the shortest sensitive name cannot hold one, so it skips the search;
    // output already has the plain copy.
    if (shortestName <= 0 || length < size_t(shortestName))
        return;
    const char* text = line.Begin();
    size_t s = 0;
    while (s < length && !IsSeparator(text[s]))
        ++s;
    int32_t shown = 0;
    if (!FindSensitive(sensitive, text, text + s, &shown) || s == length)
        return;
    // Each step moves s from the separator before an argument to the one after it. With "dl bob
    // secret" and one shown argument s goes from 2 to 6. A doubled space counts as an empty
    // argument, so more is masked, not less.
    for (int32_t step = 0; step < shown; ++step) {
        size_t next = s + 1;
        while (next < length && !IsSeparator(text[next]))
            ++next;
        if (next >= length)
            return;
        s = next;
    }
    char* out = output.Data();
    // Separators stay, so the masked line keeps its length and word spacing.
    for (size_t i = s; i < length; ++i) {
        if (!IsSeparator(out[i]))
            out[i] = '*';
    }
}

} // namespace hvn
