/*
 * Feeds small configuration pages to ClientConfig and checks which of its three maps each line
 * lands in, and with what key and value. ParseText hands a page's bytes to Parse, and Lookup reads
 * one entry back as a std::string for comparison. Cases build a fresh config per page, because
 * parsing again discards the earlier result.
 */
#include "app/ClientConfig.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

// The explicit size lets a page contain NUL bytes, which a C-string interface would cut short.
void ParseText(ClientConfig& config, const std::string& page)
{
    config.Parse(reinterpret_cast<const uint8_t*>(page.data()), page.size());
}

// A missing key yields "<absent>", so it can't be confused with a key stored with an empty value,
// as "trailing=" is.
std::string Lookup(const ClientConfig::Map& map, const std::string& key)
{
    const String* value = map.FindValue(String(key.c_str(), key.c_str() + key.size()));
    return value ? std::string(value->CStr(), value->Length()) : std::string("<absent>");
}

} // namespace

TEST(ClientConfig, LinesGoToTheirMaps)
{
    enum Map { Param, Msg, Setting };
    struct Case {
        const char* page;
        Map map;
        std::string key;
        std::string value;
    };
    // Keys and values keep their spaces, so " #notcomment" is a setting: the comment mark counts
    // only at the line's start. Byte 0x80 becomes the three UTF-8 bytes of the euro sign, while
    // 0x81 is dropped. The literal "a\x81" "b" is split because b would otherwise be read as
    // another hex digit.
    const Case cases[] = {
        {"param=27=1", Param, "27", "1"},
        {"param=35=http://h/x?a=b", Param, "35", "http://h/x?a=b"},  // only the first '=' splits
        {"msg=hello=one\\ntwo", Msg, "hello", "one\ntwo"},
        {"msg=hello=back\\slash", Msg, "hello", "back\\slash"},
        {"msg==empty key", Msg, "", "empty key"},
        {"=value", Setting, "", "value"},
        {"trailing=", Setting, "trailing", ""},
        {" #notcomment=1", Setting, " #notcomment", "1"},
        {"key = spaced ", Setting, "key ", " spaced "},
        {"a=1\r\nb=2\r\n", Setting, "b", "2"},
        {"a=1\rb=2", Setting, "b", "2"},
        {"server_version=1\nserver_version=2", Setting, "server_version", "2"},
        {"euro=\x80", Setting, "euro", "\xE2\x82\xAC"},
        {"dropped=a\x81" "b", Setting, "dropped", "ab"},
    };
    for (const Case& c : cases) {
        ClientConfig config;
        ParseText(config, c.page);
        const ClientConfig::Map& map = c.map == Param ? config.Parameters()
                                     : c.map == Msg   ? config.Messages()
                                                      : config.Settings();
        EXPECT_EQ(Lookup(map, c.key), c.value) << c.page;
    }
}

TEST(ClientConfig, NulBytesAreDroppedNotLineEnds)
{
    ClientConfig config;
        // The length 14 is needed: without it the string would end at the NUL, after "nul=a".
        ParseText(config, std::string("nul=a\0b\nnext=1", 14));
    EXPECT_EQ(Lookup(config.Settings(), "nul"), "ab");
    EXPECT_EQ(Lookup(config.Settings(), "next"), "1");
}

TEST(ClientConfig, IgnoredLinesStoreNothing)
{
    // "msg=nokey" lacks the second '=' that separates key from value, unlike "msg==empty key",
    // which is stored under an empty key.
    const char* pages[] = {
        "# comment=1", "// comment=1", "msg", "msg=", "param=", "msg=nokey", "param=noequals",
        "no equals at all", "", "\n\n\r\n",
    };
    for (const char* page : pages) {
        ClientConfig config;
        ParseText(config, page);
        EXPECT_EQ(config.Settings().Size() + config.Messages().Size() + config.Parameters().Size(), 0u)
            << page;
    }
}

TEST(ClientConfig, ServerVersionAndValues)
{
    struct Case {
        const char* page;
        int32_t version;
    };
    // Leading blanks are skipped and reading stops at the first non-digit, so "  -7x" gives -7.
    // Text without a number gives 0, and a value too large for int32_t is capped.
    const Case cases[] = {
        {"server_version=921", 921}, {"server_version=922", 922}, {"server_version=0", 0},
        {"other=1", 0},              {"server_version=abc", 0},   {"server_version=  -7x", -7},
        {"server_version=99999999999", INT32_MAX},
    };
    for (const Case& c : cases) {
        ClientConfig config;
        ParseText(config, c.page);
        EXPECT_EQ(config.GetServerVersion(), c.version) << c.page;
    }

    ClientConfig config;
        ParseText(config, "server_branch=beta\n");
    EXPECT_STREQ(config.GetValue(String("server_branch")).CStr(), "beta");
    // The page doesn't set "stream", so "Live" is a default.
    EXPECT_STREQ(config.GetValue(String("stream")).CStr(), "Live");
}

TEST(ClientConfig, ParseReplacesThePreviousPage)
{
    ClientConfig config;
    std::string first = "a=1\nparam=1=2\nmsg=m=x";
    config.Parse(reinterpret_cast<const uint8_t*>(first.data()), first.size());
    std::string second = "b=2";
    config.Parse(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    EXPECT_EQ(Lookup(config.Settings(), "a"), "<absent>");
    EXPECT_EQ(Lookup(config.Settings(), "b"), "2");
    // The second page has no param or msg lines, so zero sizes show that Parse empties these maps
    // too.
    EXPECT_EQ(config.Parameters().Size(), 0u);
    EXPECT_EQ(config.Messages().Size(), 0u);
}

TEST(ClientConfig, VeryLongLineIsKeptWhole)
{
    std::string page = "long=" + std::string(100000, 'x') + "\nafter=1";
    ClientConfig config;
        ParseText(config, page);
    EXPECT_EQ(Lookup(config.Settings(), "long").size(), 100000u);
    // Finding "after" shows that the long line's end was still recognised.
    EXPECT_EQ(Lookup(config.Settings(), "after"), "1");
}
