// Message 36 as tools/server_messages.py writes it (player-cases): scenarios of several messages
// over players 1..6, each followed by the table its python model expects, handed to the player
// list update as the bound handler hands it.

#include "core/BitReader.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/CodedFieldReader.h"
#include "handlers/EntityTables.h"
#include "handlers/KeyedCharacterList.h"
#include "login/LocalPlayerInfo.h"
#include "handlers/PlayerListUpdate.h"
#include "login/PlayerHighlight.h"
#include "scene/AppearanceBody.h"
#include "scene/CharacterEffectSlots.h"
#include "scene/MovementController.h"
#include "scene/PendingAppearance.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"

#include "PlayerTableFakes.h"
#include "support/BitWriter.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

struct Step {
    std::string name;
    int opcode = -1;
    std::vector<uint8_t> body;
    std::string table;
};

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const std::vector<Step>& Scenario()
{
    static const std::vector<Step> steps = [] {
        std::vector<Step> out;
        const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py player-cases";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe)
            return out;
        std::string text;
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Step s;
            std::string hex;
            words >> s.name >> s.opcode >> hex;
            std::getline(words >> std::ws, s.table);
            s.body = FromHex(hex);
            out.push_back(std::move(s));
        }
        return out;
    }();
    return steps;
}

// Players 1..6 known and outside the local area; player 1 is the local player.
class PlayerFixture {
public:
    static constexpr int32_t kTick = 500;

    PlayerFixture()
    {
        playerServices.makeCharacter = [this](int32_t index, int32_t level) -> SharedPtr<Character> {
            if (poolLeft == 0)
                return {};
            --poolLeft;
            ++made;
            SharedPtr<PlayerCharacter> c = MakeHeapShared<PlayerCharacter>(index, highlight);
            c->SetLevel(level);
            return c;
        };
        playerServices.applyAppearance = [this](Character& c, const std::vector<uint8_t>& block, bool scheduled) {
            appearances.push_back(std::to_string(c.CharacterIndex()) + (scheduled ? " message " : " stored ")
                                  + std::to_string(block.size()));
        };
        playerServices.checkAppearance = [this](const uint8_t* bytes, size_t size) {
            AppearanceBlockFields fields;
            return fields.Read(bytes, size, definitions);
        };
        playerServices.appearanceDefinitions = &definitions;
        local.playerIndex = 1;
        for (int32_t i = 1; i <= 6; ++i)
            (void)table.MakeSlot(i);
        table.RebuildLists();
    }

    PlayerCharacter* Player(int32_t index) const
    {
        return dynamic_cast<PlayerCharacter*>(table.Slot(index).Get());
    }

    // The table as the python model dumps it.
    std::string Dump() const
    {
        std::ostringstream o;
        for (int32_t i = 1; i <= 6; ++i) {
            const PlayerSlot* s = table.SlotRecord(i);
            if (i > 1)
                o << ';';
            o << i << ' ' << s->level << ' ' << s->squareX << ' ' << s->squareZ << ' ' << int(s->skippedLast);
            if (!s->character) {
                o << " - - - - - -";
                continue;
            }
            const Character& c = *s->character;
            const Vector3f at = c.GetPositionXZ();
            MovePoint end;
            (void)c.GetQueuedEndPosition(end);
            o << ' ' << c.Level() << ' ' << std::lround(at.x) << ' ' << std::lround(at.z) << ' ' << end.level << ' '
              << std::lround(end.x) << ' ' << std::lround(end.z);
        }
        return o.str();
    }

    HandlerStatus Send(int opcode, const std::vector<uint8_t>& body)
    {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        if (opcode == 146)
            return HandlePreviewAppearance(previews, playerServices, in, int(body.size()));
        return HandlePlayerListUpdate(table, playerServices, &local, kTick, in, int(body.size()));
    }
    HandlerStatus Play(const Step& s) { return Send(s.opcode, s.body); }

    EntityTable table;
    LocalPlayerInfo local;
    KeyedCharacterList previews;
    PlayerTableServices playerServices;
    kiln_test::NoHighlightContext highlight;
    kiln_test::PythonBodyDefinitions definitions;
    int poolLeft = 1000;
    int made = 0;
    std::vector<std::string> appearances;
};

TEST(PlayerListUpdateTest, ScenarioMatchesThePythonModelMessageByMessage)
{
    PlayerFixture f;
    ASSERT_GE(Scenario().size(), 7u);
    ASSERT_EQ(f.table.Capacity(), EntityTable::kPlayerSlots);
    uint32_t queuedBefore = 0;
    for (const Step& s : Scenario()) {
        if (s.name.rfind("x-", 0) == 0)
            continue;
        SCOPED_TRACE(s.name);
        if (f.Player(1) != nullptr) {
            MovePoint end;
            queuedBefore = f.Player(1)->GetQueuedEndPosition(end);
        }
        ASSERT_EQ(f.Play(s), HandlerStatus::Handled);
        EXPECT_EQ(f.Dump(), s.table);
        if (s.name == "enter") {
            // Player 2's block: value 7, facing 4096 units, animation 42 in mode 1.
            ASSERT_NE(f.Player(2), nullptr);
            EXPECT_EQ(f.Player(2)->server.value, 7);
            EXPECT_EQ(f.Player(2)->server.animationId, 42);
            EXPECT_EQ(f.Player(2)->server.animationMode, 1);
            EXPECT_NEAR(Character::YawOf(f.Player(2)->Node()->rotation), 4096 * 0.0003834952f, 1e-4f);
            EXPECT_EQ(f.table.PendingList(), std::vector<int32_t>({2}));
        }
        if (s.name == "steps") {
            // The run's first waypoint is one tile from the origin too (direction 2: x + 512), and
            // the run leaves the slot's movement kind at running.
            MovePoint end;
            EXPECT_EQ(f.Player(1)->GetQueuedEndPosition(end), queuedBefore + 2);
            EXPECT_EQ(f.table.SlotRecord(1)->movementKind, PlayerMovementKind::kRun);
        }
        if (s.name == "re-enter") {
            // Player 2 comes back facing as it left, with its animation and value restored.
            ASSERT_NE(f.Player(2), nullptr);
            EXPECT_NEAR(Character::YawOf(f.Player(2)->Node()->rotation), 4096 * 0.0003834952f, 1e-4f);
            EXPECT_EQ(f.Player(2)->server.value, 7);
            EXPECT_EQ(f.Player(2)->server.animationId, 42);
            EXPECT_EQ(f.Player(2)->server.animationMode, 1);
        }
        if (s.name == "local-cannot-leave") {
            EXPECT_NE(f.Player(1), nullptr);
            EXPECT_EQ(f.Player(2)->server.value, 9);
        }
    }
    EXPECT_EQ(f.made, 3);
    // Player 2's appearance came with the entry's block, and again from the slot's store when
    // it came back; the pair block came back with it.
    ASSERT_EQ(f.appearances.size(), 2u);
    EXPECT_EQ(f.appearances[0].substr(0, 10), "2 message ");
    EXPECT_EQ(f.appearances[1].substr(0, 9), "2 stored ");
    EXPECT_EQ(f.appearances[0].substr(10), f.appearances[1].substr(9));
    EXPECT_EQ(f.Player(2)->server.pairBlock, std::vector<uint8_t>({1, 5, 0, 9}));
}

TEST(PlayerListUpdateTest, AnAppearanceBlockThatDoesNotReadWholeRefusesTheMessage)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    const std::string before = f.Dump();
    const size_t appearances = f.appearances.size();
    const Step* bad = nullptr;
    for (const Step& s : Scenario())
        bad = s.name == "x-bad-appearance" ? &s : bad;
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(f.Play(*bad), HandlerStatus::Error);
    EXPECT_EQ(f.Dump(), before);
    EXPECT_EQ(f.appearances.size(), appearances);
    EXPECT_TRUE(f.table.SlotRecord(1)->appearanceBlock.empty());
}

// A variable block entry names one of four value types; a fifth refuses the whole message.
TEST(PlayerListUpdateTest, AVariableOfAnUnknownTypeRefusesTheMessage)
{
    struct Case {
        const char* name;
        HandlerStatus status;
    };
    const Case cases[] = {{"x-variable-type-3", HandlerStatus::Handled}, {"x-variable-type-4", HandlerStatus::Error}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
        const std::string before = f.Dump();
        const Step* step = nullptr;
        for (const Step& s : Scenario())
            step = s.name == c.name ? &s : step;
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(f.Play(*step), c.status);
        if (c.status == HandlerStatus::Error) {
            EXPECT_EQ(f.Dump(), before);
        }
    }
}

TEST(PlayerListUpdateTest, EveryCutLengthIsRefusedWithTheTableUnchanged)
{
    for (size_t k = 0; k < Scenario().size(); ++k) {
        const Step& s = Scenario()[k];
        if (s.name.rfind("x-", 0) == 0)
            continue;
        for (size_t cut = 0; cut < s.body.size(); ++cut) {
            PlayerFixture f;
            for (size_t j = 0; j < k; ++j)
                ASSERT_EQ(f.Play(Scenario()[j]), HandlerStatus::Handled);
            const std::string before = f.Dump();
            const int made = f.made;
            std::vector<uint8_t> shortBody(s.body.begin(), s.body.begin() + std::ptrdiff_t(cut));
            EXPECT_EQ(f.Send(36, shortBody), HandlerStatus::Error) << s.name << " cut at " << cut;
            EXPECT_EQ(f.Dump(), before) << s.name << " cut at " << cut;
            EXPECT_EQ(f.made, made);
        }
    }
}

TEST(PlayerListUpdateTest, SkipCountWidths)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t count;
        uint64_t bits;
    };
    const Case cases[] = {
        {{0x00},             0,    2},
        {{0x7E},             31,   7},
        {{0x80, 0x00},       0,    10},
        {{0xBF, 0xC0},       255,  10},
        {{0xFF, 0xFE},       2047, 13},
    };
    for (const Case& c : cases) {
        BitReader bits(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadSkipCount(bits), c.count);
        EXPECT_EQ(bits.BitPosition(), c.bits);
        EXPECT_FALSE(bits.Overrun());
    }
}

// A jump of 15 bits whose movement kind field is 5, 6 or 7 names no kind: the message is refused.
TEST(PlayerListUpdateTest, JumpsWithMovementKindsFiveToSevenAreRefused)
{
    for (uint32_t kind = 4; kind <= 7; ++kind) {
        PlayerFixture f;
        ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
        const std::string before = f.Dump();
        // Pass 1 holds nothing (both entered players were skipped); pass 2 visits 1 then 2.
        // Player 1: update, no block, kind 3, near, 15 bits; player 2: skip count 0.
        kiln_test::BitWriter bits;
        bits.Put(1, 1);
        bits.Put(0, 1);
        bits.Put(3, 2);
        bits.Put(0, 1);
        bits.Put(kind << 12 | 1, 15);
        bits.Put(0, 1);
        bits.Put(0, 2);
        std::vector<uint8_t> body = bits.Bytes();
        // Pass 3: a 0 bit, width 1, count 3 (players 3..6): 0x23.
        body.push_back(0x23);
        const HandlerStatus status = f.Send(36, body);
        if (kind == 4) {
            EXPECT_EQ(status, HandlerStatus::Handled);
        } else {
            EXPECT_EQ(status, HandlerStatus::Error) << kind;
            EXPECT_EQ(f.Dump(), before);
        }
    }
}

// An entry may first move its player by a nested entry; a body nesting entries without end is
// refused instead of recursing until the stack runs out.
TEST(PlayerListUpdateTest, EntriesNestedWithoutEndAreRefused)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    const std::string before = f.Dump();
    // Pass 2: players 1 and 2 skipped (0, width 1, count 1: 0x21). Pass 3: player 3 updated (1),
    // then ten entries (00) each announcing a nested entry (1), the innermost entry (00 0), the
    // eleven entries' tile and queue bits (13 each, all 0), and players 4..6 skipped (0, 01,
    // 00010). Read without a bound this body is well formed.
    std::vector<bool> bits = {true};
    for (int i = 0; i < 10; ++i) {
        bits.push_back(false);
        bits.push_back(false);
        bits.push_back(true);
    }
    for (int i = 0; i < 3 + 13 * 11; ++i)
        bits.push_back(false);
    for (const bool b : {false, false, true, false, false, false, true, false})
        bits.push_back(b);
    std::vector<uint8_t> body = {0x21};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8; ++k)
            byte = uint8_t(byte << 1 | (i + k < bits.size() && bits[i + k] ? 1 : 0));
        body.push_back(byte);
    }
    EXPECT_EQ(f.Send(36, body), HandlerStatus::Error);
    EXPECT_EQ(f.Dump(), before);
}

// The entry goes on without a character when none can be made, and the next entry makes one.
TEST(PlayerListUpdateTest, AnEntryWithoutACharacterChangesOnlyTheSlot)
{
    PlayerFixture f;
    f.poolLeft = 1;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    EXPECT_NE(f.Player(1), nullptr);
    EXPECT_EQ(f.Player(2), nullptr);
    EXPECT_EQ(f.table.SlotRecord(2)->level, 1);
    EXPECT_EQ(f.table.SlotRecord(2)->squareX, 50);
    // Player 2's block found no character; the slot is still external.
    EXPECT_EQ(f.table.ExternalList().front(), 2);
}

TEST(PlayerListUpdateTest, RemovalOfTheLocalPlayerReadsNoFurtherBit)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    // Pass 2: player 1 removal (1, 0, 00) and nothing more for it; player 2 skip 0 (0, 00).
    // Then pass 3 and 4 skip runs as above. Had the removal read a nested bit, the skip of
    // player 2 would be read one bit late and player 2 would be decoded as an update.
    std::vector<uint8_t> body = {0b10000000, 0x23};
    ASSERT_EQ(f.Send(36, body), HandlerStatus::Handled);
    EXPECT_NE(f.Player(1), nullptr);
    EXPECT_NE(f.Player(2), nullptr);
    EXPECT_EQ(f.table.SlotRecord(2)->skippedLast, 1);
}

// Writes an update block's coded fields as the server does: each field takes the next code of
// its flag's run and is stored so that the reader's transform gives the value back.
class BlockWriter {
public:
    void Plain(std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
    void PlainString(const std::string& text)
    {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    void Start(uint32_t flag) { m_cursor = m_codes.PlayerRunStart(flag); }
    void U8(uint8_t v)
    {
        switch (m_codes.Code(m_cursor++)) {
        case 1:
            out.push_back(uint8_t(v + 128));
            break;
        case 2:
            out.push_back(uint8_t(-v));
            break;
        case 3:
            out.push_back(uint8_t(128 - v));
            break;
        default:
            out.push_back(v);
        }
    }
    void U16(uint16_t v)
    {
        const uint8_t hi = uint8_t(v >> 8);
        const uint8_t lo = uint8_t(v);
        switch (m_codes.Code(m_cursor++)) {
        case 1:
            Plain({lo, hi});
            break;
        case 2:
            Plain({hi, uint8_t(lo + 128)});
            break;
        case 3:
            Plain({uint8_t(lo + 128), hi});
            break;
        default:
            Plain({hi, lo});
        }
    }
    void U24(uint32_t v)
    {
        const uint8_t h = uint8_t(v >> 16);
        const uint8_t m = uint8_t(v >> 8);
        const uint8_t l = uint8_t(v);
        switch (m_codes.Code(m_cursor++)) {
        case 1:
            Plain({l, m, h});
            break;
        case 2:
            Plain({h, l, m});
            break;
        case 3:
            Plain({m, h, l});
            break;
        default:
            Plain({h, m, l});
        }
    }

    void U32(uint32_t v)
    {
        const uint8_t b3 = uint8_t(v >> 24);
        const uint8_t b2 = uint8_t(v >> 16);
        const uint8_t b1 = uint8_t(v >> 8);
        const uint8_t b0 = uint8_t(v);
        switch (m_codes.Code(m_cursor++)) {
        case 1:
            Plain({b0, b1, b2, b3});
            break;
        case 2:
            Plain({b1, b0, b3, b2});
            break;
        case 3:
            Plain({b2, b3, b0, b1});
            break;
        default:
            Plain({b3, b2, b1, b0});
        }
    }
    void Effect(uint32_t flag, uint16_t id, uint32_t v = 0)
    {
        Start(flag);
        U16(id);
        U32(v);
        U8(0);
    }

    std::vector<uint8_t> out;

private:
    const FieldCodeTable& m_codes = FieldCodeTable::Get();
    size_t m_cursor = 0;
};

// Message 36 after the scenario's first message (players 1 and 2 in the local area, both
// skipped last time): pass 2 queues `index` (1 or 2) for a block and skips the other, pass 3
// skips players 3..6; then the two unread bytes and the block.
std::vector<uint8_t> BlockMessage(int32_t index, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> body = {uint8_t(index == 1 ? 0xC0 : 0x18), 0x23, 0, 0};
    body.insert(body.end(), block.begin(), block.end());
    return body;
}

class PlayerBlockEffect final : public SlotEffect {
public:
    explicit PlayerBlockEffect(int32_t id) : m_id(id) {}
    int32_t EffectId() const override { return m_id; }
    std::optional<EffectAnimationFields> Animation() const override { return std::nullopt; }
    void Restart(int32_t, int32_t) override {}

private:
    int32_t m_id;
};

class PlayerBlockEffects final : public EffectSlotHost {
public:
    std::optional<EffectDefinitionFields> EffectDefinition(int32_t) override { return std::nullopt; }
    std::optional<EffectAnimationFields> AnimationDefinition(int32_t) override { return std::nullopt; }
    std::unique_ptr<SlotEffect> CreateEffect(int32_t, const EffectPlacement& p, const EffectRequest& r) override
    {
        heights[r.effectId] = p.position[1];
        delays[r.effectId] = r.restartValue;
        return std::make_unique<PlayerBlockEffect>(r.effectId);
    }
    std::map<int32_t, int32_t> heights;
    std::map<int32_t, int32_t> delays;
};

int32_t SlotEffectId(const Character& c, int32_t slot)
{
    const SlotEffect* e = c.Effects().Slot(slot);
    return e != nullptr ? e->EffectId() : -1;
}

// Each field is read with the codes of its own flag's run, so a block carrying a field alone
// reads it right, and the fields after it in the same block are found where they are.
TEST(PlayerListUpdateTest, BlockFieldsAreReadWithTheirOwnCodesAndReachThePlayer)
{
    constexpr float kQuarterTurn = 4096 * 0.0003834952f;
    struct Case {
        const char* name;
        std::function<void(BlockWriter&)> write;
        std::function<void(const PlayerCharacter&, const PlayerBlockEffects&)> check;
    };
    const Case cases[] = {
        {"flag byte 1 sets the flag",
         [](BlockWriter& w) {
             w.Plain({0x04, 0x10, 0x40});
             w.Start(0x400000);
             w.U8(1);
         },
         [](const PlayerCharacter& p, const PlayerBlockEffects&) { EXPECT_EQ(p.server.flagByte, 1); }},
        {"any other flag byte clears it",
         [](BlockWriter& w) {
             w.Plain({0x04, 0x10, 0x40});
             w.Start(0x400000);
             w.U8(2);
         },
         [](const PlayerCharacter& p, const PlayerBlockEffects&) { EXPECT_EQ(p.server.flagByte, 0); }},
        // Start 3 and end 9 ticks on; the direction's low 14 bits 12288 are -4096 units.
        {"forced move",
         [](BlockWriter& w) {
             w.Plain({0x10});
             w.Start(0x10);
             for (const uint8_t v : {1, 2, 3, 4, 0, 1})
                 w.U8(v);
             w.U16(3);
             w.U16(9);
             w.U16(12288);
         },
         [](const PlayerCharacter& p, const PlayerBlockEffects&) {
             EXPECT_EQ(p.forcedMove.startTick, PlayerFixture::kTick + 3);
             EXPECT_EQ(p.forcedMove.endTick, PlayerFixture::kTick + 9);
             EXPECT_NEAR(p.forcedMove.facing, -kQuarterTurn, 1e-4f);
         }},
        // Effects for slots 4, 1 and 0 in wire order, then a facing of 12288 (-4096 units). The
        // first one's value: height 5 (x 4 on the ground) and delay 7.
        {"effects then facing",
         [](BlockWriter& w) {
             w.Plain({0xC4, 0x12, 0x20});
             w.Effect(0x200000, 11, 0x00050007);
             w.Effect(0x200, 22);
             w.Effect(0x80, 33);
             w.Start(0x40);
             w.U16(12288);
         },
         [](const PlayerCharacter& p, const PlayerBlockEffects& effects) {
             EXPECT_EQ(effects.heights.at(11), 20);
             EXPECT_EQ(effects.delays.at(11), 7);
             EXPECT_EQ(SlotEffectId(p, 4), 11);
             EXPECT_EQ(SlotEffectId(p, 1), 22);
             EXPECT_EQ(SlotEffectId(p, 0), 33);
             EXPECT_EQ(SlotEffectId(p, 2), -1);
             EXPECT_NEAR(Character::YawOf(p.Node()->rotation), -kQuarterTurn, 1e-4f);
         }},
        // An empty pair block leaves the one the player entered with.
        {"empty pair block",
         [](BlockWriter& w) {
             w.Plain({0x04, 0x08});
             w.Start(0x800);
             w.U8(0);
         },
         [](const PlayerCharacter& p, const PlayerBlockEffects&) {
             EXPECT_EQ(p.server.pairBlock, std::vector<uint8_t>({1, 5, 0, 9}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        PlayerBlockEffects effects;
        f.playerServices.effects = &effects;
        ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
        BlockWriter w;
        c.write(w);
        ASSERT_EQ(f.Send(36, BlockMessage(2, w.out)), HandlerStatus::Handled);
        ASSERT_NE(f.Player(2), nullptr);
        c.check(*f.Player(2), effects);
        EXPECT_EQ(f.table.SlotRecord(2)->pairBlock, std::vector<uint8_t>({1, 5, 0, 9}));
    }
}

// The replacing variable block names its entries' types as the merging one does: an entry of a
// fifth type refuses the whole message, before the map is emptied.
TEST(PlayerListUpdateTest, AReplacingVariableOfAnUnknownTypeRefusesTheMessage)
{
    for (const uint8_t type : {0, 4}) {
        SCOPED_TRACE(int(type));
        PlayerFixture f;
        ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
        const std::string before = f.Dump();
        BlockWriter w;
        w.Plain({0x04, 0x10, 0x80, 0x00, 0x00, 0x01});
        w.Start(0x800000);
        w.U8(type);
        w.Plain({0x00, 0x05, 0x00, 0x00, 0x00, 0x09});
        const HandlerStatus status = f.Send(36, BlockMessage(2, w.out));
        if (type == 0) {
            EXPECT_EQ(status, HandlerStatus::Handled);
        } else {
            EXPECT_EQ(status, HandlerStatus::Error);
            EXPECT_EQ(f.Dump(), before);
        }
    }
}

// A running step queues a first waypoint one tile from the origin, then the step itself, also
// taken from the origin; both at the running pace the slot takes on.
TEST(PlayerListUpdateTest, ARunStepQueuesItsFirstTileAndItsStepBothFromTheOrigin)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    PlayerCharacter* p = f.Player(1);
    ASSERT_NE(p, nullptr);
    MovePoint origin;
    const uint32_t before = p->GetQueuedEndPosition(origin);
    // Player 1: update (1), no block (0), a step (01) of direction 4, x + 1 tile (100), running
    // (1) with its first tile z + 1 (00); player 2: skip count 0 (0 00). Pass 3 skips 3..6.
    ASSERT_EQ(f.Send(36, {0x99, 0x00, 0x23}), HandlerStatus::Handled);
    // The queue holds the waypoints cut into its own steps: the path passes the first tile and
    // ends at the step.
    const MovementController& m = p->Movement();
    ASSERT_GT(m.Count(), before + 1);
    bool passesFirst = false;
    for (uint32_t i = before; i < m.Count(); ++i) {
        const MoveStep& s = m.StepAt(i);
        passesFirst = passesFirst || (s.x == origin.x && s.z == origin.z + 512 && s.moveType == MoveType::Run);
    }
    EXPECT_TRUE(passesFirst);
    const MoveStep& step = m.StepAt(m.Count() - 1);
    EXPECT_EQ(step.x, origin.x + 512);
    EXPECT_EQ(step.z, origin.z);
    EXPECT_EQ(step.moveType, MoveType::Run);
}

// A region entry moves an outside player's level and square and sets its movement kind from
// bits 18..19.
TEST(PlayerListUpdateTest, ARegionEntrySetsTheMovementKindFromItsTopBits)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Scenario()[0]), HandlerStatus::Handled);
    const int32_t level = f.table.SlotRecord(3)->level;
    const int32_t squareX = f.table.SlotRecord(3)->squareX;
    const int32_t squareZ = f.table.SlotRecord(3)->squareZ;
    kiln_test::BitWriter bits;
    // Pass 2 skips players 1 and 2 (0, width 1, count 1). Pass 3: player 3 updated (1) by a
    // region entry (11) of kind 1, level + 2, square x + 3, square z - 2; players 4..6 skipped.
    bits.Put(0, 1);
    bits.Put(1, 2);
    bits.Put(1, 5);
    bits.Put(1, 1);
    bits.Put(3, 2);
    bits.Put(1u << 18 | 2u << 16 | 3u << 8 | 0xFEu, 20);
    bits.Put(0, 1);
    bits.Put(1, 2);
    bits.Put(2, 5);
    const std::vector<uint8_t> body = bits.Bytes();
    ASSERT_EQ(f.Send(36, body), HandlerStatus::Handled);
    const PlayerSlot& slot = *f.table.SlotRecord(3);
    EXPECT_EQ(slot.movementKind, 1);
    EXPECT_EQ(slot.level, (level + 2) & 3);
    EXPECT_EQ(slot.squareX, (squareX + 3) & 0xff);
    EXPECT_EQ(slot.squareZ, (squareZ + 0xFE) & 0xff);
}

const Step& Named(const std::string& name)
{
    static const Step none;
    for (const Step& s : Scenario()) {
        if (s.name == name)
            return s;
    }
    ADD_FAILURE() << "no case " << name;
    return none;
}

TEST(PreviewCharacterTest, KeysMakeOneCharacterEachAndStaySorted)
{
    PlayerFixture f;
    ASSERT_EQ(f.Play(Named("x-preview-9")), HandlerStatus::Handled);
    ASSERT_EQ(f.Play(Named("x-preview-255")), HandlerStatus::Handled);
    ASSERT_EQ(f.Play(Named("x-preview-0")), HandlerStatus::Handled);
    EXPECT_EQ(f.made, 3);
    std::vector<int32_t> keys;
    for (const KeyedCharacterList::Entry& e : f.previews.Entries())
        keys.push_back(e.key);
    EXPECT_EQ(keys, std::vector<int32_t>({-257, -11, -2}));
    const PlayerCharacter* first = dynamic_cast<const PlayerCharacter*>(GetPreview(f.previews, -2, false, f.playerServices).Get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->server.appearance, nullptr);
    EXPECT_EQ(first->server.appearance->variant, 1);
    EXPECT_EQ(first->server.appearance->animationSetId, 12);
    EXPECT_EQ(first->server.bodyValue, 2);
    const PlayerCharacter* last = dynamic_cast<const PlayerCharacter*>(GetPreview(f.previews, -257, false, f.playerServices).Get());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->server.appearance->variant, -1);

    // A second message for the same key reuses its character.
    ASSERT_EQ(f.Play(Named("x-preview-0")), HandlerStatus::Handled);
    EXPECT_EQ(f.made, 3);
    EXPECT_EQ(f.previews.Entries().size(), 3u);
    EXPECT_EQ(GetPreview(f.previews, -2, false, f.playerServices).Get(), first);
    // Without create an unknown key makes nothing.
    EXPECT_FALSE(GetPreview(f.previews, -3, false, f.playerServices));
    EXPECT_EQ(f.made, 3);
}

TEST(PreviewCharacterTest, WaitsWithoutACharacterAndRefusesACutBody)
{
    PlayerFixture f;
    f.poolLeft = 0;
    EXPECT_EQ(f.Play(Named("x-preview-9")), HandlerStatus::NotReady);
    EXPECT_TRUE(f.previews.Entries().empty());
    f.poolLeft = 1;
    ASSERT_EQ(f.Play(Named("x-preview-9")), HandlerStatus::Handled);
    const PlayerCharacter* c = dynamic_cast<const PlayerCharacter*>(GetPreview(f.previews, -11, false, f.playerServices).Get());
    ASSERT_NE(c, nullptr);
    const AppearanceBody* before = c->server.appearance.get();
    EXPECT_EQ(f.Play(Named("x-preview-cut")), HandlerStatus::Error);
    EXPECT_EQ(c->server.appearance.get(), before);
}

} // namespace
