#include "login/WebLinks.h"

#include "login/ClientParams.h"
#include "login/LaunchArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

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
    EXPECT_STREQ(ErrorPageUrl(ParamsFrom({"40", "http://127.0.0.1:5"}), "sessionexpired").CStr(),
                 "http://127.0.0.1:5/error_game_sessionexpired.ws");
}

TEST(WebLinks, OnlyPlainWebAddressesReachTheOpener)
{
    struct Case {
        const char* url;
        bool opened;
    };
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
        EXPECT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
        if (c.opened) {
            EXPECT_EQ(opened.back(), c.url);
        }
    }
    // A failing opener is reported.
    SetUrlOpener([](const String&) { return 3; });
    EXPECT_FALSE(OpenUrlInBrowser(String("https://h/x")));
    SetUrlOpener({});
}
