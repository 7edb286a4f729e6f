// The per-tile declutter against tools/declutter_reference.py's model of its two passes over
// random crowds, and the cases worth naming.
#include "core/HeapShared.h"
#include "scene/CharacterDeclutter.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <vector>

namespace hvn {
namespace {

// Positions are in world units with tiles 512 wide, so the default 256 is the centre of tile 0.
// They give the middle of the footprint: a size 2 character at 1024 spans 512 to 1536 and covers
// tiles 1 and 2, which is why the two-tile cases sit on multiples of 512.
struct Spec {
    int32_t level = 0;
    int32_t size = 1;
    float x = 256.0f;
    float z = 256.0f;
    // Copied to stateCode. It is unsigned here, but the cases expect 0x8000 and 0xFFFE to count as
    // negative, ranking below even code 0.
    uint16_t code = 0;
    bool secondView = false;
    bool moving = false;
};

// Builds a NonPlayerCharacter whichever table it will join, so what makes one a player or an NPC
// in these tests is the callback that visits it, not its type.
SharedPtr<Character> Make(int32_t index, const Spec& s)
{
    SharedPtr<Character> c = MakeHeapShared<NonPlayerCharacter>(index);
    c->SetLevel(s.level);
    EXPECT_TRUE(c->SetSize(s.size));
    c->Movement().Reset({});
    // One queued step, a tile to the east, is what makes the character count as moving; its node
    // is still placed at the starting x below.
    if (s.moving)
        c->QueueStep({s.level, s.x + 512.0f, 0.0f, s.z}, MoveType::Walk, false);
    c->Node()->SetLocalPosition({s.x, 0.0f, s.z});
    c->stateCode = s.code;
    c->secondView = s.secondView ? 1 : 0;
    return c;
}

// Wraps the two crowds as callbacks that pass each character to the visitor Run supplies. The
// order within a vector matters, because the last visited of several tied characters wins the
// tile. The local player may be null.
void RunOver(CharacterDeclutter& declutter, Character* local, std::vector<SharedPtr<Character>>& players,
             std::vector<SharedPtr<Character>>& npcs)
{
    declutter.Run(
        local,
        [&](auto&& visit) {
            for (auto& c : players)
                visit(*c);
        },
        [&](auto&& visit) {
            for (auto& c : npcs)
                visit(*c);
        });
}

TEST(CharacterDeclutterTest, MatchesTheModelOverRandomCrowds)
{
    std::ifstream in(std::string(KILN_DECLUTTER_REFERENCE) + "/declutter.json");
    ASSERT_TRUE(in.good());
    Json::Value crowds;
    in >> crowds;
    // A truncated reference would let the loops below pass after comparing next to nothing.
    ASSERT_GE(crowds.size(), 100u);
    // One instance serves all the crowds, so marks left behind by one run would show as wrong
    // results in a later one, and the capacity check at the end covers the whole series.
    CharacterDeclutter declutter;
    int32_t culled = 0;
    int32_t checked = 0;
    for (const Json::Value& crowd : crowds) {
        // The local player supplies the centre of the window but joins neither table, so the
        // callbacks do not visit it and it competes for no tile.
        SharedPtr<Character> local =
            Make(0, {0, 1, crowd["centre"][0].asFloat(), crowd["centre"][1].asFloat(), 0xFFFF, false, false});
        std::vector<SharedPtr<Character>> tables[2];
        const char* names[2] = {"players", "npcs"};
        for (int t = 0; t < 2; ++t)
            for (const Json::Value& c : crowd[names[t]])
                tables[t].push_back(Make(int32_t(tables[t].size()),
                                         {c["level"].asInt(), c["size"].asInt(), c["x"].asFloat(), c["z"].asFloat(),
                                          uint16_t(c["code"].asUInt()), c["second_view"].asBool(),
                                          c["moving"].asBool()}));
        RunOver(declutter, local.Get(), tables[0], tables[1]);
        for (int t = 0; t < 2; ++t)
            for (Json::ArrayIndex i = 0; i < crowd[names[t]].size(); ++i) {
                EXPECT_EQ(tables[t][i]->culled, crowd[names[t]][i]["culled"].asInt()) << names[t] << " " << i;
                culled += tables[t][i]->culled;
                ++checked;
            }
    }
    // Together these two bounds rule out a reference in which nobody or everybody is culled, which
    // a declutter giving one fixed answer could match.
    EXPECT_GT(culled, 0);
    EXPECT_LT(culled, checked);
    EXPECT_EQ(declutter.TopCodes().Capacity(), CharacterDeclutter::kReserved) << "the maps never grew";
}

TEST(CharacterDeclutterTest, NamedCases)
{
    // A character is expected to be drawn if it wins at least one tile it covers. The size 2
    // player at 1024 with code 3 loses tile (1, 1) to code 5 but keeps the other three, so both
    // are drawn. When four NPCs of code 3 stand on its four tiles, each is visited later and takes
    // its tile on the tie, leaving the big one none, so it is culled.
    struct Case {
        const char* name;
        std::vector<Spec> players;
        std::vector<Spec> npcs;
        std::vector<uint8_t> culled; // players, then npcs
    } cases[] = {
        {"higher code wins", {{0, 1, 256, 256, 5}, {0, 1, 256, 256, 7}}, {}, {1, 0}},
        {"last tied visited wins", {{0, 1, 256, 256, 4}, {0, 1, 256, 256, 4}}, {{0, 1, 256, 256, 4}}, {1, 1, 0}},
        {"big one wins its other tiles", {{0, 2, 1024, 1024, 3}, {0, 1, 768, 768, 5}}, {}, {0, 0}},
        {"big one tied on every tile",
         {{0, 2, 1024, 1024, 3}},
         {{0, 1, 768, 768, 3}, {0, 1, 1280, 768, 3}, {0, 1, 768, 1280, 3}, {0, 1, 1280, 1280, 3}},
         {1, 0, 0, 0, 0}},
        {"code 0 alone is drawn", {{0, 1, 256, 256, 0}}, {}, {0}},
        {"321 tiles east: not marked, drawn", {{0, 1, 256 + 321 * 512, 256, 3}}, {}, {0}},
        {"negative codes never claim, always culled", {{0, 1, 256, 256, 0x8000}}, {{0, 1, 256, 256, 0xFFFE}}, {1, 1}},
        {"between tiles: drawn", {{0, 1, 300, 256, 1}, {0, 1, 256, 256, 1}}, {}, {0, 0}},
        {"an NPC tied with a player wins", {{0, 1, 256, 256, 2}}, {{0, 1, 256, 256, 2}}, {1, 0}},
        // The window spans 320 tiles each way from the local player's tile: two on one tile at its
        // edges still decide between them; one tile further both step aside and are drawn.
        {"320 tiles east: marked", {{0, 1, 256 + 320 * 512, 256, 3}, {0, 1, 256 + 320 * 512, 256, 5}}, {}, {1, 0}},
        {"320 tiles west: marked", {{0, 1, 256 - 320 * 512, 256, 3}, {0, 1, 256 - 320 * 512, 256, 5}}, {}, {1, 0}},
        {"320 tiles north: marked", {{0, 1, 256, 256 + 320 * 512, 3}, {0, 1, 256, 256 + 320 * 512, 5}}, {}, {1, 0}},
        {"320 tiles south: marked", {{0, 1, 256, 256 - 320 * 512, 3}, {0, 1, 256, 256 - 320 * 512, 5}}, {}, {1, 0}},
        {"321 tiles east: neither marked",
         {{0, 1, 256 + 321 * 512, 256, 3}, {0, 1, 256 + 321 * 512, 256, 5}},
         {},
         {0, 0}},
        {"321 tiles west: neither marked",
         {{0, 1, 256 - 321 * 512, 256, 3}, {0, 1, 256 - 321 * 512, 256, 5}},
         {},
         {0, 0}},
        {"321 tiles south: neither marked",
         {{0, 1, 256, 256 - 321 * 512, 3}, {0, 1, 256, 256 - 321 * 512, 5}},
         {},
         {0, 0}},
        // A two-tile character reaching one tile past the window's east edge is out of it as a whole.
        {"big one at the east edge: marked", {{0, 2, 320 * 512, 512, 3}, {0, 2, 320 * 512, 512, 5}}, {}, {1, 0}},
        {"big one over the east edge: neither marked",
         {{0, 2, 321 * 512, 512, 3}, {0, 2, 321 * 512, 512, 5}},
         {},
         {0, 0}},
        // A culled big one gives up exactly its own tiles: the tie on the row above it still
        // culls one of its pair.
        {"a culled big one leaves the next row's counts",
         {{0, 2, 1024, 1024, 3}},
         {{0, 1, 768, 768, 3},
          {0, 1, 1280, 768, 3},
          {0, 1, 768, 1280, 3},
          {0, 1, 1280, 1280, 3},
          {0, 1, 768, 1792, 3},
          {0, 1, 768, 1792, 3}},
         {1, 0, 0, 0, 0, 1, 0}},
    };
    CharacterDeclutter declutter;
    for (const Case& c : cases) {
        // Standing on tile 0, the local player puts the window's edges at tiles -320 and 320. A
        // two-tile character centred at 320 * 512 covers tiles 319 and 320 and still fits; at 321
        // * 512 it covers 320 and 321 and does not.
        SharedPtr<Character> local = Make(0, {0, 1, 256, 256, 0xFFFF});
        std::vector<SharedPtr<Character>> players;
        std::vector<SharedPtr<Character>> npcs;
        for (const Spec& s : c.players)
            players.push_back(Make(1, s));
        for (const Spec& s : c.npcs)
            npcs.push_back(Make(2, s));
        RunOver(declutter, local.Get(), players, npcs);
        // Results are gathered players first, then NPCs, to line up with the expected list;
        // indices cannot tell the characters apart, since all players share 1 and all NPCs share
        // 2.
        std::vector<uint8_t> got;
        for (auto& p : players)
            got.push_back(p->culled);
        for (auto& n : npcs)
            got.push_back(n->culled);
        EXPECT_EQ(got, c.culled) << c.name;
    }
    // A character whose newest queued step is the empty step counts as standing; a step that
    // differs from it in any field is a move, and a moving character is drawn.
    const std::pair<MoveStep, uint8_t> newest[] = {
        {{-1, -1.0f, 0.0f, -1.0f, MoveType::None}, 1},
        {{0, -1.0f, 0.0f, -1.0f, MoveType::None}, 0},
        {{-1, 5.0f, 0.0f, -1.0f, MoveType::None}, 0},
        {{-1, -1.0f, 0.0f, 5.0f, MoveType::None}, 0},
        {{-1, -1.0f, 0.0f, -1.0f, MoveType::Walk}, 0},
    };
    // Codes 3 and 5 share a tile, so the first character is culled if it counts as standing and
    // drawn if it counts as moving. The second is drawn either way.
    for (const auto& [step, culled] : newest) {
        SharedPtr<Character> local = Make(0, {0, 1, 256, 256, 0xFFFF});
        std::vector<SharedPtr<Character>> players {Make(1, {0, 1, 256, 256, 3}), Make(1, {0, 1, 256, 256, 5})};
        players[0]->SetMovementKind(MovementController::Kind::Stepping);
        // The step goes straight to the movement controller instead of through QueueStep, and the
        // assertions below confirm that it arrived as the newest one before its effect is judged.
        players[0]->Movement().PushStep({}, step.Point(), step.moveType);
        ASSERT_NE(players[0]->Movement().Newest(), nullptr);
        ASSERT_EQ(players[0]->Movement().Newest()->moveType, step.moveType);
        std::vector<SharedPtr<Character>> none;
        RunOver(declutter, local.Get(), players, none);
        EXPECT_EQ(players[0]->culled, culled) << step.level << " " << step.x << " " << step.z;
        EXPECT_EQ(players[1]->culled, 0);
    }

    // Without a local player no pass runs.
    std::vector<SharedPtr<Character>> players {Make(1, {0, 1, 256, 256, 5})};
    // The cases above expect 0 or 1 from a run, so a 7 that survives shows that the flag was not
    // written at all, not even cleared.
    players[0]->culled = 7;
    std::vector<SharedPtr<Character>> none;
    RunOver(declutter, nullptr, players, none);
    EXPECT_EQ(players[0]->culled, 7);
}

} // namespace
} // namespace hvn
