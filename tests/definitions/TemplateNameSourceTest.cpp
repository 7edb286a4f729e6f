// The phrase search over the registry's text templates: names joined from the pieces, the
// templates that stay out of searches, the two sources' id ranges, and a registry whose
// templates arrive only after the first search.

#include "definitions/DualSourceCache.h"
#include "definitions/NameSearch.h"
#include "definitions/TemplateNameSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

namespace {

// One template file: opcode 1 with the text, opcode 4 when it is kept out of searches, the end.
Vector<uint8_t> TemplateNameFile(const std::string& text, bool hidden = false)
{
    std::vector<uint8_t> bytes { 1 };
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    if (hidden)
        bytes.push_back(4);
    bytes.push_back(0);
    Vector<uint8_t> v;
    v.AssignRange(bytes.data(), bytes.data() + bytes.size());
    return v;
}

Vector<uint8_t> TemplateNameRaw(const std::vector<uint8_t>& bytes)
{
    Vector<uint8_t> v;
    v.AssignRange(bytes.data(), bytes.data() + bytes.size());
    return v;
}

struct TemplateNameSources {
    TemplateNameSources()
    {
        first.resize(2);
        second.resize(2);
        // Group 0 holds entry lists: never names.
        first[0].push_back(TemplateNameFile("Bob entry list"));
        first[1].push_back(TemplateNameFile("Hello<there"));
        first[1].push_back(TemplateNameFile("bob"));
        first[1].push_back(TemplateNameFile("Bob"));
        first[1].push_back(TemplateNameFile("Bob hidden", true));
        first[1].emplace_back(); // an empty file: no template
        // References that the file does not hold: a record that does not decode.
        first[1].push_back(TemplateNameRaw({ 1, 'B', 'o', 'b', 'x', 0, 2, 9, 0 }));
        second[1].push_back(TemplateNameFile("bob second"));
        second[1].push_back(TemplateNameFile("Good <luck"));
    }
    DualSourceCache::Source first;
    DualSourceCache::Source second;
};

TEST(TemplateNameSourceTest, NamesAreTheJoinedPiecesOfSearchableTemplatesPerSource)
{
    TemplateNameSources sources;
    DualSourceCache cache(sources.first, sources.second, [](int32_t) -> const ValueKind* { return nullptr; });
    TemplateNameSource source([&cache] { return &cache; });
    EXPECT_EQ(source.FirstCount(), 6);
    EXPECT_EQ(source.SecondCount(), 2);

    NameSearch search(source);
    struct Case {
        const char* text;
        bool second;
        int32_t found;
        std::vector<int32_t> ids;
    };
    const Case cases[] = {
        // Byte order: "Bob" before "bob"; the hidden one, the empty file and the broken record
        // are not found.
        { "bo", false, 2, { 2, 1 } },
        { "BOB", false, 2, { 2, 1 } },
        // The joined name holds the separator, and a piece boundary is not a match.
        { "o...t", false, 1, { 0 } },
        { "othere", false, 0, {} },
        { "", false, 3, { 2, 0, 1 } },
        { "o", true, 2, { 0x8001, 0x8000 } },
        { "luck", true, 1, { 0x8001 } },
        { "hello", true, 0, {} },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search.Find(c.text, c.second), c.found) << c.text;
        EXPECT_EQ(search.Results(), c.ids) << c.text;
    }
}

TEST(TemplateNameSourceTest, IdsWithoutATemplateDescribeNothing)
{
    // The search walks every id with one name buffer: an id without a template must say so,
    // or the previous id's name would be found again under it.
    TemplateNameSources sources;
    DualSourceCache cache(sources.first, sources.second, [](int32_t) -> const ValueKind* { return nullptr; });
    DualSourceCache* current = &cache;
    TemplateNameSource source([&current] { return current; });
    String name;
    bool searchable = false;
    ASSERT_TRUE(source.Describe(2, name, searchable));
    EXPECT_TRUE(searchable);
    for (int32_t id : { -1, 4, 5, 6, 0x8002 })
        EXPECT_FALSE(source.Describe(id, name, searchable)) << id;
    current = nullptr;
    EXPECT_FALSE(source.Describe(2, name, searchable)) << "no registry cache";
}

TEST(TemplateNameSourceTest, ASearchBeforeTheTemplatesLoadFindsNothingAndALaterOneFindsThem)
{
    TemplateNameSources sources;
    DualSourceCache::Source empty;
    DualSourceCache* current = nullptr;
    TemplateNameSource source([&current] { return current; });
    NameSearch search(source);
    EXPECT_EQ(search.Find("bob", false), 0);

    // The registry made its cache, but the file tables have not been filled yet.
    DualSourceCache early(empty, empty, [](int32_t) -> const ValueKind* { return nullptr; });
    current = &early;
    EXPECT_EQ(search.Find("bob", false), 0);

    DualSourceCache loaded(sources.first, sources.second, [](int32_t) -> const ValueKind* { return nullptr; });
    current = &loaded;
    EXPECT_EQ(search.Find("bob", false), 2);
    EXPECT_EQ(search.Results(), (std::vector<int32_t> { 2, 1 }));

    // Once read, the names stay with the search, even when the registry drops its cache.
    current = nullptr;
    EXPECT_EQ(search.Find("bob", true), 1);
    EXPECT_EQ(search.Results(), (std::vector<int32_t> { 0x8000 }));
}

} // namespace
