// Splitting command lines, executing them through the registry or the fallback, and the way a
// line travels from the input row to execution.
#include "console/Console.h"

#include "console/ConsoleHost.h"

#include <cstring>

namespace hvn {

namespace {

// A longer line is cut to this length, not refused.
constexpr size_t kMaxLineBytes = 256;
// A longer name, unlike a longer line, makes the parse fail.
constexpr size_t kMaxNameBytes = 127;

// Narrower than IsBlank: only these two characters end a name or an unquoted token, while IsBlank
// decides what is skipped before a token. A newline inside a word therefore stays in it.
bool IsExecuteSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// isspace in the C locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The texts in Windows-1252 bytes, as the console stores and draws its lines. Languages 4 and 5
// have none.
struct LanguageTexts {
    const char* unknownCommand;
    const char* executionError;
};
// Indexed by language id, so the order of the entries is fixed. The literal is split after \xe9
// because the following 'c' is a hex digit and would be read as part of the escape.
constexpr LanguageTexts kTexts[] = {
    {"Unknown developer command: ", "There was an error executing the command."},
    {"Unbekannter Befehl: ",        "Es gab einen Fehler beim Ausf\xfc" "hren des Befehls."},
    {"Commande inconnue : ",        "Une erreur s'est produite lors de l'ex\xe9" "cution de la commande."},
    {"Comando desconhecido: ",      "Houve um erro quando o comando foi executado."},
    {"",                            ""},
    {"",                            ""},
    {"Comando desconocido: ",       "Se produjo un error al ejecutar el comando."},
};

// An id outside the table gets entry 4 instead of reading past the end.
const LanguageTexts& TextsFor(int32_t language)
{
    if (language < 0 || size_t(language) >= sizeof kTexts / sizeof kTexts[0])
        return kTexts[4];
    return kTexts[language];
}

// Narrows the caller's range in place without touching the text. A range made only of separators
// ends up with first == last, which ParseCommandLine uses as its test for a blank line.
void TrimSeparators(const char*& first, const char*& last)
{
    while (first < last && IsExecuteSeparator(*first))
        ++first;
    while (last > first && IsExecuteSeparator(last[-1]))
        --last;
}

} // namespace

// Answers false only for a name that is too long, with all three outputs left empty. A blank line
// answers true with an empty name, so callers have to check the name as well.
bool Console::ParseCommandLine(const String& line, String& name, String& argumentText, StringList& tokens)
{
    name.Clear();
    argumentText.Clear();
    tokens.Clear();
    const char* first = line.Begin();
    // The cut comes before the trim, so leading blanks count towards the limit.
    const char* last = first + std::min(line.Length(), kMaxLineBytes);
    TrimSeparators(first, last);
    if (first == last)
        return true;

    const char* separator = first;
    while (separator < last && !IsExecuteSeparator(*separator))
        ++separator;
    if (size_t(separator - first) > kMaxNameBytes)
        return false;
    name.Assign(first, separator);
    // Only one separator is dropped: "say  hi" with two spaces leaves " hi" here, while the token
    // list gets "hi".
    if (separator < last)
        argumentText.Assign(separator + 1, last);

    // The arguments x "b c" d become the tokens x, b c and d. A quote opens a quoted token only at
    // the start of one; inside a word it is an ordinary character.
    const char* p = argumentText.Begin();
    const char* end = argumentText.End();
    for (;;) {
        while (p < end && IsBlank(*p))
            ++p;
        if (p == end)
            break;
        if (*p == '"' || *p == '\'') {
            // Only the same kind of quote closes the token, so the other kind can appear inside
            // it. There is no escape character.
            const char* close = static_cast<const char*>(std::memchr(p + 1, *p, size_t(end - p - 1)));
            if (close == nullptr) {
                // An unterminated quote keeps the quote: the rest is the last token.
                tokens.EmplaceBack(p, end);
                break;
            }
            // A pair of quotes with nothing between them yields an empty token.
            tokens.EmplaceBack(p + 1, close);
            p = close + 1;
            continue;
        }
        const char* stop = p;
        while (stop < end && !IsExecuteSeparator(*stop))
            ++stop;
        tokens.EmplaceBack(p, stop);
        if (stop == end)
            break;
        p = stop + 1;
    }
    return true;
}

// A registered command with a handler gets the tokens, and an unregistered name goes to the
// fallback if one is set. What remains is reported at level 4, including a registered command
// without a handler, which never reaches the fallback.
void Console::Execute(const char* line, bool forwardFlag, const char* source, int32_t lineNumber)
{
    m_completionActive = 0;
    if (line == nullptr || *line == 0)
        return;
    const LanguageTexts& texts = TextsFor(m_host.LanguageId());
    String whole(line);
    String name;
    String argumentText;
    StringList tokens;
    if (!ParseCommandLine(whole, name, argumentText, tokens)) {
        PrintWithLevel(4, "%s", texts.executionError);
        return;
    }
    if (name.IsEmpty())
        return;

    String message;
    size_t position = FindCommand(name);
    // FindCommand's position is no proof of a match, so the bound is checked first and the name
    // after it.
    bool found = position < m_registry.size() && m_registry[position].name == name;
    if (found && m_registry[position].handler) {
        // The handler may register or clear commands; it runs from a copy.
        CommandHandler handler = m_registry[position].handler;
        handler(tokens);
        return;
    }
    if (!found && m_fallbackHandler) {
        FallbackHandler fallback = m_fallbackHandler;
        // The fallback gets the whole line, not the tokens or the text cut to kMaxLineBytes.
        fallback(whole, forwardFlag, false);
        return;
    }
    message.AppendCString(found ? texts.executionError : texts.unknownCommand);
    message.Append(name);
    // A lineNumber of -1 means no position is known. Source "Clipboard" with number 3 puts
    // "Clipboard(3): " before the message.
    if (source != nullptr && lineNumber != -1)
        PrintWithLevel(4, "%s(%d): %s", source, lineNumber, message.CStr());
    else
        PrintWithLevel(4, "%s", message.CStr());
}

// Only the echo is masked. The history receives the line as typed, and SaveHistory later decides
// what may be stored.
void Console::SubmitLine(const char* source, int32_t lineNumber)
{
    String text(m_editLine.text);
    if (text.IsEmpty())
        return;
    String masked;
    MaskLine(masked, text);
    m_history.Add(text);
    m_historyDirty = true;
    // The echo goes first, so that it stands above the command's own output.
    AddLine(masked, 5);
    Execute(text.CStr(), false, source, lineNumber);
}

// Only queues the trimmed text at the back, so lines keep their order; nothing is executed here.
void Console::EnqueueLine(const String& text, const String& source, int32_t lineNumber)
{
    const char* first = text.Begin();
    const char* last = text.End();
    TrimSeparators(first, last);
    m_pendingLines.push_back(PendingLine {String(first, last), source, lineNumber, 0});
}

} // namespace hvn
