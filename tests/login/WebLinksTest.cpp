/*
 * Checks how web addresses are built from launch parameters and which of them may be handed to a
 * browser. Parameters come from real argument parsing, so the building tests cover the path from
 * the command line to the finished address. Opening is tested twice: through a replaceable
 * function, which shows what is let through, and through a stub program, which shows how the
 * address arrives as a process argument. Both hooks are global, so each test that sets one puts it
 * back at the end.
 */
#include "login/WebLinks.h"

#include "login/ClientParams.h"
#include "login/LaunchArguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace hvn;

namespace {

// The words come in pairs of parameter number and value, after a first argument in the place of
// the program name. The parse result is dropped, so a rejected word does not show up here.
ClientParams ParamsFrom(std::vector<const char*> words)
{
    std::vector<String> arguments;
    arguments.emplace_back("kiln");
    for (const char* w : words)
        arguments.emplace_back(w);
    ClientParams params;
    (void)ParseLaunchArguments(params, arguments);
    return params;
}

} // namespace

TEST(WebLinks, BuildWebUrl)
{
    struct Case {
        std::vector<const char*> words;
        const char* label;
        bool secure;
        const char* url;
    };
    // In the second case, parameter 5 = 2 selects the other domain, 6 = 1 gives l=1 and 7 = 12
    // gives a=12. Parameter 25 picks the environment: 1 adds -qa to the label, 5 adds -dev. The p=
    // part appears when parameter 10 is given.
    const Case cases[] = {
        {{}, "www", false, "http://www.velmora.com/l=0/a=0/"},
        {{"5", "2", "6", "1", "7", "12"}, "services", true, "https://services.ferngale.com/l=1/a=12/"},
        {{"25", "1"}, "www", false, "http://www-qa.velmora.com/l=0/a=0/"},
        {{"25", "5"}, "www", false, "http://www-dev.velmora.com/l=0/a=0/"},
        {{"10", "abc"}, "www", false, "http://www.velmora.com/l=0/a=0/p=abc/"},
        // The local environment ignores the label.
        {{"25", "4"}, "services", false, "http://localhost/l=0/a=0/"},
        // Out-of-range game and language fall back to entry 0.
        {{"5", "99", "6", "-1"}, "www", false, "http://www.velmora.com/l=0/a=0/"},
    };
    // Keeps a value from the caller's environment from changing the localhost case.
    unsetenv("KILN_LOCAL_WEB_HOST");
    for (const Case& c : cases) {
        ClientParams params = ParamsFrom(c.words);
        EXPECT_STREQ(BuildWebUrl(params, c.label, c.secure).CStr(), c.url) << c.url;
    }
}

TEST(WebLinks, ErrorPageUsesParameterFortyOrTheDefaultBase)
{
    EXPECT_STREQ(ErrorPageUrl(ParamsFrom({}), "quillconnect").CStr(),
                 "https://www.velmora.com/error_game_quillconnect.ws");
    // Parameter 40 replaces the whole base, scheme and port included; the slash before the page
    // name is added for it.
    EXPECT_STREQ(ErrorPageUrl(ParamsFrom({"40", "http://127.0.0.1:5"}), "sessionexpired").CStr(),
                 "http://127.0.0.1:5/error_game_sessionexpired.ws");
}

TEST(WebLinks, OnlyPlainWebAddressesReachTheOpener)
{
    struct Case {
        const char* url;
        bool opened;
    };
    // The scheme must be lower case and complete. Characters such as &, # and % are accepted,
    // while spaces, quotes, semicolons, $ and backticks are refused.
    const Case cases[] = {
        {"https://www.velmora.com/a?b=c&d=e#f", true},
        {"http://h/x%20y", true},
        {"https://h/x y", false},
        {"https://h/it's", false},
        {"ftp://h/x", false},
        {"HTTP://h/x", false},
        {"http:/", false},
        {"", false},
        {"https://h/$(reboot)", false},
        {"https://h/`id`", false},
        {"https://h/a;b", false},
    };
    std::vector<std::string> opened;
    SetUrlOpener([&](const String& url) {
        opened.emplace_back(url.CStr());
        return 0;
    });
    for (const Case& c : cases) {
        size_t before = opened.size();
        EXPECT_EQ(OpenUrlInBrowser(String(c.url)), c.opened) << c.url;
        // Counting the calls proves that a refused address never reached the opener, which the
        // return value alone would not show.
        EXPECT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
        if (c.opened) {
            EXPECT_EQ(opened.back(), c.url);
        }
    }
    // A failing opener is reported.
    SetUrlOpener([](const String&) { return 3; });
    EXPECT_FALSE(OpenUrlInBrowser(String("https://h/x")));
    // The first opener above captured a local vector, so no hook may outlive this test. An empty
    // function also lets the next test reach the desktop program.
    SetUrlOpener({});
}

// The desktop opener itself, played by a stub program that writes how many arguments it was given
// and each one in brackets: an address with the characters a shell would split or expand at
// arrives as one argument, the stub's exit status decides the answer, and a refused address
// starts nothing.
TEST(WebLinks, TheOpenerProgramGetsTheAddressAsItsOneArgument)
{
    // The process id in the name keeps parallel test runs from sharing a log.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kiln-weblinks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path log = dir / "argv.txt";
    auto writeStub = [&](int status) {
        const std::filesystem::path stub = dir / ("opener-" + std::to_string(status));
        // The stream is a temporary, so the script is written out and closed by the end of this
        // statement, before it is made executable and run. Its first redirect truncates the log
        // and the later ones append, so the argument count is the first line.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" << log.string()
                            << "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << log.string()
                            << "'; done\nexit " << status << "\n";
        ::chmod(stub.c_str(), 0755);
        return stub.string();
    };
    auto logged = [&] {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    struct Case {
        const char* url;
        int status;
        bool answer;
        const char* argv; // null: the program is not started
    };
    // The first case expects a count of 1 and the address unchanged, although a shell would cut it
    // at & and might expand the *. In the second, exit status 3 gives false even though the
    // program ran.
    const Case cases[] = {
        {"https://www.velmora.com/a?b=c&d=e#f*", 0, true, "1\n[https://www.velmora.com/a?b=c&d=e#f*]\n"},
        {"http://h/x%20y", 3, false, "1\n[http://h/x%20y]\n"},
        {"file:///etc/passwd", 0, false, nullptr},
        {"https://h/\"q\"", 0, false, nullptr},
        {"https://h/a;touch x", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        // A log left by the previous case would make a refused address look as if it had started
        // the program.
        std::filesystem::remove(log);
        SetDesktopOpenerProgram(writeStub(c.status));
        EXPECT_EQ(OpenUrlInBrowser(String(c.url)), c.answer) << c.url;
        if (c.argv != nullptr)
            EXPECT_EQ(logged(), c.argv) << c.url;
        else
            EXPECT_FALSE(std::filesystem::exists(log)) << c.url;
    }
    // A program that cannot be started is a failure, not a success.
    SetDesktopOpenerProgram((dir / "missing").string());
    EXPECT_FALSE(OpenUrlInBrowser(String("https://h/x")));
    SetDesktopOpenerProgram({});
    std::error_code ec;
    // The error code overload is used so that a failed cleanup does not throw and fail the test.
    std::filesystem::remove_all(dir, ec);
}
