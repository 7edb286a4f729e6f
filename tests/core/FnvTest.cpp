#include "core/Fnv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hvn {
namespace {

TEST(FnvTest, PublishedFnv1ValuesNotFnv1a)
{
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"",       0x811C9DC5u},
        {"a",      0x050C5D7Eu},  // FNV-1a would give 0xE40C292C
        {"foobar", 0x31F0B262u},  // FNV-1a would give 0xBF9CF968
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FnvHashCString(c.text), c.hash) << c.text;
        EXPECT_EQ(FnvHashRange(c.text, c.text + std::strlen(c.text)), c.hash) << c.text;
    }
    EXPECT_EQ(FnvHashCString(nullptr), 0x811C9DC5u);
    EXPECT_EQ(FnvHashCString("\xFF"), (0x811C9DC5u * 16777619u) ^ 0xFFu);  // bytes are unsigned
}

} // namespace
} // namespace hvn
