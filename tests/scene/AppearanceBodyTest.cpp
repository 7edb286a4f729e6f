// Appearance bodies written by tools/server_messages.py (appearance-cases) against the definitions
// it assumes, decoded and compared with what its model expects.

#include "scene/AppearanceBody.h"
#include "scene/PendingAppearance.h"
#include "scene/PlayerCharacter.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// One line of the script's output. The name chooses the route: names starting "block-" go through
// SetPendingAppearance, names starting "custom" are compared by DescribeCustomisation, and the
// rest by Describe. An expected text of "truncated" means the bytes must be refused.
struct Case {
    std::string name;
    std::vector<uint8_t> body;
    std::string expected;
};

// Turns two hex digits at a time into a byte, so "0AFF" gives 10 and 255. A lone "-" stands for an
// empty body, because a word read from a whitespace-separated line cannot itself be empty. An odd
// last digit is dropped by the bound on i + 1.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the script once per process, on the first call, and keeps the parsed cases for every later
// one. The list is static and const, so tests may hold pointers to its elements. If the pipe
// cannot be opened the list is empty, which is why tests assert on how many cases they found.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py appearance-cases";
        // The deleter closes the pipe and waits for the script on every return path; unique_ptr
        // does not call it for a null pipe.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return out;
        std::string text;
        char chunk[4096];
        // The chunk is not null-terminated and a read may be short, so exactly n bytes are
        // appended.
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Case c;
            std::string hex;
            words >> c.name >> hex;
            // The expected text contains spaces of its own, so after the separating blanks are
            // skipped the whole rest of the line is taken rather than one word.
            std::getline(words >> std::ws, c.expected);
            c.body = FromHex(hex);
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

// The definitions the python cases assume.
class Definitions final : public AppearanceDefinitions {
public:
    // Object 7 as the script knows it. An unchanged customisation of it is described as "custom
    // 1,2,-1,-1,-1/11,-1,-1,4,-1 100,101,102 200", so a change to these values must be made in the
    // script as well.
    Definitions()
    {
        object.bodyByte = 2;
        object.groups[0].models = {1, 2, -1, -1, -1};
        object.groups[1].models = {11, -1, -1, 4, -1};
        object.recolours = {100, 101, 102};
        object.retextures = {200};
    }
    const std::vector<int32_t>& BodySlotKinds() const override { return kinds; }
    // Lists other than 1 and 2 have no counts and answer null.
    const std::vector<int32_t>* PaletteCounts(int32_t list) const override
    {
        return list == 1 ? &palette1 : list == 2 ? &palette2 : nullptr;
    }
    const BodyObjectDefinition* FindBodyObject(int32_t id) const override { return id == 7 ? &object : nullptr; }
    bool HasTransform(int32_t id) const override { return id == 9; }

    std::vector<int32_t> kinds {0, 1, 0, 0, 0};
    std::vector<int32_t> palette1 = std::vector<int32_t>(10, 5);
    std::vector<int32_t> palette2 {3, 3, 3, 3, 3, 0, 0, 0, 0, 0};
    BodyObjectDefinition object;
};

// Builds the same text the script prints, so spacing and separators are part of the comparison.
// The twenty colours are the two rows end to end: i = 12 prints colourRow2[2]. The cast to int
// makes each entry print as a number even where a row holds bytes.
std::string Describe(const AppearanceBody& b)
{
    std::ostringstream o;
    o << b.bodyByte << ' ' << b.transformId << ' ' << (b.noTransform ? 1 : 0) << ' ' << b.animationSetId << " |";
    for (const AppearanceBody::SlotValue& s : b.slots)
        o << ' ' << s.kitId << ',' << s.objectId;
    o << " | ";
    for (size_t i = 0; i < 20; ++i)
        o << (i > 0 ? "," : "") << int(i < 10 ? b.colourRow1[i] : b.colourRow2[i - 10]);
    return o.str();
}

// Describes one slot: the five model ids of each half, with "/" between the halves, then the
// recolours and the retextures. An empty list still leaves its separating space. A slot without a
// customisation gives "none".
std::string DescribeCustomisation(const AppearanceBody& b, size_t slot)
{
    const SlotCustomisation* c = b.customisations[slot].Get();
    if (c == nullptr)
        return "none";
    std::ostringstream o;
    o << "custom ";
    for (size_t g = 0; g < 2; ++g) {
        for (size_t m = 0; m < 5; ++m)
            o << (m > 0 ? "," : g > 0 ? "/" : "") << c->halves[g].modelIds[m];
    }
    o << ' ';
    for (size_t i = 0; i < c->recolours.Size(); ++i)
        o << (i > 0 ? "," : "") << c->recolours[i];
    o << ' ';
    for (size_t i = 0; i < c->retextures.Size(); ++i)
        o << (i > 0 ? "," : "") << c->retextures[i];
    return o.str();
}

TEST(AppearanceBodyTest, BodiesDecodeAsThePythonModelSays)
{
    const Definitions definitions;
    // Without this floor, a script that failed to run would leave the loop with nothing to check
    // and the test would pass.
    ASSERT_GE(Cases().size(), 7u);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        AppearanceBody body;
        // A marker unlike the 2 that the definitions give, so a refused body can be seen to have
        // left the record alone.
        body.bodyByte = 77;
        const AppearanceBody::Status status = body.Decode(c.body.data(), c.body.size(), definitions);
        // These bodies are whole appearance blocks whose expected text has DescribeState's form.
        // Here they are only run through the decoder, with no demand on the status.
        if (c.name.rfind("block-", 0) == 0)
            continue;
        if (c.expected == "truncated") {
            EXPECT_EQ(status, AppearanceBody::Status::Truncated);
            // The record is replaced only by a whole body.
            EXPECT_EQ(body.bodyByte, 77);
            EXPECT_TRUE(body.slots.empty());
            continue;
        }
        ASSERT_EQ(status, AppearanceBody::Status::Ok);
        EXPECT_EQ(body.consumed, c.body.size());
        if (c.name.rfind("custom", 0) == 0) {
            // The customised cases change slot 3; slot 0 is checked to show that the customisation
            // stays on its own slot.
            EXPECT_EQ(DescribeCustomisation(body, 3), c.expected);
            EXPECT_EQ(DescribeCustomisation(body, 0), "none");
            EXPECT_EQ(body.bodyByte, 2);
        } else {
            EXPECT_EQ(Describe(body), c.expected);
        }
    }
}

// The decoder reads only the bytes it is given: a body followed by more bytes consumes its own.
TEST(AppearanceBodyTest, ConsumedCountsOnlyTheBody)
{
    const Definitions definitions;
    for (const Case& c : Cases()) {
        if (c.name != "kits-and-object")
            continue;
        std::vector<uint8_t> longer = c.body;
        longer.push_back(0xAB);
        longer.push_back(0xCD);
        AppearanceBody body;
        ASSERT_EQ(body.Decode(longer.data(), longer.size(), definitions), AppearanceBody::Status::Ok);
        EXPECT_EQ(body.consumed, c.body.size());
    }
}

// Definitions that answer every lookup in one record, as the application's do: an answer lasts
// only until the next lookup.
class AppearanceBodyReusedAnswers final : public AppearanceDefinitions {
public:
    const std::vector<int32_t>& BodySlotKinds() const override { return kinds; }
    const std::vector<int32_t>* PaletteCounts(int32_t) const override { return nullptr; }
    const BodyObjectDefinition* FindBodyObject(int32_t id) const override
    {
        // The returned address is the same each time, so this reset overwrites what the previous
        // caller was given. Id 5 answers model 5 with recolours 50 and 51; a following id 6 turns
        // the same record into 6, 60 and 61.
        answer = BodyObjectDefinition {};
        answer.groups[0].models = {id, -1, -1, -1, -1};
        answer.recolours = {uint16_t(id * 10), uint16_t(id * 10 + 1)};
        return &answer;
    }
    bool HasTransform(int32_t) const override { return false; }

    std::vector<int32_t> kinds {0, 0};
    mutable BodyObjectDefinition answer;
};

// Slot 0 must come out with model 5 and first recolour 50, slot 1 with 6 and 60. A decoder that
// kept the first lookup's pointer until after the second would give slot 0 the values of object 6.
TEST(AppearanceBodyTest, EachCustomisedSlotStartsFromItsOwnObjectWhenLookupsShareOneAnswer)
{
    const AppearanceBodyReusedAnswers definitions;
    std::vector<uint8_t> body {
        0x08, 0x05,     // slot 0: object 5
        0x08, 0x06,     // slot 1: object 6
        0x00, 0x03,     // both slots customised
        0x00, 0x00,     // with nothing changed
    };
    // Twenty zero bytes, one for each entry of the two rows of ten.
    body.resize(body.size() + 20, 0); // colour rows
    body.push_back(0x00);             // animation set 12
    body.push_back(0x0C);
    AppearanceBody decoded;
    ASSERT_EQ(decoded.Decode(body.data(), body.size(), definitions), AppearanceBody::Status::Ok);
    ASSERT_EQ(decoded.customisations.size(), 2u);
    for (int32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const int32_t object = 5 + slot;
        const SlotCustomisation* c = decoded.customisations[size_t(slot)].Get();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->halves[0].modelIds[0], object);
        ASSERT_EQ(c->recolours.Size(), 2u);
        EXPECT_EQ(c->recolours[0], uint16_t(object * 10));
    }
    EXPECT_EQ(decoded.animationSetId, 12);
}

// The least a PlayerCharacter needs to be constructed: no local player, no marked option and no
// scene.
class NoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

// The -9 shows that no appearance is pending, so that state cannot pass for a pending one with
// title -1.
std::string DescribeState(const PlayerCharacter& p)
{
    const PlayerServerState& s = p.server;
    std::ostringstream o;
    o << (p.server.pending ? p.server.pending->fields.titleId : -9) << ' ' << s.level << ' ' << s.displayName.CStr()
      << ' ' << s.values[0] << ' ' << s.values[1] << ' ' << s.values[2] << ' ' << s.values[3] << ' ';
    for (size_t i = 0; i < 4; ++i)
        o << (i > 0 ? "," : "") << s.movementAnimations[i];
    o << ' ' << s.movementByte << ' ' << p.Size();
    return o.str();
}

// Appearance blocks written by python: every field lands on the character, and every cut of a
// block applies nothing and leaves no pending appearance.
TEST(PendingAppearanceTest, BlocksDecodeOntoTheCharacterAndCutsApplyNothing)
{
    const Definitions definitions;
    NoHighlight highlight;
    PendingAppearanceServices services;
    services.definitions = &definitions;
    // Only table 0, id 200 has a title. Every other lookup answers nullopt, which must end as an
    // empty title on the character.
    services.titleText = [](int32_t table, int32_t id) -> std::optional<String> {
        if (table == 0 && id == 200)
            return String("Sir <name>");
        return std::nullopt;
    };
    int checked = 0;
    for (const Case& c : Cases()) {
        if (c.name.rfind("block-", 0) != 0)
            continue;
        SCOPED_TRACE(c.name);
        // A fresh character for each case, so the empty fields checked after a cut block cannot be
        // left over from, or hidden by, an earlier case.
        PlayerCharacter p(5, highlight);
        const bool ok = SetPendingAppearance(p, c.body.data(), c.body.size(), false, 0, services);
        ++checked;
        if (c.expected == "truncated") {
            EXPECT_FALSE(ok);
            EXPECT_EQ(p.server.pending, nullptr);
            EXPECT_TRUE(p.server.displayName.IsEmpty());
            EXPECT_EQ(p.server.appearance, nullptr);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(DescribeState(p), c.expected);
        ASSERT_NE(p.server.appearance, nullptr);
        EXPECT_EQ(p.server.appearance->animationSetId, 12);
        EXPECT_EQ(p.server.bodyValue, 2);
        if (c.name == "block-wide-b") {
            EXPECT_STREQ(p.server.title.CStr(), "Sir <name>");
            EXPECT_EQ(p.server.titleNamePosition, 4);
            EXPECT_TRUE(p.server.hasMovementSet);
        } else {
            // No title id, or an id the table has no entry for: an empty title.
            EXPECT_TRUE(p.server.title.IsEmpty());
            EXPECT_EQ(p.server.titleNamePosition, -1);
            EXPECT_FALSE(p.server.hasMovementSet);
        }
    }
    // Cut blocks are counted too, as the counter rises before the outcome is examined. The check
    // fails if the script yields too few block cases.
    EXPECT_GT(checked, 10);
}

// The remembered name starts as "Ann". The local player's "Ann" block writes nothing, as the name
// matches; another player's "Bo" block writes nothing, as that player is not local; the local
// player's "Bo" block writes once.
TEST(PendingAppearanceTest, TheLocalPlayersRememberedNameIsRewrittenOnlyWhenItDiffers)
{
    const Definitions definitions;
    NoHighlight highlight;
    std::vector<std::string> writes;
    std::string remembered = "Ann";
    PendingAppearanceServices services;
    services.definitions = &definitions;
    services.accountName = String("acct");
    services.isLocalPlayer = [](const PlayerCharacter& c) { return c.CharacterIndex() == 1; };
    services.rememberedName = [&remembered](const String&) { return String(remembered.c_str()); };
    services.rememberName = [&](const String& key, const String& name) {
        writes.push_back(std::string(key.CStr()) + "=" + name.CStr());
        // Storing the new name matters to the last step: "Ann" is written again only because "Bo"
        // is now remembered.
        remembered = name.CStr();
    };
    const Case* ann = nullptr;
    const Case* bo = nullptr;
    for (const Case& c : Cases()) {
        if (c.name == "block-wide-b")
            ann = &c;
        if (c.name == "block-narrow")
            bo = &c;
    }
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bo, nullptr);
    PlayerCharacter local(1, highlight);
    PlayerCharacter other(2, highlight);
    ASSERT_TRUE(SetPendingAppearance(local, ann->body.data(), ann->body.size(), false, 0, services));
    EXPECT_TRUE(writes.empty());
    ASSERT_TRUE(SetPendingAppearance(other, bo->body.data(), bo->body.size(), false, 0, services));
    EXPECT_TRUE(writes.empty());
    ASSERT_TRUE(SetPendingAppearance(local, bo->body.data(), bo->body.size(), false, 0, services));
    EXPECT_EQ(writes, std::vector<std::string>({"acct-=Bo"}));
    // The flag changes the key the name is stored under: "acct-" while it is unset, plain "acct"
    // once it is set.
    services.specialWorld = true;
    ASSERT_TRUE(SetPendingAppearance(local, ann->body.data(), ann->body.size(), false, 0, services));
    EXPECT_EQ(writes, std::vector<std::string>({"acct-=Bo", "acct=Ann"}));
}

} // namespace
