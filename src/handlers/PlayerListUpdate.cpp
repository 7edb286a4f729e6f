/*
 * Applies a player-list message to the entity table in two phases. Decoding only reads the table:
 * it walks the local and external lists as bit-packed passes, then reads one byte-coded block per
 * pending player, and records everything in a plan. Only a plan that decoded completely is
 * applied, first the movement and membership entries, then the skip marks and the list rebuild,
 * and last the blocks, so a malformed message leaves the table untouched. A slot keeps the state
 * of a player whose character is removed, and a later entry rebuilds the character from it.
 * Separate helpers compose titled names and manage the preview characters, which live in a keyed
 * list instead of the table.
 */
#include "handlers/PlayerListUpdate.h"

#include "core/BitReader.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "handlers/CodedFieldReader.h"
#include "handlers/EntityTables.h"
#include "handlers/KeyedCharacterList.h"
#include "scene/AppearanceBody.h"
#include "login/LocalPlayerInfo.h"
#include "scene/CharacterObjectState.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "ui/WorldOptionSources.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace hvn {

namespace {

// Radians in 1/16384 of a turn, so 8192 is half a turn.
constexpr float kAngleUnit = 0.0003834952f;
// World units per tile. A map square is 64 tiles, hence the 32768 units used when a position is
// turned into a square.
constexpr int32_t kPlayerListTileUnits = 512;
// 16384 tiles of 512 units, less one: masking a coordinate with it wraps around the whole map.
constexpr int32_t kFarMask = 0x7fffff;

// Player block flags, in the order the decoder handles them.
enum PlayerBlockFlag : uint32_t {
    kPlayerEffect2 = 0x4000,
    kPlayerAppearance = 0x8,
    kPlayerValue = 0x2000,
    kPlayerUnusedFour = 0x20000,
    kPlayerForcedMove = 0x10,
    kPlayerEffect4 = 0x200000,
    kPlayerSpoken = 0x100000,
    kPlayerPair = 0x800,
    kPlayerEffect1 = 0x200,
    kPlayerFlagByte = 0x400000,
    kPlayerEffect0 = 0x80,
    kPlayerSequences = 0x1,
    kPlayerMarks = 0x20,
    kPlayerMergeVariables = 0x40000,
    kPlayerLocalText = 0x8000,
    kPlayerAnimation = 0x2,
    kPlayerTint = 0x80000,
    kPlayerEffect3 = 0x10000,
    kPlayerReplaceVariables = 0x800000,
    kPlayerUnusedThree = 0x400,
    kPlayerFacing = 0x40,
};

// The one-tile steps of directions 0..7 and the two-tile steps of directions 0..15 (x, z in
// tiles); the run's first waypoint by its 2-bit direction.
constexpr int8_t kStep[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr int8_t kTwoTileStep[16][2] = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {2, -1}, {-2, 0},
                                        {2, 0},   {-2, 1},  {2, 1},  {-2, 2}, {-1, 2}, {0, 2},   {1, 2},  {2, 2}};
constexpr int8_t kRunFirst[4][2] = {{0, 1}, {-1, 0}, {1, 0}, {0, -1}};
// The square moves of an external entry's 3-bit direction.
constexpr int8_t kSquareStep[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Other classes share the player entity kind (the listed characters), so the class is asked.
PlayerCharacter* AsPlayer(Character* c)
{
    // Null for a null character as well as for one of another class, so callers test the result
    // once.
    return dynamic_cast<PlayerCharacter*>(c);
}

PlayerCharacter* AsPlayer(const SharedPtr<Character>& c)
{
    return AsPlayer(c.Get());
}

// The sign-extended 5-bit tile delta of a near jump.
int32_t SignedFive(uint32_t bits)
{
    // 0..15 stay as they are and 16..31 become -16..-1, so 31 is one tile back.
    const int32_t v = int32_t(bits & 31);
    return v > 15 ? v - 32 : v;
}

// The yaw a character faces, as the slot keeps it: the node's front (its -z axis) turned by
// the orientation.
float FacingOf(const Quaternion& rotation)
{
    // A front that points straight up or down has no yaw, and 0 stands in for it.
    Vector3f front {0.0f, 0.0f, -1.0f};
    Vector3f::RotateByQuaternion(front, rotation);
    if (front.x == 0.0f && front.z == 0.0f)
        return 0.0f;
    return Character::YawFacing(front.x, front.z);
}

// Remembers the request on a player even when it has no animation object, because removal copies
// the id and mode into the slot and a later entry plays them again.
void PlayAnimation(Character& c, int32_t id, uint8_t mode)
{
    if (PlayerCharacter* p = AsPlayer(&c)) {
        p->server.animationId = id;
        p->server.animationMode = mode;
    }
    if (c.Animation() != nullptr)
        c.Animation()->RequestPrimary(id, mode, false);
}

void QueueWaypoint(Character& c, const MovePoint& point, uint8_t kind, bool flag)
{
    c.QueueStep(point, MoveType(int8_t(PlayerMovementKind::Value(kind))), flag);
}

} // namespace

// The blocks are not cleared, only their count, so their vectors keep their capacity. A reused
// block therefore still holds values from earlier messages, and a field may be read only when its
// flag is set in the block.
void PlayerListPlan::Clear()
{
    entries.clear();
    skipped.clear();
    pending.clear();
    rebuild = false;
    blockCount = 0;
}

// A 2-bit selector gives the width of the count: none, 5, 8 or 11 bits, so at most 2047. The count
// covers the players after the current one: selector 1 followed by 3 passes over the current
// player and the next three of the same pass.
uint32_t ReadSkipCount(BitReader& bits)
{
    switch (bits.ReadBits(2)) {
    case 1:
        return bits.ReadBits(5);
    case 2:
        return bits.ReadBits(8);
    case 3:
        return bits.ReadBits(11);
    default:
        return 0;
    }
}

// Decodes message 36 into a plan against the table as it stands, then applies the plan. Each
// known player is visited in one pass only, so whether its slot has a character can be followed
// through its own entries while decoding.
class PlayerListApplier {
public:
    PlayerListApplier(EntityTable& table, PlayerTableServices& services, PlayerListPlan& plan, int32_t localIndex)
        : m_table(table)
        , m_services(services)
        , m_plan(plan)
        , m_localIndex(localIndex)
    {
    }

    [[nodiscard]] bool Decode(const uint8_t* bytes, size_t size, size_t& consumed);
    // Call only after Decode returned true; a failed Decode leaves the plan partly filled.
    void Apply(int32_t tick);

private:
    [[nodiscard]] bool DecodeLocal(BitReader& bits, int32_t index, bool& hasCharacter);
    [[nodiscard]] bool DecodeExternal(BitReader& bits, int32_t index, bool& hasCharacter, int32_t depth,
                                      bool& entered);
    [[nodiscard]] bool DecodeBlock(CodedFieldReader& in, PlayerBlockPlan& b);
    [[nodiscard]] bool DecodeMarks(CodedFieldReader& in, PlayerBlockPlan& b);
    [[nodiscard]] static bool DecodeVariables(CodedFieldReader& in, uint32_t flag, std::vector<CharacterVariable>& out);
    // The meaning of a, b and c depends on the operation: a step stores direction, run flag and
    // first direction, an entry stores its two tiles and whether a character must be made.
    void Add(PlayerListPlan::Op op, int32_t index, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
    {
        m_plan.entries.push_back({op, index, a, b, c});
    }

    void ApplyEntry(const PlayerListPlan::Entry& e, int32_t tick);
    void Remove(PlayerSlot& slot);
    void Enter(PlayerSlot& slot, const PlayerListPlan::Entry& e, int32_t tick);
    void ApplyBlock(Character& c, PlayerSlot* slot, const PlayerBlockPlan& b, int32_t tick);
    void ApplyEffect(Character& c, int32_t slot, const PlayerBlockPlan::Effect& e, int32_t tick);

    EntityTable& m_table;
    PlayerTableServices& m_services;
    PlayerListPlan& m_plan;
    // -1 when there is no local player information.
    int32_t m_localIndex;
};

// Runs the four bit passes and then the blocks. Nothing in the table changes here, so the slots
// read by a later pass still show the state before the message. Sets consumed only on success.
bool PlayerListApplier::Decode(const uint8_t* bytes, size_t size, size_t& consumed)
{
    m_plan.Clear();
    size_t position = 0;
    struct Pass {
        const std::vector<int32_t>* list;
        uint8_t skippedLast;
        bool local;
    };
    // The passes split each list by the skip mark of the previous update, and the reading order is
    // part of the message format: local players not skipped, local skipped, external skipped,
    // external not skipped.
    const Pass passes[4] = {{&m_table.m_local, 0, true},
                            {&m_table.m_local, 1, true},
                            {&m_table.m_external, 1, false},
                            {&m_table.m_external, 0, false}};
    bool early = false;
    for (const Pass& pass : passes) {
        // Each pass starts on a byte boundary, at the byte position where the previous one ended.
        BitReader bits(bytes, size, uint64_t(position) * 8);
        uint32_t skip = 0;
        for (const int32_t index : *pass.list) {
            const PlayerSlot* slot = m_table.SlotRecord(index);
            if (slot == nullptr || slot->skippedLast != pass.skippedLast)
                continue;
            // A player covered by a running skip count uses no bits of its own.
            if (skip > 0) {
                --skip;
                m_plan.skipped.push_back(index);
                continue;
            }
            // Follows the planned state, not the table's: a removal or an entry decoded for this
            // player changes it although the slot still holds its old character.
            bool hasCharacter = bool(slot->character);
            if (bits.ReadBits(1) != 0) {
                if (pass.local) {
                    if (!DecodeLocal(bits, index, hasCharacter))
                        return false;
                } else {
                    bool entered = false;
                    if (!DecodeExternal(bits, index, hasCharacter, 0, entered))
                        return false;
                    // An external player that gets a character is marked as skipped. Those that
                    // only changed level, square or region are not.
                    if (entered)
                        m_plan.skipped.push_back(index);
                }
            } else {
                // A zero bit means no change for this player, which is marked too, and a count of
                // further players to pass over.
                skip = ReadSkipCount(bits);
                m_plan.skipped.push_back(index);
            }
            // Checked after each player, so a truncated body ends the walk early instead of
            // filling the plan with entries from missing bits.
            if (bits.Overrun())
                return false;
        }
        if (bits.Overrun())
            return false;
        position = bits.BytePosition();
        // A count that reaches beyond the last player of its pass ends the walk: the remaining
        // passes are not read and the lists are not rebuilt, but the blocks are still decoded from
        // here.
        if (skip != 0) {
            early = true;
            break;
        }
    }
    m_plan.rebuild = !early;

    PacketBuffer body = PacketBuffer::View(bytes, size);
    body.SetPosition(position);
    const FieldCodeTable& codes = FieldCodeTable::Get();
    if (!codes.Valid())
        return false;
    // The blocks carry no player index; their order in the pending list is the only link. A player
    // pending twice gets two blocks. Two bytes before each block are passed over.
    for (const int32_t index : m_plan.pending) {
        body.Skip(2);
        // Grows the storage only when the blocks kept from earlier messages run out. The reference
        // below is taken after the growth, which could move the elements.
        if (m_plan.blockCount == m_plan.blocks.size())
            m_plan.blocks.emplace_back();
        PlayerBlockPlan& block = m_plan.blocks[m_plan.blockCount++];
        block.index = index;
        CodedFieldReader in(body, codes);
        if (!DecodeBlock(in, block) || body.HasError())
            return false;
    }
    if (body.HasError())
        return false;
    consumed = body.Position();
    return true;
}

bool PlayerListApplier::DecodeLocal(BitReader& bits, int32_t index, bool& hasCharacter)
{
    using Op = PlayerListPlan::Op;
    uint32_t kind = 0;
    // The first bit says whether a block follows for this player. With a block, movement kind 0
    // means no movement; without one it means removal, since a player with no change at all would
    // not have reached this method.
    if (bits.ReadBits(1) != 0) {
        m_plan.pending.push_back(index);
        kind = bits.ReadBits(2);
        if (kind == 0) {
            Add(Op::Queue, index);
            return true;
        }
    } else {
        kind = bits.ReadBits(2);
        if (kind == 0) {
            // The local player never leaves its own table.
            if (index == m_localIndex)
                return true;
            // The removed player may be entered again by the same message. The cleared flag makes
            // such an entry ask for a new character.
            Add(Op::Remove, index);
            hasCharacter = false;
            if (bits.ReadBits(1) != 0) {
                bool entered = false;
                return DecodeExternal(bits, index, hasCharacter, 0, entered);
            }
            return true;
        }
    }
    switch (kind) {
    case 1: {
        const uint32_t direction = bits.ReadBits(3);
        const uint32_t run = bits.ReadBits(1);
        // The direction of the first waypoint is present only for a run, so it must not be read
        // for a single step.
        const uint32_t first = run != 0 ? bits.ReadBits(2) : 0;
        Add(Op::Step, index, direction, run, first);
        return true;
    }
    case 2:
        Add(Op::TwoTileStep, index, bits.ReadBits(4));
        return true;
    default:
        if (bits.ReadBits(1) == 0) {
            // Kind in bits 12-14, level change in bits 10-11, x in bits 5-9 and z in bits 0-4, the
            // last two signed.
            const uint32_t m = bits.ReadBits(15);
            // Kinds 5..7 name no movement kind.
            if (((m >> 12) & 7) >= PlayerMovementKind::kCount)
                return false;
            Add(Op::NearJump, index, m);
        } else {
            const uint32_t movement = bits.ReadBits(3);
            // Level change in bits 28-29, x in bits 14-27 and z in bits 0-13; the movement kind
            // comes in front on its own.
            const uint32_t m = bits.ReadBits(30);
            if (movement >= PlayerMovementKind::kCount)
                return false;
            Add(Op::FarJump, index, movement, m);
        }
        return true;
    }
}

// Decodes one change to a player outside the local list: a level, square or region change, or an
// entry with a new character. hasCharacter is shared with the nested call, so a character planned
// there is seen here; entered reports whether this call planned one.
bool PlayerListApplier::DecodeExternal(BitReader& bits, int32_t index, bool& hasCharacter, int32_t depth,
                                       bool& entered)
{
    using Op = PlayerListPlan::Op;
    entered = false;
    switch (bits.ReadBits(2)) {
    case 1:
        Add(Op::Level, index, bits.ReadBits(2));
        return true;
    case 2:
        Add(Op::Square, index, bits.ReadBits(5));
        return true;
    case 3:
        Add(Op::Region, index, bits.ReadBits(20));
        return true;
    default:
        break;
    }
    if (bits.ReadBits(1) != 0) {
        // Each nesting reads at least three bits: without a bound a crafted body could recurse
        // until the stack runs out.
        if (depth >= kMaxNestedEntries)
            return false;
        // The nested change is added to the plan before the entry, so the slot's level and square
        // are already updated when the entry places the character relative to them.
        bool nestedEntered = false;
        if (!DecodeExternal(bits, index, hasCharacter, depth + 1, nestedEntered))
            return false;
    }
    // Tile offsets inside the slot's map square, 0..63 each.
    const uint32_t tileX = bits.ReadBits(6);
    const uint32_t tileZ = bits.ReadBits(6);
    if (bits.ReadBits(1) != 0)
        m_plan.pending.push_back(index);
    // The last value is 1 only when the player has no character at this point of the plan; with 0
    // the entry does nothing when applied.
    Add(Op::Enter, index, tileX, tileZ, hasCharacter ? 0 : 1);
    if (hasCharacter)
        return true;
    hasCharacter = true;
    entered = true;
    return true;
}

bool PlayerListApplier::DecodeBlock(CodedFieldReader& in, PlayerBlockPlan& b)
{
    PacketBuffer& body = in.Body();
    // The flags take one to three bytes: bit 0x04 announces the second, and bit 0x1000, which lies
    // in the second, announces the third. A first byte 0x0C followed by 0x10 gives 0x100C, so a
    // third is read.
    uint32_t flags = body.ReadU8();
    if (flags & 0x04) {
        flags |= uint32_t(body.ReadU8()) << 8;
        if (flags & 0x1000)
            flags |= uint32_t(body.ReadU8()) << 16;
    }
    b.flags = flags;
    // Each coded field starts its run with its own flag before reading, and the fields come in
    // this fixed order, not in bit order. Reading one out of turn would shift everything after it.
    auto readEffect = [&](uint32_t flag, size_t slot) {
        if (!(flags & flag))
            return;
        in.StartPlayerRun(flag);
        PlayerBlockPlan::Effect& e = b.effects[slot];
        const uint16_t id = in.ReadU16();
        // 65535 on the wire stands for no effect and becomes -1, which is still passed on to the
        // slot when applied.
        e.effectId = id == 0xFFFF ? -1 : int32_t(id);
        e.v = in.ReadU32();
        e.e = in.ReadU8();
    };
    auto readBytes = [&](uint32_t flag, std::vector<uint8_t>& out) {
        in.StartPlayerRun(flag);
        // The length is one byte, so 255 bytes at most; a length of 0 empties the vector, which
        // may hold bytes from an earlier message.
        const uint8_t n = in.ReadU8();
        out.resize(n);
        if (n > 0)
            (void)in.ReadBytes(out.data(), n);
    };
    readEffect(kPlayerEffect2, 2);
    if (flags & kPlayerAppearance) {
        readBytes(kPlayerAppearance, b.appearance);
        // Checked while decoding, so an appearance that is refused fails the whole message before
        // the table has changed.
        if (!body.HasError() && m_services.checkAppearance &&
            !m_services.checkAppearance(b.appearance.data(), b.appearance.size()))
            return false;
    }
    if (flags & kPlayerValue) {
        in.StartPlayerRun(kPlayerValue);
        b.value = in.ReadU8();
    }
    if (flags & kPlayerUnusedFour) {
        // These seven bytes are read although nothing keeps them, because the next field starts
        // right after them.
        in.StartPlayerRun(kPlayerUnusedFour);
        (void)in.ReadU8();
        (void)in.ReadU16();
        (void)in.ReadU16();
        (void)in.ReadU16();
    }
    if (flags & kPlayerForcedMove) {
        in.StartPlayerRun(kPlayerForcedMove);
        for (int8_t& v : b.forced)
            v = in.ReadS8();
        for (uint16_t& v : b.forcedTimes)
            v = in.ReadU16();
    }
    readEffect(kPlayerEffect4, 4);
    if (flags & kPlayerSpoken) {
        // The text is read from the body directly; the coded run starts only afterwards, for the
        // flag byte.
        body.ReadCp1252String(b.spoken);
        in.StartPlayerRun(kPlayerSpoken);
        b.chatFlags = in.ReadU8();
    }
    if (flags & kPlayerPair)
        readBytes(kPlayerPair, b.pair);
    readEffect(kPlayerEffect1, 1);
    if (flags & kPlayerFlagByte) {
        in.StartPlayerRun(kPlayerFlagByte);
        b.flagByte = in.ReadU8();
    }
    readEffect(kPlayerEffect0, 0);
    if (flags & kPlayerSequences) {
        // The ids are variable-length values read from the body directly, ahead of the coded run
        // that holds only the delay byte.
        for (int32_t& id : b.sequences)
            id = body.ReadSmartLarge();
        in.StartPlayerRun(kPlayerSequences);
        b.sequenceByte = in.ReadU8();
    }
    if ((flags & kPlayerMarks) && !DecodeMarks(in, b))
        return false;
    if ((flags & kPlayerMergeVariables) && !DecodeVariables(in, kPlayerMergeVariables, b.mergeVariables))
        return false;
    if (flags & kPlayerLocalText)
        body.ReadCp1252String(b.localText);
    if (flags & kPlayerAnimation) {
        in.StartPlayerRun(kPlayerAnimation);
        b.animation = in.ReadU24();
    }
    if (flags & kPlayerTint) {
        in.StartPlayerRun(kPlayerTint);
        for (int8_t& v : b.tintHsl)
            v = in.ReadS8();
        b.tintAlpha = in.ReadU8();
        b.tintStart = in.ReadU16();
        b.tintEnd = in.ReadU16();
    }
    readEffect(kPlayerEffect3, 3);
    if ((flags & kPlayerReplaceVariables) && !DecodeVariables(in, kPlayerReplaceVariables, b.replaceVariables))
        return false;
    if (flags & kPlayerUnusedThree) {
        in.StartPlayerRun(kPlayerUnusedThree);
        (void)in.ReadU8();
        (void)in.ReadU8();
        (void)in.ReadU16();
    }
    if (flags & kPlayerFacing) {
        in.StartPlayerRun(kPlayerFacing);
        b.facing = in.ReadU16();
    }
    // One check at the end covers the reads above; the values gathered until then are dropped with
    // the plan.
    return !body.HasError();
}

bool PlayerListApplier::DecodeMarks(CodedFieldReader& in, PlayerBlockPlan& b)
{
    in.StartPlayerRun(kPlayerMarks);
    return DecodeMarksAndBars(in, b.marks, b.bars);
}

bool PlayerListApplier::DecodeVariables(CodedFieldReader& in, uint32_t flag, std::vector<CharacterVariable>& out)
{
    return DecodeVariableBlock(in, flag, true, out);
}

// Saves in the slot what a later entry needs to rebuild the character, then lets the character go.
// The slot must hold one; the caller checks that.
void PlayerListApplier::Remove(PlayerSlot& slot)
{
    Character& c = *slot.character;
    slot.level = c.Level();
    const Vector3f position = c.GetPositionXZ();
    // A square is 32768 units wide: x = 1643776 lies in square 50. The mask keeps the index within
    // the 256 squares the slot can hold.
    slot.squareX = int32_t(position.x * (1.0f / 32768.0f)) & 0xff;
    slot.squareZ = int32_t(position.z * (1.0f / 32768.0f)) & 0xff;
    if (PlayerCharacter* p = AsPlayer(slot.character)) {
        slot.value = p->server.value;
        slot.flagByte = p->server.flagByte;
        slot.secondFlagByte = p->server.secondFlagByte;
        slot.bodyValue = p->server.bodyValue;
        slot.animationId = uint16_t(p->server.animationId);
        slot.animationMode = p->server.animationMode;
    }
    // During a turn the turn's current orientation is taken in preference to the node's. Without a
    // turn or a node the facing is 0.
    if (c.turn.active != 0)
        slot.facing = FacingOf(c.turn.current);
    else if (c.Node() != nullptr)
        slot.facing = FacingOf(c.Node()->rotation);
    else
        slot.facing = 0.0f;
    // The node leaves the scene before the slot drops its reference, which need not be the last
    // one to the character.
    if (SceneNode* node = c.Node())
        node->Detach();
    slot.character.Reset();
}

// Makes a character for the slot and restores what the slot kept: appearance, pair block, values,
// facing and animation. The position is the slot's square plus the entry's tiles.
void PlayerListApplier::Enter(PlayerSlot& slot, const PlayerListPlan::Entry& e, int32_t tick)
{
    if (e.c == 0)
        return;
    slot.character = m_services.makeCharacter ? m_services.makeCharacter(e.index, slot.level) : SharedPtr<Character>();
    // Without a character (none could be made) the entry leaves the slot as it is.
    if (!slot.character)
        return;
    Character& c = *slot.character;
    // A kept appearance is applied with false, one that arrives in a block with true.
    if (!slot.appearanceBlock.empty() && m_services.applyAppearance)
        m_services.applyAppearance(c, slot.appearanceBlock, false);
    if (PlayerCharacter* p = AsPlayer(slot.character)) {
        if (!slot.pairBlock.empty())
            p->server.pairBlock = slot.pairBlock;
        p->server.value = slot.value;
        p->server.flagByte = slot.flagByte;
        p->server.secondFlagByte = slot.secondFlagByte;
        p->server.bodyValue = slot.bodyValue;
    }
    const int32_t size = c.Size();
    MovePoint centre;
    centre.level = slot.level;
    // The centre of the character's area, in half tiles of 256 units: size 1, square 50 and tile
    // 10 give (1 + 3210 * 2) * 256 = 1643776, which is 3210.5 tiles.
    centre.x = float((size + (slot.squareX * 64 + int32_t(e.a)) * 2) * 256);
    centre.y = 0.0f;
    centre.z = float((size + (slot.squareZ * 64 + int32_t(e.b)) * 2) * 256);
    c.JumpTo(tick, centre, false);
    c.SetRotationY(slot.facing);
    // Modes other than 1, 2 and 255 start nothing. Mode 255 is sent with id -1 whatever id the
    // slot holds.
    if (slot.animationMode == 1 || slot.animationMode == 2)
        PlayAnimation(c, slot.animationId, slot.animationMode);
    else if (slot.animationMode == 255)
        PlayAnimation(c, -1, 255);
}

void PlayerListApplier::ApplyEntry(const PlayerListPlan::Entry& e, int32_t tick)
{
    using Op = PlayerListPlan::Op;
    PlayerSlot* slot = m_table.SlotRecord(e.index);
    if (slot == nullptr)
        return;
    Character* c = slot->character.Get();
    // Moves are relative to where the queued steps end, not to where the character stands now, so
    // steps from successive updates chain correctly while it is still walking.
    MovePoint origin;
    if (c != nullptr)
        (void)c->GetQueuedEndPosition(origin);
    auto moved = [&origin](int32_t dx, int32_t dz) {
        MovePoint p;
        p.level = origin.level;
        p.x = origin.x + float(dx * kPlayerListTileUnits);
        p.y = 0.0f;
        p.z = origin.z + float(dz * kPlayerListTileUnits);
        return p;
    };
    switch (e.op) {
    case Op::Queue:
        return;
    case Op::Step:
        if (c == nullptr)
            return;
        // Both waypoints of a run are offsets from the same origin, not from each other. The kind
        // is stored before the second is queued, so that one runs too; a single step uses the kind
        // last stored in the slot.
        if (e.b != 0) {
            slot->movementKind = PlayerMovementKind::kRun;
            QueueWaypoint(*c, moved(kRunFirst[e.c & 3][0], kRunFirst[e.c & 3][1]), PlayerMovementKind::kRun, false);
        }
        QueueWaypoint(*c, moved(kStep[e.a & 7][0], kStep[e.a & 7][1]), slot->movementKind, false);
        return;
    case Op::TwoTileStep:
        if (c != nullptr)
            QueueWaypoint(*c, moved(kTwoTileStep[e.a & 15][0], kTwoTileStep[e.a & 15][1]), slot->movementKind,
                          false);
        return;
    case Op::NearJump: {
        if (c == nullptr)
            return;
        const uint32_t kind = (e.a >> 12) & 7;
        MovePoint target = moved(SignedFive(e.a >> 5), SignedFive(e.a));
        // The level change is added modulo 4: level 1 with a change of 3 ends on level 0.
        target.level = (origin.level + int32_t((e.a >> 10) & 3)) & 3;
        // A teleport places the character at once and resets the slot's movement kind to the
        // default. Other kinds queue a waypoint and become the slot's kind.
        if (kind == PlayerMovementKind::kTeleport) {
            slot->movementKind = PlayerMovementKind::kDefault;
            c->JumpTo(tick, target, true);
        } else {
            slot->movementKind = uint8_t(kind);
            QueueWaypoint(*c, target, uint8_t(kind), kind == PlayerMovementKind::kDefault);
        }
        // The level changes immediately, even when the waypoint has only been queued.
        c->SetLevel(target.level);
        return;
    }
    case Op::FarJump: {
        if (c == nullptr)
            return;
        MovePoint target;
        target.level = (origin.level + int32_t((e.b >> 28) & 3)) & 3;
        // The offsets are unsigned and go backwards by wrapping: 16383 tiles from 1643776 is
        // 10031872, which the mask brings to 1643264, one tile less.
        target.x = float((int32_t(origin.x) + int32_t((e.b >> 14) & 0x3fff) * kPlayerListTileUnits) & kFarMask);
        target.y = 0.0f;
        target.z = float((int32_t(origin.z) + int32_t(e.b & 0x3fff) * kPlayerListTileUnits) & kFarMask);
        // Unlike in a near jump, a teleport here leaves the slot's movement kind as it is.
        if (e.a == PlayerMovementKind::kTeleport) {
            c->JumpTo(tick, target, true);
        } else {
            slot->movementKind = uint8_t(e.a);
            QueueWaypoint(*c, target, uint8_t(e.a), false);
        }
        c->SetLevel(target.level);
        return;
    }
    case Op::Remove:
        if (c != nullptr)
            Remove(*slot);
        return;
    case Op::Level:
        // This and the next two operations change only the slot; a character would not move with
        // them.
        slot->level = (slot->level + int32_t(e.a)) & 3;
        return;
    case Op::Square:
        // Level change in bits 3-4, direction in bits 0-2. Squares wrap within 0..255.
        slot->level = (slot->level + int32_t(e.a >> 3)) & 3;
        slot->squareX = (slot->squareX + kSquareStep[e.a & 7][0]) & 0xff;
        slot->squareZ = (slot->squareZ + kSquareStep[e.a & 7][1]) & 0xff;
        return;
    case Op::Region:
        // The shift leaves the movement kind of bits 18-19 above the level change, and the mask
        // after the addition removes it.
        slot->level = (slot->level + int32_t(e.a >> 16)) & 3;
        slot->squareX = (slot->squareX + int32_t((e.a >> 8) & 0xff)) & 0xff;
        slot->squareZ = (slot->squareZ + int32_t(e.a & 0xff)) & 0xff;
        slot->movementKind = uint8_t((e.a >> 18) & 3);
        return;
    case Op::Enter:
        Enter(*slot, e, tick);
        return;
    }
}

void PlayerListApplier::ApplyEffect(Character& c, int32_t slot, const PlayerBlockPlan::Effect& e, int32_t tick)
{
    (void)tick;
    if (m_services.effects == nullptr)
        return;
    EffectPlacement placement;
    // x, height, z and the angle in eighths of a turn; the value is the level.
    placement.position = {0, (int32_t(e.v) >> 16) * 4, 0, int32_t(e.e & 7)};
    placement.value = c.Level();
    EffectRequest request;
    request.createdFlag1 = 1;
    request.effectId = e.effectId;
    // v carries the height in its upper half and the restart value in its lower: 0x00640005 is
    // height 100 * 4 = 400 and restart value 5. Bit 7 of e is the second flag.
    request.restartValue = int32_t(e.v & 0xFFFF);
    request.createdFlag2 = uint8_t((e.e >> 7) & 1);
    request.ticketGroup = m_services.ticketGroup;
    (void)c.SetEffectSlot(slot, placement, request, *m_services.effects);
}

// Applies one block to an existing character in the order the fields were decoded. The character
// need not be a player; what only a player can hold is then dropped. The slot may be null.
void PlayerListApplier::ApplyBlock(Character& c, PlayerSlot* slot, const PlayerBlockPlan& b, int32_t tick)
{
    const uint32_t flags = b.flags;
    PlayerCharacter* p = AsPlayer(&c);
    auto setOverhead = [&](const String& text) {
        c.overheadText = text;
        // The text expires in milliseconds of the supplied clock, and counts from 0 when there is
        // none.
        const uint64_t now = m_services.nowMilliseconds ? m_services.nowMilliseconds() : 0;
        c.overheadExpiry = int64_t(now) + 1000 * int64_t(m_services.overheadTextSeconds);
    };
    if (flags & kPlayerEffect2)
        ApplyEffect(c, 2, b.effects[2], tick);
    if (flags & kPlayerAppearance) {
        if (p != nullptr)
            p->server.appearanceBlock = b.appearance;
        if (m_services.applyAppearance)
            m_services.applyAppearance(c, b.appearance, true);
    }
    if ((flags & kPlayerValue) && p != nullptr)
        p->server.value = b.value;
    if (flags & kPlayerForcedMove) {
        // A 14-bit angle made signed: 12288 becomes -4096, a quarter turn the other way, while
        // 8192 stays positive.
        int32_t direction = b.forcedTimes[2] & 0x3FFF;
        if (direction > 8192)
            direction -= 16384;
        c.SetForcedMove(b.forced[0], b.forced[1], b.forced[2], b.forced[3], b.forced[4],
                        float(direction) * kAngleUnit, b.forced[5], b.forcedTimes[0], b.forcedTimes[1], tick);
    }
    if (flags & kPlayerEffect4)
        ApplyEffect(c, 4, b.effects[4], tick);
    if (flags & kPlayerSpoken) {
        // Bit 0 decides only whether the text also goes to the chat; it appears overhead either
        // way.
        if ((b.chatFlags & 1) && m_services.addChat)
            m_services.addChat(2, b.chatFlags, c, b.spoken);
        setOverhead(b.spoken);
    }
    // An empty pair block is ignored, so the previous one stays. The copy in the slot lets the
    // pair survive the character's removal.
    if ((flags & kPlayerPair) && !b.pair.empty()) {
        if (p != nullptr)
            p->server.pairBlock = b.pair;
        if (slot != nullptr)
            slot->pairBlock = b.pair;
    }
    if (flags & kPlayerEffect1)
        ApplyEffect(c, 1, b.effects[1], tick);
    if ((flags & kPlayerFlagByte) && p != nullptr)
        p->server.flagByte = b.flagByte == 1 ? 1 : 0;
    if (flags & kPlayerEffect0)
        ApplyEffect(c, 0, b.effects[0], tick);
    if (flags & kPlayerSequences) {
        // A player takes its animations between two frames, after the appearance it waits for.
        if (p != nullptr) {
            auto request = std::make_unique<CharacterAnimationRequest>();
            request->ids = b.sequences;
            request->startDelay = b.sequenceByte;
            request->stamp = 1;
            request->ticketGroup = m_services.ticketGroup;
            // Replaces a request that has not been taken yet, so only the latest set of ids is
            // played.
            p->server.animationRequest = std::move(request);
        } else {
            c.SetMovementAnimations(b.sequences, b.sequenceByte, true, m_services.ticketGroup);
        }
    }
    if ((flags & kPlayerMarks) && m_services.marks != nullptr) {
        for (const CharacterBlockPlan::Mark& m : b.marks)
            m_services.marks->AddMark(c, m.type, m.value, m.value2, m.value3, tick, m.delay);
        for (const CharacterBlockPlan::Bar& bar : b.bars) {
            // Kind 32767 removes the bar instead of setting it. Start times are relative to this
            // tick.
            if (bar.kind == 32767)
                m_services.marks->RemoveBar(c, bar.id);
            else
                m_services.marks->SetBar(c, bar.id, tick + bar.start, bar.byte1, bar.byte2, bar.kind);
        }
    }
    if ((flags & kPlayerMergeVariables) && p != nullptr) {
        for (const CharacterVariable& v : b.mergeVariables)
            p->server.StoreVariable(v);
    }
    if (flags & kPlayerLocalText) {
        // Only the local player's own text goes to the chat; others get it overhead alone.
        if (c.CharacterIndex() == m_localIndex && m_services.addChat)
            m_services.addChat(2, 0, c, b.localText);
        setOverhead(b.localText);
    }
    if (flags & kPlayerAnimation) {
        // Mode in the top byte, id in the lower 16 bits: 0x010320 plays id 800 with mode 1. Other
        // modes than 1, 2 and 255 are ignored.
        const uint8_t mode = uint8_t((b.animation >> 16) & 0xFF);
        if (mode == 1 || mode == 2)
            PlayAnimation(c, int32_t(b.animation & 0xFFFF), mode);
        else if (mode == 255)
            PlayAnimation(c, -1, 255);
    }
    if ((flags & kPlayerTint) && p != nullptr) {
        // Packs the three parts into a 16-bit table index: 10, 5 and 64 give 10240 + 640 + 64 =
        // 10944. The mask removes the sign bits a negative part would spread upwards.
        const int32_t hsl = (int32_t(b.tintHsl[0]) << 10 | int32_t(b.tintHsl[1]) << 7 | int32_t(b.tintHsl[2])) & 0xFFFF;
        const uint32_t* table = HslToRgbTable();
        if (table == nullptr)
            table = BuildHslToRgbTable();
        // Black when the table could not be built.
        const uint32_t rgb = table != nullptr ? table[hsl] : 0;
        CharacterTint& tint = p->server.tint;
        tint.red = float((rgb >> 16) & 0xFF) / 255.0f;
        tint.green = float((rgb >> 8) & 0xFF) / 255.0f;
        tint.blue = float(rgb & 0xFF) / 255.0f;
        // Divides by 128, so 128 is 1.0 and the largest byte gives almost 2.
        tint.alpha = float(b.tintAlpha) * 0.0078125f;
        tint.startTick = tick + b.tintStart;
        tint.endTick = tick + b.tintEnd;
    }
    if (flags & kPlayerEffect3)
        ApplyEffect(c, 3, b.effects[3], tick);
    if ((flags & kPlayerReplaceVariables) && p != nullptr) {
        // Replacing forgets the variables that are not in the new list, whereas merging above
        // keeps them.
        p->server.variables.clear();
        for (const CharacterVariable& v : b.replaceVariables)
            p->server.StoreVariable(v);
    }
    if (flags & kPlayerFacing) {
        int32_t angle = b.facing & 0x3FFF;
        if (angle > 8192)
            angle -= 16384;
        c.SetRotationY(float(angle) * kAngleUnit);
    }
}

// Entries run in decoding order because later ones build on slot changes made by earlier ones. The
// blocks come last, so they reach characters that entered in this same message.
void PlayerListApplier::Apply(int32_t tick)
{
    m_table.m_pending = m_plan.pending;
    for (const PlayerListPlan::Entry& e : m_plan.entries)
        ApplyEntry(e, tick);
    // The marks are set before the lists are rebuilt, and also when no rebuild follows.
    for (const int32_t index : m_plan.skipped) {
        if (PlayerSlot* slot = m_table.SlotRecord(index))
            slot->skippedThis = 1;
    }
    if (m_plan.rebuild)
        m_table.RebuildLists();
    for (size_t i = 0; i < m_plan.blockCount; ++i) {
        const PlayerBlockPlan& b = m_plan.blocks[i];
        PlayerSlot* slot = m_table.SlotRecord(b.index);
        if (slot == nullptr)
            continue;
        // The slot keeps the player's last appearance whether or not its character exists now.
        if (b.flags & kPlayerAppearance)
            slot->appearanceBlock = b.appearance;
        // Without a character only the appearance and a non-empty pair block are kept, both in the
        // slot; the rest of the block is lost.
        if (slot->character)
            ApplyBlock(*slot->character, slot, b, tick);
        else if ((b.flags & kPlayerPair) && !b.pair.empty())
            slot->pairBlock = b.pair;
    }
}

HandlerStatus HandlePlayerListUpdate(EntityTable& table, PlayerTableServices& services, const LocalPlayerInfo* local,
                                     int32_t tick, PacketBuffer& body, int size)
{
    if (size < 0 || size_t(size) > body.Remaining())
        return HandlerStatus::Error;
    // One plan for the process: its lists keep their capacity from one message to the next.
    static PlayerListPlan plan;
    // No slot index is negative, so -1 lets no player count as the local one.
    const int32_t localIndex = local != nullptr ? local->playerIndex : -1;
    PlayerListApplier applier(table, services, plan, localIndex);
    size_t consumed = 0;
    // On failure the body's position has not moved; on success the whole message is passed over,
    // whatever length the blocks used.
    if (!applier.Decode(body.Data() + body.Position(), size_t(size), consumed))
        return HandlerStatus::Error;
    applier.Apply(tick);
    body.Skip(size_t(size));
    return HandlerStatus::Handled;
}

String PlayerTitledName(const PlayerServerState& server)
{
    // A negative position means the name is shown without its title.
    if (server.titleNamePosition < 0)
        return server.displayName;
    const std::string composed =
        ComposeDisplayName(std::string_view(server.displayName.CStr(), server.displayName.Length()),
                           std::string_view(server.title.CStr(), server.title.Length()),
                           uint32_t(server.titleNamePosition));
    return String(composed.data(), composed.data() + composed.size());
}

// Finds a preview character, or makes one when asked to. The reference points into the list's
// entry, or to a shared empty reference when there is none, so copy it before that entry is
// replaced or removed.
const SharedPtr<Character>& GetPreview(KeyedCharacterList& previews, int32_t key, bool create,
                                       const PlayerTableServices& services)
{
    static const SharedPtr<Character> kNone;
    // The list holds its characters as opaque references; a preview entry holds a character
    // reference of its own.
    const KeyedCharacterList::Entry* e = previews.Find(key);
    // The cast holds only because preview entries are stored as the SharedPtr holder made below;
    // an entry of another type in this list would be misread.
    if (e != nullptr && e->character)
        return *static_cast<const SharedPtr<Character>*>(e->character.get());
    if (!create || (!services.makePreviewCharacter && !services.makeCharacter))
        return kNone;
    // The preview factory takes precedence; the ordinary one is given the key as its index and
    // level 0.
    SharedPtr<Character> made =
        services.makePreviewCharacter ? services.makePreviewCharacter(key) : services.makeCharacter(key, 0);
    if (!made)
        return kNone;
    auto holder = std::make_shared<SharedPtr<Character>>(std::move(made));
    // Taken before the holder is moved into the list. The move passes on ownership but leaves the
    // held object at the same address.
    const SharedPtr<Character>* at = holder.get();
    previews.Set(key, std::move(holder));
    return *at;
}

HandlerStatus HandlePreviewAppearance(KeyedCharacterList& previews, const PlayerTableServices& services,
                                      PacketBuffer& body, int size)
{
    if (size < 2 || size_t(size) > body.Remaining())
        return HandlerStatus::Error;
    const uint8_t* bytes = body.Data() + body.Position();
    // Keys run from -2 for byte 0 to -257 for byte 255, so they never meet a player index or the
    // -1 that means none.
    const int32_t key = -2 - int32_t(bytes[0]);
    // When something is not ready yet, the body stays unread.
    if (services.appearanceDefinitions == nullptr)
        return HandlerStatus::NotReady;
    const SharedPtr<Character>& character = GetPreview(previews, key, true, services);
    if (!character)
        return HandlerStatus::NotReady;
    // Decoded into a new object, so a failure leaves the character with the look it had.
    auto decoded = std::make_shared<AppearanceBody>();
    decoded->variant = int8_t(bytes[1]);
    if (decoded->Decode(bytes + 2, size_t(size) - 2, *services.appearanceDefinitions) != AppearanceBody::Status::Ok)
        return HandlerStatus::Error;
    if (PlayerCharacter* p = AsPlayer(character)) {
        // Applied before the player takes ownership. After the move the decoded pointer is empty,
        // so the body byte is read through the player.
        decoded->Apply(*p);
        p->server.appearance = std::move(decoded);
        p->server.bodyValue = p->server.appearance->bodyByte;
    }
    body.Skip(size_t(size));
    return HandlerStatus::Handled;
}

} // namespace hvn
