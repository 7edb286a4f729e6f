// How template values are shown: names for the definition kinds while the registry is ready,
// the decimal number for everything else and for empty names.

#include "core/PacketBuffer.h"
#include "definitions/DualSourceCache.h"
#include "definitions/ValueTextFormatter.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

// Builds the text from the begin and end pointers, so an empty String becomes an empty
// std::string.
std::string FormattedText(const String& s) { return std::string(s.Begin(), s.End()); }

// Kinds 3 and 4 are definition-object kinds, kind 8 a definition kind, kind 1 neither. Object
// names are "<definition>/<value>" except for definition 99, whose names are empty; definition
// names are "def<value>" except for value 0, which has no name.
struct Fixture {
    // Read through the captured fixture at each call, so a test can change it after the formatter
    // has been made or installed.
    bool ready = true;
    int lookups = 0;
    std::string lastCall;
    // The three functions capture this fixture by pointer, so it must stay in place and alive for
    // as long as the formatter is called. Each name lookup counts itself and notes its arguments
    // in lastCall, which lets a test check both the routing and the exact values passed.
    ValueTextFormatter Make()
    {
        ValueTextFormatter::Lookups l;
        l.ready = [this] { return ready; };
        l.nameForValue = [this](int32_t kind, int32_t definition, int32_t value) {
            ++lookups;
            lastCall = "object " + std::to_string(kind) + " " + std::to_string(definition) + " " + std::to_string(value);
            if (definition == 99)
                return String();
            return String::CreateFormatted("%d/%d", definition, value);
        };
        l.definitionName = [this](int32_t kind, int32_t value) {
            ++lookups;
            lastCall = "definition " + std::to_string(kind) + " " + std::to_string(value);
            return value == 0 ? String() : String::CreateFormatted("def%d", value);
        };
        return ValueTextFormatter(std::move(l), {3, 4}, {8});
    }
};

TEST(ValueTextFormatter, NamesForDefinitionKindsWhenReadyElseTheNumber)
{
    // An empty call means that no lookup may happen. Only the first word is passed on as the
    // definition, so {21, 6} asks for 21. Values are shown as signed, so 0xFFFFFFFE becomes -2. An
    // object kind without words has no definition to ask about and goes straight to the number,
    // while kind 8 ignores its words.
    const struct {
        int32_t kind;
        std::vector<int32_t> words;
        uint32_t value;
        bool ready;
        const char* text;
        const char* call;
    } cases[] = {
        {3, {17}, 5, true, "17/5", "object 3 17 5"},
        {4, {21, 6}, 0xFFFFFFFEu, true, "21/-2", "object 4 21 -2"},
        {3, {99}, 5, true, "5", "object 3 99 5"},
        {3, {17}, 5, false, "5", ""},
        {3, {}, 12, true, "12", ""},
        {8, {}, 40, true, "def40", "definition 8 40"},
        {8, {17}, 40, true, "def40", "definition 8 40"},
        {8, {}, 0, true, "0", "definition 8 0"},
        {8, {}, 40, false, "40", ""},
        {1, {17}, 40, true, "40", ""},
        {1, {}, 0x80000000u, true, "-2147483648", ""},
        {-1, {17}, 7, true, "7", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value << (c.ready ? " ready" : ""));
        Fixture f;
        f.ready = c.ready;
        const ValueTextFormatter formatter = f.Make();
        ValueKind kind {4, uint32_t(c.words.size()), c.kind};
        EXPECT_EQ(FormattedText(formatter(kind, c.words, c.value)), c.text);
        EXPECT_EQ(f.lastCall, c.call);
        // An empty name still costs one lookup before the number is shown, as with definition 99;
        // the other number cases cost none.
        EXPECT_EQ(f.lookups, c.call[0] != '\0' ? 1 : 0);
    }
}

TEST(ValueTextFormatter, MissingLookupsShowTheNumber)
{
    ValueTextFormatter::Lookups l;
    // Ready answers true but both name functions are unset, so the formatter has to check for them
    // before calling.
    l.ready = [] { return true; };
    const ValueTextFormatter formatter(std::move(l), {3}, {8});
    EXPECT_EQ(FormattedText(formatter(ValueKind {4, 1, 3}, {17}, 5)), "5");
    EXPECT_EQ(FormattedText(formatter(ValueKind {4, 0, 8}, {}, 6)), "6");
    // With no ready function either, the formatter falls back to the number.
    const ValueTextFormatter noReadyCheck(ValueTextFormatter::Lookups {}, {3}, {8});
    EXPECT_EQ(FormattedText(noReadyCheck(ValueKind {4, 0, 8}, {}, 6)), "6");
}

// Installed in the record cache, the formatter fills a template's placeholders with the names.
TEST(ValueTextFormatter, FillsTemplatePlaceholdersThroughTheRecordCache)
{
    DualSourceCache::Source first;
    DualSourceCache::Source second;
    // The first figure is how many message bytes the value takes, the second its number of
    // parameter words and the third its kind.
    const ValueKind object {2, 1, 3};
    const ValueKind plain {1, 0, 1};
    // Resolves the ids listed in argumentKinds. It returns pointers to the two locals above, which
    // are declared before the cache and so outlive it.
    DualSourceCache cache(first, second, [&](int32_t id) -> const ValueKind* {
        return id == 3 ? &object : id == 1 ? &plain : nullptr;
    });
    Fixture f;
    cache.SetFormatter(f.Make());

    TextTemplate t;
    t.pieces.PushBack(String("Got "));
    t.pieces.PushBack(String(" and "));
    t.pieces.PushBack(String("."));
    t.argumentKinds = {3, 1};
    // One parameter list per argument, in the same order as argumentKinds: the first value belongs
    // to definition 17, the second has no parameters.
    t.argumentParameters = {{17}, {}};
    t.owner = &cache;
    // The first argument takes two bytes, high byte first: 1 * 256 + 2 = 258. The second takes one
    // unsigned byte, 255.
    const uint8_t bytes[] = {0x01, 0x02, 0xFF};
    PacketBuffer message = PacketBuffer::View(bytes, sizeof bytes);
    EXPECT_EQ(FormattedText(t.Format(message)), "Got 17/258 and 255.");

    f.ready = false;
    // A new view starts at the first byte again, so the same message can be formatted a second
    // time.
    PacketBuffer again = PacketBuffer::View(bytes, sizeof bytes);
    EXPECT_EQ(FormattedText(t.Format(again)), "Got 258 and 255.");
}

} // namespace
