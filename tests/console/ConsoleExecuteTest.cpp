/*
 * Follows a command line from raw text to its effect: it is split into a name and tokens, then run
 * by a registered handler, passed to the fallback handler or answered with an error line. The
 * parse tests call ParseCommandLine directly, while the others go through Execute, SubmitLine or
 * the key and text input of a fixture console and read back the lines it stored. Submitting adds
 * an echo and a history entry around the run, and Enter only queues the line until the next Tick.
 */
#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::Text;

// Copies the tokens into standard strings so that whole lists can be compared, and printed on a
// mismatch.
std::vector<std::string> Tokens(const StringList& tokens)
{
    std::vector<std::string> texts;
    for (const String& token : tokens)
        texts.push_back(Text(token));
    return texts;
}

TEST(ConsoleParse, SplitsNameArgumentsAndQuotedTokens)
{
    // The argument text is the rest of the line with its quotes and inner spacing intact; the
    // tokens are that text split up and unquoted.
    struct Case {
        std::string line;
        bool ok;
        std::string name;
        const char* argumentText;
        std::vector<std::string> tokens;
    };
    // Spaces and tabs separate tokens but a newline does not. A closed quote ends its token even
    // without a space, so 'a'b gives two, and '' gives one empty token. A quote that is never
    // closed stays in the token, which then runs to the end of the line, spaces included. A blank
    // line succeeds with an empty name. A name may have 127 characters; 128 makes the parse fail.
    const Case cases[] = {
        {"  cls  ",                  true,  "cls",  "",                     {}},
        {"    ",                     true,  "",     "",                     {}},
        {"",                         true,  "",     "",                     {}},
        {"cmd a 'b c' \"d\"",        true,  "cmd",  "a 'b c' \"d\"",        {"a", "b c", "d"}},
        {"cmd ''",                   true,  "cmd",  "''",                   {""}},
        {"cmd 'x y",                 true,  "cmd",  "'x y",                 {"'x y"}},
        {"cmd a  b",                 true,  "cmd",  "a  b",                 {"a", "b"}},
        {"cmd\ta\tb",                true,  "cmd",  "a\tb",                 {"a", "b"}},
        {"cmd 'a'b",                 true,  "cmd",  "'a'b",                 {"a", "b"}},
        {"cmd \"it's\" 'say \"hi\"'", true, "cmd",  "\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"cmd a\nb",                 true,  "cmd",  "a\nb",                 {"a\nb"}},
        {std::string(127, 'n'),      true,  std::string(127, 'n'), "", {}},
        {std::string(128, 'n'),      false, "",     "",                     {}},
        {std::string(128, 'n') + " a", false, "",   "",                     {}},
    };
    for (const Case& c : cases) {
        // The outputs start with leftover content, so a parse that appends to them or leaves them
        // untouched on success is caught.
        String name = "stale";
        String argumentText = "stale";
        StringList tokens;
        tokens.EmplaceBack("stale");
        bool ok = Console::ParseCommandLine(String(c.line.data(), c.line.data() + c.line.size()), name,
                                            argumentText, tokens);
        EXPECT_EQ(ok, c.ok) << c.line;
        // After a failed parse the outputs are not compared, so the empty strings in those rows
        // promise nothing about their content.
        if (!ok)
            continue;
        EXPECT_EQ(Text(name), c.name) << c.line;
        EXPECT_EQ(Text(argumentText), c.argumentText) << c.line;
        EXPECT_EQ(Tokens(tokens), c.tokens) << c.line;
    }
}

TEST(ConsoleParse, OnlyTheFirst256BytesCount)
{
    // 300 bytes: "run " and 296 argument bytes, of which 252 survive.
    std::string line = "run " + std::string(296, 'x');
    String name;
    String argumentText;
    StringList tokens;
    ASSERT_TRUE(Console::ParseCommandLine(String(line.c_str()), name, argumentText, tokens));
    EXPECT_EQ(Text(name), "run");
    // The cut happens within the argument: 256 - 4 = 252 bytes remain as one token, and the parse
    // still succeeds.
    ASSERT_EQ(tokens.Size(), 1u);
    EXPECT_EQ(tokens[0].Length(), 252u);
}

TEST(ConsoleExecute, RunsTheHandlerWithTokensOrThePrefixedUnknownText)
{
    ConsoleFixture f;
    std::vector<std::string> seen;
    f.console->RegisterCommand("echo", [&](const StringList& tokens) { seen = Tokens(tokens); });
    f.console->Execute("  echo one 'two three'  ", false, nullptr, -1);
    EXPECT_EQ(seen, (std::vector<std::string> {"one", "two three"}));

    // The source prefix needs both a file and a line number: a null file or a line of -1 drops it
    // entirely. The blank and null lines further down add no output, so five calls leave three
    // lines.
    f.console->Execute("nosuch 1", false, "/tmp/s.txt", 3);
    f.console->Execute("nosuch 1", false, nullptr, 3);
    f.console->Execute("nosuch 1", false, "/tmp/s.txt", -1);
    f.console->Execute("    ", false, nullptr, -1);
    f.console->Execute(nullptr, false, nullptr, -1);
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {
                                 "/tmp/s.txt(3): Unknown developer command: nosuch",
                                 "Unknown developer command: nosuch",
                                 "Unknown developer command: nosuch",
                             }));
    EXPECT_EQ(f.LineLevels(), (std::vector<int32_t> {4, 4, 4}));
    EXPECT_EQ(Console::LevelColour(4), 0xff6060ffu);
}

TEST(ConsoleExecute, TextsFollowTheLanguage)
{
    struct Case {
        int32_t language;
        const char* unknown;
        const char* error;
    };
    // Languages 4, 5 and 9 have no texts, so the unknown-command line shrinks to the bare name and
    // the error line is stored empty rather than skipped. The French literal is split after \xe9
    // because the following c is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {0, "Unknown developer command: x", "There was an error executing the command."},
        {1, "Unbekannter Befehl: x",        "Es gab einen Fehler beim Ausf\xfchren des Befehls."},
        {2, "Commande inconnue : x",        "Une erreur s'est produite lors de l'ex\xe9" "cution de la commande."},
        {3, "Comando desconhecido: x",      "Houve um erro quando o comando foi executado."},
        {4, "x",                            ""},
        {5, "x",                            ""},
        {6, "Comando desconocido: x",       "Se produjo un error al ejecutar el comando."},
        {9, "x",                            ""},
    };
    for (const Case& c : cases) {
        ConsoleFixture f;
        f.host.language = c.language;
        f.console->Execute("x", false, nullptr, -1);
        // The 128-character name makes parsing fail, which leads to the error text. It is expected
        // without the file(2) prefix although a file and line are passed.
        f.console->Execute((std::string(128, 'n') + " a").c_str(), false, "file", 2);
        EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {c.unknown, c.error})) << c.language;
    }
}

TEST(ConsoleExecute, UnknownNamesGoToTheFallbackAndHandlerlessNamesReportAnError)
{
    ConsoleFixture f;
    std::vector<std::string> forwarded;
    bool lastForward = false;
    // The handler gets the line untrimmed, along with the forward flag given to Execute. Execute
    // is expected to pass false for completion.
    f.console->SetFallbackHandler([&](const String& line, bool forward, bool completion) {
        EXPECT_FALSE(completion);
        forwarded.push_back(Text(line));
        lastForward = forward;
    });
    f.console->Execute(" tele 1 2 ", true, nullptr, -1);
    EXPECT_EQ(forwarded, (std::vector<std::string> {" tele 1 2 "})) << "the whole line as received";
    EXPECT_TRUE(lastForward);
    EXPECT_TRUE(f.LineTexts().empty()) << "the console prints nothing for a forwarded line";

    // A name registered with a null handler still counts as known: it reports an error with the
    // source prefix and does not reach the fallback, so the forwarded count stays at 1.
    f.console->RegisterCommand("empty", nullptr);
    f.console->Execute("empty", false, "s", 4);
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"s(4): There was an error executing the command.empty"}));
    EXPECT_EQ(forwarded.size(), 1u);
}

TEST(ConsoleSubmit, EchoesTheMaskedLineAboveTheOutputAndKeepsTheRawLineInHistory)
{
    ConsoleFixture f;
    // With the argument 1, "me" is echoed as typed and "secret" becomes six stars, one per letter.
    // Masking affects only the echo; history keeps the full text.
    f.console->RegisterSensitiveCommand("dl", [&](const StringList&) { f.console->PrintLine("logging in"); }, 1);
    f.console->EditLine().SetText("dl me secret");
    f.console->SubmitLine(nullptr, -1);
    // The echo is stored at level 5 before the handler runs, so output printed by the handler at
    // level 2 follows it.
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"dl me ******", "logging in"}));
    EXPECT_EQ(f.LineLevels(), (std::vector<int32_t> {5, 2}));
    ASSERT_EQ(f.console->History().Count(), 1);
    EXPECT_EQ(Text(f.console->History().Line(0)), "dl me secret");
    EXPECT_TRUE(f.console->IsHistoryDirty());

    // An empty edit line submits nothing.
    f.console->EditLine().Clear();
    f.console->SubmitLine(nullptr, -1);
    EXPECT_EQ(f.LineTexts().size(), 2u);
}

TEST(ConsoleSubmit, EnterQueuesTheTrimmedLineAndTheNextTickRunsIt)
{
    ConsoleFixture f;
    int runs = 0;
    f.console->RegisterCommand("go", [&](const StringList&) { ++runs; });
    f.console->ToggleVisible();
    // The leading spaces and the trailing tab are typed as ordinary characters, so the trimming
    // seen below is done when Enter queues the line.
    for (char c : std::string("  go\t"))
        (void)f.console->OnTextInput(c);
    EXPECT_TRUE(f.console->OnKeyDown(ConsoleKey::kEnter));
    EXPECT_TRUE(f.console->EditLine().text.IsEmpty());
    ASSERT_EQ(f.console->PendingLines().size(), 1u);
    EXPECT_EQ(Text(f.console->PendingLines().front().text), "go");
    EXPECT_EQ(runs, 0) << "nothing runs before the tick";
    (void)f.console->OnTextInput('z');
    f.console->Tick();
    EXPECT_EQ(runs, 1);
    // The only stored line is the echo, because the handler prints nothing; the z typed meanwhile
    // is not part of it.
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"go"}));
    EXPECT_EQ(Text(f.console->EditLine().text), "z") << "the line being typed is kept";
}

} // namespace
} // namespace hvn
