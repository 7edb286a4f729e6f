/*
 * Decodes the non-player character update into a plan and then applies that plan to the entity
 * table. HandleUpdateMessage checks the size, lets Decode fill the plan, waits if arrivals need a
 * local player that does not exist yet, and calls Apply. On the wire, a bit-packed part lists the
 * known characters and the arrivals, and byte-aligned update blocks follow in the order in which
 * the characters asked for them. Apply handles moves, arrivals, blocks and leftover removals in
 * that order, so a block can address a character that has just arrived.
 */
#include "handlers/CharacterUpdateMessage.h"

#include "core/BitReader.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "handlers/CodedFieldReader.h"
#include "handlers/EntityTables.h"
#include "login/LocalPlayerInfo.h"
#include "scene/CharacterDefinitionState.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hvn {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Radians in one step of a 14-bit angle, 2 * pi / 16384, so 8192 steps make half a turn.
constexpr float kForcedAngleUnit = 0.0003834952f;
constexpr int32_t kTileUnits = 512;
constexpr int32_t kVoiceKindMovement = 13;

// Block flags, in the order the decoder handles them.
enum BlockFlag : uint32_t {
    // Each value serves twice: as the bit tested in the flags and as the key StartRun uses to find
    // that block's field codes. Changing one changes both.
    kValue = 0x2000000,
    kForcedMove = 0x100,
    kOverheadText = 0x80,
    kFacePoint = 0x1,
    kMarks = 0x10,
    kReplaceVariables = 0x80000,
    kDefinition = 0x20,
    kParameters = 0x200000,
    kPrimaryLook = 0x400000,
    kEffect1 = 0x4000,
    kMergeVariables = 0x40000,
    kEffect4 = 0x1000000,
    kEffect2 = 0x10000000,
    kEffect0 = 0x2,
    kFlagByte = 0x8000000,
    kUnused3 = 0x1000,
    kSetOverride = 0x8000,
    kName = 0x20000,
    kAnimation = 0x4,
    kEffect3 = 0x20000000,
    kSequences = 0x8,
    kSecondOverride = 0x100000,
    kTint = 0x4000000,
    kIcons = 0x800000,
    kSecondaryLook = 0x200,
    kUnused4 = 0x800,
};

// Null for an empty slot and for an entity of another kind. The kind check is what makes the
// static_cast valid.
NonPlayerCharacter* AsNonPlayer(const CharacterRef& c)
{
    if (!c || c->Kind() != int32_t(EntityKind::NonPlayerCharacter))
        return nullptr;
    return static_cast<NonPlayerCharacter*>(c.Get());
}

// The definition list lengths a customisation reads: colours and textures.
struct DefinitionCounts {
    size_t colours = 0;
    size_t textures = 0;
};

// Empties a record read into, keeping the capacity of its lists for the next message. The part
// colour and texture lists are left to the reader, which writes over the inner lists it holds.
void ClearInPlace(ServerModelCustomisation& r)
{
    r.hasExtra = 0;
    r.serial = 0;
    r.modelIds.clear();
    r.partValues.clear();
    r.partFirst.clear();
    r.partSecond.clear();
    r.colours.clear();
    r.textures.clear();
    r.extra.fill(0);
}

// Without a definition both counts are zero, so a look then reads no colours or textures.
DefinitionCounts CountsOf(const TransformableDefinition* d)
{
    if (d == nullptr)
        return {};
    return {d->recolourSources.Size(), d->retextureSources.Size()};
}

} // namespace

// The blocks themselves are not cleared, only their count. Entries from `blockCount` on hold old
// data and must not be read, and a reused block starts with the values of an earlier message.
void CharacterUpdatePlan::Clear()
{
    rebuild = false;
    count = 0;
    known.clear();
    arrivals.clear();
    removals.clear();
    updates.clear();
    definitions.clear();
    blockCount = 0;
    consumed = false;
}

// Takes a facing in eighths of a turn, wraps it into (-pi, pi] and then turns it by half a circle.
// Facing 0 gives pi, 4 gives 0, and 6 goes from 3pi/2 to -pi/2 to pi/2.
float YawOfFacing(int32_t facing)
{
    double yaw = double(facing) * (kPi / 4.0);
    if (yaw > kPi)
        yaw -= 6.283185307;
    else if (yaw <= -kPi)
        yaw += 6.283185307;
    yaw = yaw > 0.0 ? yaw - kPi : yaw + kPi;
    return float(yaw);
}

// The result is a reference, so the case without a local player needs a lasting empty slot to
// refer to.
const SharedPtr<Character>& LocalPlayerEntity(const LocalPlayerInfo* local, const EntityTable* players)
{
    return local != nullptr ? local->PlayerEntity(players) : EmptyEntitySlot();
}

// Decodes message 31 into a plan against the table as it stands, then applies the plan. The
// decoder reads nothing past the body and changes nothing; any fault found there refuses the
// whole message.
class CharacterUpdateApplier {
public:
    CharacterUpdateApplier(CharacterUpdateServices& services, EntityHashTable& table, CharacterUpdatePlan& plan)
        : m_services(services)
        , m_table(table)
        , m_plan(plan)
    {
    }

    [[nodiscard]] bool Decode(const uint8_t* bytes, size_t size);
    void Apply(const Character* player, const SceneRef& scene, int32_t tick);

private:
    [[nodiscard]] bool DecodeKnown(BitReader& bits);
    [[nodiscard]] bool DecodeUpdateBlock(CodedFieldReader& in, CharacterBlockPlan& block);
    [[nodiscard]] bool DecodeMarks(CodedFieldReader& in, CharacterBlockPlan& block);
    [[nodiscard]] bool DecodeVariables(CodedFieldReader& in, uint32_t flag, std::vector<CharacterVariable>& out);
    void DecodePrimaryLook(CodedFieldReader& in, CharacterBlockPlan::Customisation& look, DefinitionCounts counts);
    void DecodeSecondaryLook(CodedFieldReader& in, CharacterBlockPlan::Customisation& look, DefinitionCounts counts);
    [[nodiscard]] DefinitionCounts CurrentCounts(int32_t index) const;
    void NoteDefinition(int32_t index, int32_t id) { m_plan.definitions.emplace_back(index, id); }

    void Remove(int32_t index);
    void QueueSteps(Character& c, const CharacterUpdatePlan::Known& k);
    void Arrive(const CharacterUpdatePlan::Arrival& a, const Character* player, const SceneRef& scene, int32_t tick);
    void ApplyBlock(NonPlayerCharacter& c, const CharacterBlockPlan& b, int32_t tick);
    void ApplyEffect(NonPlayerCharacter& c, int32_t slot, const CharacterBlockPlan::Effect& e, int32_t tick);
    static void ApplyLook(NonPlayerCharacter& c, const CharacterBlockPlan::Customisation& look,
                          ServerModelCustomisation::Kind kind);
    void ApplyIcons(NonPlayerCharacter& c, const CharacterBlockPlan& b);

    CharacterUpdateServices& m_services;
    EntityHashTable& m_table;
    CharacterUpdatePlan& m_plan;
};

// Goes over the same bytes with two readers: the bit reader for the lists, then a packet view for
// the blocks. Only the plan is written, so a false result leaves the table as it was.
bool CharacterUpdateApplier::Decode(const uint8_t* bytes, size_t size)
{
    m_plan.Clear();
    // The width of dx and dz is state of the table, not part of the message. Outside 1 to 32 bits
    // the offsets cannot be read, so the message is refused before its first bit.
    const int32_t width = m_table.coordinateWidth;
    if (width < 1 || width > 32)
        return false;
    BitReader bits(bytes, size);
    if (!DecodeKnown(bits))
        return false;
    // Works out how long the known list will be after Apply. A rebuilt list starts from the
    // entries that are not removed: ten read with two removals gives 8. Otherwise the present list
    // stays and arrivals are appended to it.
    size_t knownAfter = m_plan.rebuild ? 0 : m_table.m_knownCount;
    for (const CharacterUpdatePlan::Known& k : m_plan.known)
        knownAfter += k.move != CharacterUpdatePlan::Move::Remove ? 1 : 0;
    // An index needs 16 bits, so a shorter rest is padding. The list ends there or at index
    // 0xFFFF, whichever comes first.
    while (bits.BitsLeft() > 15) {
        const uint32_t index = bits.ReadBits(16);
        if (index == 0xFFFF)
            break;
        CharacterUpdatePlan::Arrival a;
        a.index = int32_t(index);
        a.dx = bits.ReadSigned(uint32_t(width));
        a.definitionId = int32_t(bits.ReadBits(15));
        a.dz = bits.ReadSigned(uint32_t(width));
        a.discard = bits.ReadBits(1) != 0;
        const bool update = bits.ReadBits(1) != 0;
        a.facing = int32_t(bits.ReadBits(3));
        a.level = int32_t(bits.ReadBits(2));
        if (bits.Overrun())
            return false;
        // The known list holds 1,024 characters; a message that would list more is refused.
        if (++knownAfter > EntityHashTable::kKnownCapacity)
            return false;
        // Stored only after the overrun check. The definition is noted because the character may
        // not exist yet when its update block is decoded, and the look lists in that block are
        // sized by it.
        m_plan.arrivals.push_back(a);
        NoteDefinition(a.index, a.definitionId);
        if (update)
            m_plan.updates.push_back(a.index);
    }
    if (bits.Overrun())
        return false;

    PacketBuffer body = PacketBuffer::View(bytes, size);
    // The blocks are byte-aligned and start at the byte position the bit reader reports after the
    // lists.
    body.SetPosition(bits.BytePosition());
    const FieldCodeTable& codes = FieldCodeTable::Get();
    // Coded fields cannot be read without a valid code table. The message is refused even when it
    // has no update blocks.
    if (!codes.Valid())
        return false;
    for (const int32_t index : m_plan.updates) {
        // Two bytes stand before each block and are not used.
        body.Skip(2);
        // Blocks from earlier messages are reused and the vector grows only when they run out. The
        // reference below is taken after the growth, since emplace_back can move the elements.
        if (m_plan.blockCount == m_plan.blocks.size())
            m_plan.blocks.emplace_back();
        CharacterBlockPlan& block = m_plan.blocks[m_plan.blockCount++];
        block.index = index;
        CodedFieldReader in(body, codes);
        if (!DecodeUpdateBlock(in, block) || body.HasError())
            return false;
    }
    if (body.HasError())
        return false;
    // Bytes left over do not refuse the message; they only keep Apply from refreshing the camera.
    m_plan.consumed = body.Position() == size;
    return true;
}

// Reads how many known characters stay, then one entry for each, in the order of the known list.
// The wire carries no indices here, so both sides must hold the list in the same order.
bool CharacterUpdateApplier::DecodeKnown(BitReader& bits)
{
    const size_t count = bits.ReadBits(8);
    if (bits.Overrun())
        return false;
    m_plan.count = count;
    // The count cuts the list from its end: with five known characters and a count of 3, the
    // entries at positions 3 and 4 are queued for removal.
    for (size_t i = count; i < m_table.m_knownCount; ++i)
        m_plan.removals.push_back(m_table.m_known[i]);
    // A count larger than the list has no entries to match. `rebuild` stays false, so Apply keeps
    // the known list as it is, and decoding goes on with the arrivals.
    if (count > m_table.m_knownCount)
        return true;
    m_plan.rebuild = true;
    for (size_t i = 0; i < count; ++i) {
        CharacterUpdatePlan::Known k;
        k.index = m_table.m_known[i];
        // A 0 bit means no change. Otherwise two bits choose: 0 update only, 1 walk, 2 run or
        // slow, 3 remove. Each requested update is queued in reading order, which is the order its
        // block must be read in later.
        if (bits.ReadBits(1) != 0) {
            const uint32_t t = bits.ReadBits(2);
            if (t == 0) {
                k.move = CharacterUpdatePlan::Move::Update;
                m_plan.updates.push_back(k.index);
            } else if (t == 1) {
                k.move = CharacterUpdatePlan::Move::Step;
                k.speed = int8_t(MoveType::Walk);
                k.directions[0] = int8_t(bits.ReadBits(3));
                if (bits.ReadBits(1) != 0)
                    m_plan.updates.push_back(k.index);
            } else if (t == 2) {
                k.move = CharacterUpdatePlan::Move::Step;
                // One bit tells a run, with two directions, from a slow step with one. The bit
                // asking for an update comes after the directions.
                if (bits.ReadBits(1) != 0) {
                    k.speed = int8_t(MoveType::Run);
                    k.directions[0] = int8_t(bits.ReadBits(3));
                    k.directions[1] = int8_t(bits.ReadBits(3));
                } else {
                    k.speed = int8_t(MoveType::Slow);
                    k.directions[0] = int8_t(bits.ReadBits(3));
                }
                if (bits.ReadBits(1) != 0)
                    m_plan.updates.push_back(k.index);
            } else {
                // The entry still goes into `known` with this move, so that Apply leaves it out of
                // the rebuilt list; the character itself goes through `removals`.
                k.move = CharacterUpdatePlan::Move::Remove;
                m_plan.removals.push_back(k.index);
            }
        }
        m_plan.known.push_back(k);
    }
    // One check at the end is enough, since the loop is bounded by the known list and nothing but
    // the plan has been written.
    return !bits.Overrun();
}

// Predicts the definition a character will have when its block is applied, since decoding does not
// touch the table. The colour and texture lists carry no length on the wire, so a wrong count here
// would shift every read that follows.
DefinitionCounts CharacterUpdateApplier::CurrentCounts(int32_t index) const
{
    // Searched from the back so that the latest note wins: an arrival with definition 100 whose
    // block then changes it to 200 is sized by 200. Characters without a note fall back to the
    // table.
    for (auto it = m_plan.definitions.rbegin(); it != m_plan.definitions.rend(); ++it) {
        if (it->first != index)
            continue;
        if (it->second == -1 || m_services.definitions == nullptr)
            return {};
        return CountsOf(m_services.definitions->FindCharacterDefinition(it->second).Get());
    }
    const NonPlayerCharacter* c = AsNonPlayer(m_table.Find(index));
    return c != nullptr ? CountsOf(c->BaseDefinition().Get()) : DefinitionCounts {};
}

// Reads the parts in a fixed wire order that does not follow the bit values; moving one would
// misplace all reads after it. Fields of an absent part may keep values from an earlier message,
// which is why ApplyBlock tests the flag before using any of them.
bool CharacterUpdateApplier::DecodeUpdateBlock(CodedFieldReader& in, CharacterBlockPlan& b)
{
    PacketBuffer& body = in.Body();
    uint32_t flags = body.ReadU8();
    // Bits 0x40, 0x400 and 0x10000 each announce one more flag byte. Bytes 0x42 0x01 give 0x142:
    // the extension bit, kEffect0 and kForcedMove. With 0x400 clear, reading stops there.
    if (flags & 0x40)
        flags |= uint32_t(body.ReadU8()) << 8;
    if (flags & 0x400)
        flags |= uint32_t(body.ReadU8()) << 16;
    if (flags & 0x10000)
        flags |= uint32_t(body.ReadU8()) << 24;
    b.flags = flags;
    if (flags & kValue) {
        in.StartRun(kValue);
        b.value = in.ReadU8();
    }
    if (flags & kForcedMove) {
        in.StartRun(kForcedMove);
        for (int8_t& v : b.forced)
            v = in.ReadS8();
        for (uint16_t& v : b.forcedTimes)
            v = in.ReadU16();
    }
    if (flags & kOverheadText)
        body.ReadCp1252String(b.overheadText);
    if (flags & kFacePoint) {
        in.StartRun(kFacePoint);
        b.faceA = in.ReadU16();
        b.faceB = in.ReadU16();
    }
    if ((flags & kMarks) && !DecodeMarks(in, b))
        return false;
    if ((flags & kReplaceVariables) && !DecodeVariables(in, kReplaceVariables, b.replaceVariables))
        return false;
    if (flags & kDefinition) {
        b.definitionId = body.ReadSmartLarge();
        // Noted at once, because the looks further on in this same block are sized by the new
        // definition.
        NoteDefinition(b.index, b.definitionId);
    }
    if (flags & kParameters) {
        const uint8_t count = body.ReadU8();
        b.parameters.clear();
        const size_t start = FieldCodeTable::Get().RunStart(kParameters);
        for (uint8_t i = 0; i < count && !body.HasError(); ++i) {
            // Every parameter uses the same three field codes, so the cursor goes back to the
            // start of the run for each entry.
            in.SetCursor(start);
            CharacterBlockPlan::Parameter p;
            p.slot = in.ReadU8();
            p.value = int32_t(in.ReadU32());
            p.value2 = int32_t(in.ReadU24());
            // Six slots: a slot beyond them would write outside the character's arrays.
            if (p.slot >= NonPlayerCharacterServerState::kParameterSlots)
                return false;
            b.parameters.push_back(p);
        }
    }
    b.primary.present = (flags & kPrimaryLook) != 0;
    if (b.primary.present)
        DecodePrimaryLook(in, b.primary, CurrentCounts(b.index));
    for (CharacterBlockPlan::Effect& e : b.effects)
        e.present = false;
    // Reads one effect if its flag is set. The effects come in the order 1, 4, 2, 0, 3 with other
    // parts between them, so the slot is passed in. An id of 0xFFFF becomes -1; `v` and `e` stay
    // packed until ApplyEffect.
    auto readEffect = [&](uint32_t flag, int32_t slot) {
        if (!(flags & flag))
            return;
        in.StartRun(flag);
        CharacterBlockPlan::Effect& e = b.effects[size_t(slot)];
        e.present = true;
        const uint16_t id = in.ReadU16();
        e.effectId = id == 0xFFFF ? -1 : int32_t(id);
        e.v = in.ReadU32();
        e.e = in.ReadU8();
    };
    readEffect(kEffect1, 1);
    if ((flags & kMergeVariables) && !DecodeVariables(in, kMergeVariables, b.mergeVariables))
        return false;
    readEffect(kEffect4, 4);
    readEffect(kEffect2, 2);
    readEffect(kEffect0, 0);
    if (flags & kFlagByte) {
        in.StartRun(kFlagByte);
        b.flagByte = in.ReadU8();
    }
    // Read only to step over its four bytes, so that the parts behind it line up.
    if (flags & kUnused3) {
        in.StartRun(kUnused3);
        (void)in.ReadU8();
        (void)in.ReadU8();
        (void)in.ReadU16();
    }
    if (flags & kSetOverride) {
        in.StartRun(kSetOverride);
        const uint16_t v = in.ReadU16();
        b.setOverride = v == 0xFFFF ? -1 : int32_t(v);
    }
    if (flags & kName)
        body.ReadCp1252String(b.name);
    if (flags & kAnimation) {
        in.StartRun(kAnimation);
        b.animation = in.ReadU24();
    }
    readEffect(kEffect3, 3);
    if (flags & kSequences) {
        // The ids are plain smart values; only the byte after them is coded, so the run starts
        // there.
        for (int32_t& id : b.sequences)
            id = body.ReadSmartLarge();
        in.StartRun(kSequences);
        b.sequenceByte = in.ReadU8();
    }
    if (flags & kSecondOverride) {
        in.StartRun(kSecondOverride);
        // Kept as read; ApplyBlock turns 0xFFFF into -1.
        b.secondOverride = in.ReadU16();
    }
    if (flags & kTint) {
        in.StartRun(kTint);
        for (int8_t& v : b.tintHsl)
            v = in.ReadS8();
        b.tintAlpha = in.ReadU8();
        b.tintStart = in.ReadU16();
        b.tintEnd = in.ReadU16();
    }
    if (flags & kIcons) {
        in.StartRun(kIcons);
        b.iconFlags = in.ReadU8();
        for (size_t i = 0; i < 8; ++i) {
            if (b.iconFlags & (1u << i)) {
                b.iconSprites[i] = body.ReadSmartLarge();
                // Frames are sent one higher, so that 0 on the wire means -1 and 5 means 4.
                b.iconFrames[i] = int16_t(uint16_t(body.ReadSmart() - 1));
            } else {
                // Slots not sent are set to -1 explicitly. The block may hold icons from an
                // earlier message, and ApplyIcons copies whole arrays.
                b.iconSprites[i] = -1;
                b.iconFrames[i] = -1;
            }
        }
    }
    b.secondary.present = (flags & kSecondaryLook) != 0;
    if (b.secondary.present)
        DecodeSecondaryLook(in, b.secondary, CurrentCounts(b.index));
    // Seven bytes with no use here, read to reach the next block.
    if (flags & kUnused4) {
        in.StartRun(kUnused4);
        (void)in.ReadU8();
        (void)in.ReadU16();
        (void)in.ReadU16();
        (void)in.ReadU16();
    }
    return !body.HasError();
}

bool CharacterUpdateApplier::DecodeMarks(CodedFieldReader& in, CharacterBlockPlan& b)
{
    in.StartRun(kMarks);
    return DecodeMarksAndBars(in, b.marks, b.bars);
}

bool CharacterUpdateApplier::DecodeVariables(CodedFieldReader& in, uint32_t flag, std::vector<CharacterVariable>& out)
{
    return DecodeVariableBlock(in, flag, false, out);
}

// Bit 0 of the flags means the look is taken away: nothing else follows, and ApplyLook drops the
// stored one. The other bits each announce a list.
void CharacterUpdateApplier::DecodePrimaryLook(CodedFieldReader& in, CharacterBlockPlan::Customisation& look,
                                               DefinitionCounts counts)
{
    PacketBuffer& body = in.Body();
    ServerModelCustomisation& r = look.record;
    ClearInPlace(r);
    r.partColours.clear();
    r.partTextures.clear();
    in.StartRun(kPrimaryLook);
    look.flags = in.ReadU8();
    if (look.flags & 1)
        return;
    // Each list has its own code at a fixed distance from here: the model count at k, colours at k
    // + 1, textures at k + 2. Setting the cursor before each coded read keeps a long or absent
    // list from shifting the codes of the others.
    const size_t k = in.Cursor();
    if (look.flags & 2) {
        in.SetCursor(k);
        const uint8_t count = in.ReadU8();
        for (uint8_t i = 0; i < count && !body.HasError(); ++i)
            r.modelIds.push_back(body.ReadSmartLarge());
    }
    if (look.flags & 4) {
        // One value for each recolour source of the definition: three sources mean three 16-bit
        // values, with no count in front.
        for (size_t i = 0; i < counts.colours && !body.HasError(); ++i) {
            in.SetCursor(k + 1);
            r.colours.push_back(in.ReadU16());
        }
    }
    if (look.flags & 8) {
        for (size_t i = 0; i < counts.textures && !body.HasError(); ++i) {
            in.SetCursor(k + 2);
            r.textures.push_back(in.ReadU16());
        }
    }
}

void CharacterUpdateApplier::DecodeSecondaryLook(CodedFieldReader& in, CharacterBlockPlan::Customisation& look,
                                                 DefinitionCounts counts)
{
    PacketBuffer& body = in.Body();
    ServerModelCustomisation& r = look.record;
    ClearInPlace(r);
    in.StartRun(kSecondaryLook);
    const uint8_t g = in.ReadU8();
    look.flags = g;
    // The parts' colour and texture lists in use; the inner lists behind them are kept for the
    // next message and dropped only at the end.
    size_t colourLists = 0;
    size_t textureLists = 0;
    // Gives the next inner list, emptied but with its old capacity. The reference holds only until
    // the next call on the same outer list, which may grow and move it.
    auto nextList = [](std::vector<std::vector<int32_t>>& lists, size_t& used) -> std::vector<int32_t>& {
        if (used == lists.size())
            lists.emplace_back();
        std::vector<int32_t>& list = lists[used++];
        list.clear();
        return list;
    };
    // This path leaves before the closing resize, so the part lists are emptied here.
    if (g & 1) {
        r.partColours.clear();
        r.partTextures.clear();
        return;
    }
    const size_t k = in.Cursor();
    // Sets the cursor on every read, so that any number of values can share one field code.
    auto coded16 = [&](size_t at) {
        in.SetCursor(at);
        return in.ReadS16();
    };
    if (g & 2) {
        in.SetCursor(k);
        const uint8_t count = in.ReadU8();
        for (uint8_t i = 0; i < count && !body.HasError(); ++i) {
            const int32_t id = body.ReadSmartLarge();
            r.modelIds.push_back(id);
            // A model id of -1 has no values on the wire, but zeros are still stored, so that
            // entry i of each part list belongs to model i.
            if (g & 0x10) {
                float value = 0.0f;
                std::array<float, 3> first {};
                std::array<float, 3> second {};
                if (id != -1) {
                    value = body.ReadF32();
                    for (float& f : first)
                        f = float(coded16(k + 1));
                    for (float& f : second)
                        f = float(coded16(k + 2));
                    // The middle component is stored with the opposite sign to the one on the
                    // wire.
                    second[1] = -second[1];
                }
                r.partValues.push_back(value);
                r.partFirst.push_back(first);
                r.partSecond.push_back(second);
            }
            if (g & 0x20) {
                // The list is taken even for an id of -1, so that an empty one holds the model's
                // place.
                std::vector<int32_t>& colours = nextList(r.partColours, colourLists);
                if (id != -1) {
                    in.SetCursor(k + 3);
                    const uint8_t n = in.ReadU8();
                    for (uint8_t j = 0; j < n && !body.HasError(); ++j)
                        colours.push_back(coded16(k + 4));
                }
            }
            if (g & 0x40) {
                std::vector<int32_t>& textures = nextList(r.partTextures, textureLists);
                if (id != -1) {
                    in.SetCursor(k + 5);
                    const uint8_t n = in.ReadU8();
                    for (uint8_t j = 0; j < n && !body.HasError(); ++j)
                        textures.push_back(coded16(k + 6));
                }
            }
        }
    }
    if (g & 4) {
        // The cast undoes the sign extension of coded16: 0x9000 is read as -28672 and stored as
        // 36864.
        for (size_t i = 0; i < counts.colours && !body.HasError(); ++i)
            r.colours.push_back(uint16_t(coded16(k + 7)));
    }
    if (g & 8) {
        for (size_t i = 0; i < counts.textures && !body.HasError(); ++i)
            r.textures.push_back(uint16_t(coded16(k + 8)));
    }
    if (g & 0x80) {
        for (uint8_t& byte : r.extra) {
            in.SetCursor(k + 9);
            byte = in.ReadU8();
        }
        r.hasExtra = 1;
    }
    // Drops inner lists left over from a message with more parts, so that the list lengths match
    // the parts just read.
    r.partColours.resize(colourLists);
    r.partTextures.resize(textureLists);
}

// Detaches the scene node and disposes of the character while the table still holds it. `ref`
// refers to the table's own slot, so it is not used after the table's Remove.
void CharacterUpdateApplier::Remove(int32_t index)
{
    const CharacterRef& ref = m_table.Find(index);
    if (!ref)
        return;
    if (SceneNode* node = ref->Node())
        node->Detach();
    if (NonPlayerCharacter* npc = AsNonPlayer(ref))
        npc->Dispose();
    (void)m_table.Remove(index);
}

// Direction 0 is +z and the numbers go round by eighths through +x (2), -z (4) and -x (6). The
// queue's end is asked for again at each step, so a run's second step starts where the first ends:
// directions 0 and 2 from (256, 256) lead to (256, 768) and then (768, 768).
void CharacterUpdateApplier::QueueSteps(Character& c, const CharacterUpdatePlan::Known& k)
{
    static constexpr int32_t kStepX[8] = {0, 512, 512, 512, 0, -512, -512, -512};
    static constexpr int32_t kStepZ[8] = {512, 512, 0, -512, -512, -512, 0, 512};
    for (const int8_t d : k.directions) {
        // A negative direction means no step, as in a move with only one.
        if (d < 0)
            continue;
        MovePoint destination;
        c.GetQueuedEndPosition(destination);
        destination.x += float(kStepX[d & 7]);
        destination.z += float(kStepZ[d & 7]);
        c.QueueStep(destination, MoveType(k.speed), false);
    }
}

// Brings a character into the known list, creating it only if the table has none under that index.
// An existing one is reused with a new definition id and keeps its rotation, since only a new
// character takes the facing sent.
void CharacterUpdateApplier::Arrive(const CharacterUpdatePlan::Arrival& a, const Character* player,
                                    const SceneRef& scene, int32_t tick)
{
    CharacterRef ref = m_table.Find(a.index);
    const bool created = !ref;
    if (created) {
        SharedPtr<NonPlayerCharacter> npc = NonPlayerCharacter::Create(a.index, nullptr, scene);
        npc->definitions = m_services.definitions;
        npc->variables = m_services.variables;
        if (m_services.prepareCharacter)
            m_services.prepareCharacter(*npc);
        ref = npc;
        m_table.Insert(a.index, ref);
    }
    // Not checked here: Decode has already refused any message that would take the list past its
    // capacity.
    m_table.m_known[m_table.m_knownCount++] = a.index;
    NonPlayerCharacter* npc = AsNonPlayer(ref);
    if (npc != nullptr)
        npc->server.seenInUpdate = m_table.m_updateCounter;
    if (m_services.fadeOutVoices)
        m_services.fadeOutVoices(*ref, kVoiceKindMovement);
    if (npc != nullptr)
        npc->SetDefinitionId(a.definitionId);
    if (created)
        ref->SetRotationY(YawOfFacing(a.facing));
    if (player == nullptr)
        return;
    MovePoint reference;
    player->GetQueuedEndPosition(reference);
    // Half the player's size leads from its centre back to its corner tile. At size 1, x = 1792 is
    // 3.5 tiles and gives tile 3; at size 2, x = 2048 is 4 tiles and also gives 3.
    const int32_t half = player->Size() / 2;
    const int32_t tileX = int32_t(reference.x / float(kTileUnits) - float(half));
    const int32_t tileZ = int32_t(reference.z / float(kTileUnits) - float(half));
    const int32_t offset = created ? 256 : ref->Size() * 256;
    MovePoint target;
    target.level = a.level;
    // The sum is done in 64 bits because dx can be up to 32 bits wide. With tileX 3, dx 2 and an
    // offset of 256 the result is 5 * 512 + 256 = 2816.
    target.x = float((int64_t(tileX) + a.dx) * kTileUnits + offset);
    target.y = 0.0f;
    target.z = float((int64_t(tileZ) + a.dz) * kTileUnits + offset);
    ref->JumpTo(tick, target, a.discard);
}

void CharacterUpdateApplier::ApplyEffect(NonPlayerCharacter& c, int32_t slot, const CharacterBlockPlan::Effect& e,
                                         int32_t tick)
{
    (void)tick;
    if (m_services.effects == nullptr)
        return;
    // Unpacks the two packed fields. v = 0x00640005 gives height 100 * 4 = 400 and restart value
    // 5; e = 0x83 gives angle 3 and createdFlag2 1. The height is signed, so it can be below zero.
    EffectPlacement placement;
    // x, height, z and the angle in eighths of a turn; the value is the level.
    placement.position = {0, (int32_t(e.v) >> 16) * 4, 0, int32_t(e.e & 7)};
    placement.value = c.Level();
    EffectRequest request;
    request.createdFlag1 = 1;
    request.effectId = e.effectId;
    request.restartValue = int32_t(e.v & 0xFFFF);
    request.createdFlag2 = uint8_t((e.e >> 7) & 1);
    request.ticketGroup = m_services.ticketGroup;
    (void)c.SetEffectSlot(slot, placement, request, *m_services.effects);
}

void CharacterUpdateApplier::ApplyLook(NonPlayerCharacter& c, const CharacterBlockPlan::Customisation& look,
                                       ServerModelCustomisation::Kind kind)
{
    std::unique_ptr<ServerModelCustomisation>& slot = kind == ServerModelCustomisation::Kind::Primary
                                                    ? c.server.primaryCustomisation
                                                    : c.server.secondaryCustomisation;
    // The look is taken away rather than replaced.
    if (look.flags & 1) {
        slot.reset();
        c.Dispose();
        return;
    }
    // The new record takes the place of the old one; its lists reuse the old one's storage.
    if (slot)
        *slot = look.record;
    else
        slot = std::make_unique<ServerModelCustomisation>(look.record);
    // Set after the copy, which has just overwritten both; ClearInPlace left the plan's serial at
    // 0. The record is copied, not moved, so that the plan keeps its lists for the next message.
    slot->kind = kind;
    slot->serial = ServerModelCustomisation::NextSerial(kind);
    c.Dispose();
}

// Applies a full set of eight icons. A new record starts from the active definition, or takes the
// set as it is when there is none.
void CharacterUpdateApplier::ApplyIcons(NonPlayerCharacter& c, const CharacterBlockPlan& b)
{
    if (!c.iconOverride) {
        c.iconOverride = c.TakeIconRecord();
        if (c.ActiveDefinition()) {
            c.iconOverride->InitFromDefinition(*c.ActiveDefinition());
        } else {
            c.iconOverride->spriteIds = b.iconSprites;
            c.iconOverride->frameIndices = b.iconFrames;
            c.OnIconRecordChanged();
            return;
        }
    }
    OverheadIconRecord& r = *c.iconOverride;
    // True when HandleSetCharacterPartOverride set a single icon before there was a definition. If
    // slot 2 holds sprite 70 and the set brings icons for 0 and 2, slot 0 is filled and slot 2
    // keeps 70. The flag is then cleared, so the next set replaces everything.
    if (r.fillHoles) {
        for (size_t i = 0; i < OverheadIconRecord::kEntries; ++i) {
            if (r.spriteIds[i] == -1) {
                r.spriteIds[i] = b.iconSprites[i];
                r.frameIndices[i] = b.iconFrames[i];
            }
        }
        r.fillHoles = false;
    } else {
        r.spriteIds = b.iconSprites;
        r.frameIndices = b.iconFrames;
    }
    c.OnIconRecordChanged();
}

// Follows the order of the wire. The definition must come before the icons, because ApplyIcons
// reads the active definition.
void CharacterUpdateApplier::ApplyBlock(NonPlayerCharacter& c, const CharacterBlockPlan& b, int32_t tick)
{
    const uint32_t flags = b.flags;
    if (flags & kValue)
        c.server.value = b.value;
    if (flags & kForcedMove) {
        // The low 14 bits are an angle; values above half a turn become negative. 12288 becomes
        // -4096, a quarter turn the other way.
        int32_t direction = b.forcedTimes[2] & 0x3FFF;
        if (direction > 8192)
            direction -= 16384;
        c.SetForcedMove(b.forced[0], b.forced[1], b.forced[2], b.forced[3], b.forced[4],
                        float(direction) * kForcedAngleUnit, b.forced[5], b.forcedTimes[0], b.forcedTimes[1], tick);
    }
    if (flags & kOverheadText) {
        c.overheadText = b.overheadText;
        const uint64_t now = m_services.nowMilliseconds ? m_services.nowMilliseconds() : 0;
        // The expiry is in milliseconds, counted from the clock hook, or from 0 if there is none.
        c.overheadExpiry = int64_t(now) + 1000 * int64_t(m_services.overheadTextSeconds);
    }
    if (flags & kFacePoint) {
        // The point is sent in half tiles, plus one: 7 and 8 both give tile 3, and 0 gives -1.
        c.faceTileX = float((int32_t(b.faceA) - 1) >> 1);
        c.faceTileLevel = 0.0f;
        c.faceTileZ = float((int32_t(b.faceB) - 1) >> 1);
    }
    if ((flags & kMarks) && m_services.marks != nullptr) {
        for (const CharacterBlockPlan::Mark& m : b.marks)
            m_services.marks->AddMark(c, m.type, m.value, m.value2, m.value3, tick, m.delay);
        for (const CharacterBlockPlan::Bar& bar : b.bars) {
            // Kind 32767 marks a removal and carries no times or bytes. For other kinds the start
            // is relative: tick 1000 and start 30 give 1030.
            if (bar.kind == 32767)
                m_services.marks->RemoveBar(c, bar.id);
            else
                m_services.marks->SetBar(c, bar.id, tick + bar.start, bar.byte1, bar.byte2, bar.kind);
        }
    }
    if (flags & kReplaceVariables)
        c.server.ReplaceVariables(b.replaceVariables);
    if (flags & kDefinition) {
        if (m_services.fadeOutVoices)
            m_services.fadeOutVoices(c, kVoiceKindMovement);
        c.SetDefinitionId(b.definitionId);
    }
    if (flags & kParameters) {
        for (const CharacterBlockPlan::Parameter& p : b.parameters) {
            // The slot was checked against the six parameter slots when the block was decoded.
            c.server.parameters[p.slot] = p.value;
            c.server.secondParameters[p.slot] = p.value2;
        }
    }
    if (flags & kPrimaryLook)
        ApplyLook(c, b.primary, ServerModelCustomisation::Kind::Primary);
    if (flags & kEffect1)
        ApplyEffect(c, 1, b.effects[1], tick);
    if (flags & kMergeVariables) {
        // Stores the variables one by one beside those the character has, where the other variable
        // block replaces the set.
        for (const CharacterVariable& v : b.mergeVariables)
            c.server.StoreVariable(v);
    }
    if (flags & kEffect4)
        ApplyEffect(c, 4, b.effects[4], tick);
    if (flags & kEffect2)
        ApplyEffect(c, 2, b.effects[2], tick);
    if (flags & kEffect0)
        ApplyEffect(c, 0, b.effects[0], tick);
    if (flags & kFlagByte) {
        c.server.flagByte = b.flagByte == 1 ? 1 : 0;
        c.secondView = c.server.flagByte;
    }
    if (flags & kSetOverride) {
        c.movementSet = {};
        c.server.setOverrideId = b.setOverride;
    }
    if (flags & kName)
        c.SetServerName(b.name);
    if (flags & kAnimation) {
        // The top byte is the mode and the low 16 bits the id: 0x010064 is mode 1 with animation
        // 100. Mode 255 stores -1 as the id, and modes other than 1, 2 and 255 leave the present
        // animation alone.
        const int32_t mode = int32_t((b.animation >> 16) & 0xFF);
        if (mode == 1 || mode == 2 || mode == 255) {
            c.server.animationId = mode == 255 ? -1 : int32_t(b.animation & 0xFFFF);
            c.server.animationMode = mode;
            if (c.Animation() != nullptr)
                c.Animation()->RequestPrimary(c.server.animationId, uint8_t(mode), false);
        }
    }
    if (flags & kEffect3)
        ApplyEffect(c, 3, b.effects[3], tick);
    if (flags & kSequences)
        c.SetMovementAnimations(b.sequences, b.sequenceByte, true, m_services.ticketGroup);
    if (flags & kSecondOverride)
        c.server.secondOverride = b.secondOverride == 0xFFFF ? -1 : int32_t(b.secondOverride);
    if (flags & kTint) {
        // Packs the three components into a table index: 2, 3 and 50 give 2048 + 384 + 50 = 2482.
        // The mask keeps it within 0 to 65535 even when a negative component sets the high bits.
        const int32_t hsl = (int32_t(b.tintHsl[0]) << 10 | int32_t(b.tintHsl[1]) << 7 | int32_t(b.tintHsl[2])) & 0xFFFF;
        const uint32_t* table = HslToRgbTable();
        // The table is built on first use; if that gives none, the tint is black.
        if (table == nullptr)
            table = BuildHslToRgbTable();
        const uint32_t rgb = table != nullptr ? table[hsl] : 0;
        CharacterTint& tint = c.server.tint;
        tint.red = float((rgb >> 16) & 0xFF) / 255.0f;
        tint.green = float((rgb >> 8) & 0xFF) / 255.0f;
        tint.blue = float(rgb & 0xFF) / 255.0f;
        // The factor is 1/128, so 128 gives 1.0 and larger bytes go above it, while the colours
        // are divided by 255.
        tint.alpha = float(b.tintAlpha) * 0.0078125f;
        tint.startTick = tick + b.tintStart;
        tint.endTick = tick + b.tintEnd;
    }
    if (flags & kIcons)
        ApplyIcons(c, b);
    if (flags & kSecondaryLook)
        ApplyLook(c, b.secondary, ServerModelCustomisation::Kind::Secondary);
}

void CharacterUpdateApplier::Apply(const Character* player, const SceneRef& scene, int32_t tick)
{
    EntityHashTable& t = m_table;
    // Raised before anything is stamped: a character counts as seen in this message only if its
    // stamp equals the new value.
    ++t.m_updateCounter;
    if (m_plan.rebuild) {
        // The list can be overwritten in place because the plan holds its own copy of the indices.
        t.m_knownCount = 0;
        for (const CharacterUpdatePlan::Known& k : m_plan.known) {
            if (k.move == CharacterUpdatePlan::Move::Remove)
                continue;
            t.m_known[t.m_knownCount++] = k.index;
            const CharacterRef& ref = t.Find(k.index);
            if (NonPlayerCharacter* npc = AsNonPlayer(ref))
                npc->server.seenInUpdate = t.m_updateCounter;
            if (ref && k.move == CharacterUpdatePlan::Move::Step)
                QueueSteps(*ref, k);
        }
    }
    std::vector<int32_t>& removals = m_plan.removals;
    // With a reset pending, removals come before arrivals and ignore the stamps, so an index that
    // is both removed and arriving gets a new character. Otherwise they wait for the last pass.
    if (t.resetPending) {
        for (const int32_t index : removals)
            Remove(index);
        removals.clear();
        t.resetPending = false;
    }
    for (const CharacterUpdatePlan::Arrival& a : m_plan.arrivals)
        Arrive(a, player, scene, tick);
    // Runs to `blockCount`, not to the size of the vector, which may hold blocks of earlier
    // messages.
    for (size_t i = 0; i < m_plan.blockCount; ++i) {
        const CharacterBlockPlan& b = m_plan.blocks[i];
        if (NonPlayerCharacter* npc = AsNonPlayer(t.Find(b.index)))
            ApplyBlock(*npc, b, tick);
    }
    bool removedAny = false;
    for (const int32_t index : removals) {
        const NonPlayerCharacter* npc = AsNonPlayer(t.Find(index));
        // Only characters that neither stayed in the list nor arrived in this message still have
        // an old stamp.
        if (npc != nullptr && npc->server.seenInUpdate != t.m_updateCounter) {
            Remove(index);
            removedAny = true;
        }
    }
    // The camera is refreshed only if the whole body was used, the last pass removed a character,
    // and every listed index still has an entry in the table.
    if (m_plan.consumed && removedAny && m_services.refreshCamera) {
        bool allPresent = true;
        for (size_t i = 0; i < t.m_knownCount && allPresent; ++i)
            allPresent = bool(t.Find(t.m_known[i]));
        if (allPresent)
            m_services.refreshCamera();
    }
}

HandlerStatus EntityHashTable::HandleUpdateMessage(CharacterUpdateServices& services, const LocalPlayerInfo* local,
                                                  const SharedPtr<Scene>& scene, int32_t tick, PacketBuffer& body,
                                                  int size)
{
    if (size < 0 || size_t(size) > body.Remaining())
        return HandlerStatus::Error;
    // One plan for the process: its lists keep their capacity from one message to the next.
    static CharacterUpdatePlan plan;
    CharacterUpdateApplier applier(services, *this, plan);
    const uint8_t* bytes = body.Data() + body.Position();
    if (!applier.Decode(bytes, size_t(size)))
        return HandlerStatus::Error;
    // The body is skipped only on success. Decode reads through its own view, so a message that
    // waits here can be decoded again from the same position, and Clear resets the plan first.
    const SharedPtr<Character>& player = LocalPlayerEntity(local, services.players);
    // New characters are placed relative to the local player: without one the message waits.
    if (!plan.arrivals.empty() && !player)
        return HandlerStatus::NotReady;
    applier.Apply(player.Get(), scene, tick);
    body.Skip(size_t(size));
    return HandlerStatus::Handled;
}

// Reads marks, then bars, from the run the caller has started. Four codes are used in turn from
// the start: mark count, mark byte, bar count, bar bytes. The cursor is set for each entry, as
// some entries use no coded byte.
bool DecodeMarksAndBars(CodedFieldReader& in, std::vector<CharacterBlockPlan::Mark>& marks,
                       std::vector<CharacterBlockPlan::Bar>& bars)
{
    PacketBuffer& body = in.Body();
    const size_t start = in.Cursor();
    const uint8_t count = in.ReadU8();
    marks.clear();
    for (uint8_t i = 0; i < count && !body.HasError(); ++i) {
        in.SetCursor(start + 1);
        CharacterBlockPlan::Mark m;
        const int32_t t = body.ReadSmart();
        // The first value is either the type or a marker. 32767 brings a type and three values,
        // 32766 a single byte with type -1. Otherwise 5, 20, 0 means type 5, value 20, delay 0.
        if (t == 32767) {
            m.type = body.ReadSmart();
            m.value = body.ReadSmart();
            m.value2 = body.ReadSmart();
            m.value3 = body.ReadSmart();
        } else if (t == 32766) {
            m.value = in.ReadU8();
            m.type = -1;
        } else {
            m.type = t;
            m.value = body.ReadSmart();
        }
        m.delay = body.ReadSmart();
        marks.push_back(m);
    }
    in.SetCursor(start + 2);
    const uint8_t barCount = in.ReadU8();
    bars.clear();
    for (uint8_t i = 0; i < barCount && !body.HasError(); ++i) {
        in.SetCursor(start + 3);
        CharacterBlockPlan::Bar bar;
        bar.id = body.ReadSmart();
        bar.kind = body.ReadSmart();
        if (bar.kind != 32767) {
            bar.start = body.ReadSmart();
            bar.byte1 = in.ReadU8();
            // Kind 0 sends one byte only, which then stands for both.
            bar.byte2 = bar.kind != 0 ? in.ReadU8() : bar.byte1;
        }
        bars.push_back(bar);
    }
    return !body.HasError();
}

// Reads a counted list of typed variables. `playerRuns` chooses which set of field codes the type
// byte uses; the key and the value are not coded. The leading 16-bit value is read and dropped.
bool DecodeVariableBlock(CodedFieldReader& in, uint32_t flag, bool playerRuns, std::vector<CharacterVariable>& out)
{
    PacketBuffer& body = in.Body();
    (void)body.ReadU16();
    const uint8_t count = body.ReadU8();
    // The entries already in the list are written over, so that their text buffers serve the
    // next message; the list is cut to what this one holds at the end (a refused block leaves it
    // as far as it was read).
    size_t used = 0;
    for (uint8_t i = 0; i < count && !body.HasError(); ++i) {
        if (playerRuns)
            in.StartPlayerRun(flag);
        else
            in.StartRun(flag);
        if (used == out.size())
            out.emplace_back();
        CharacterVariable& v = out[used++];
        // Every value field is reset, since a reused entry may hold a value of another type.
        v.integer = 0;
        v.text.Clear();
        v.level = 0;
        v.x = v.y = v.z = 0.0f;
        const uint8_t type = in.ReadU8();
        // Four kinds of value exist; any other type has no wire form to skip.
        if (type > 3)
            return false;
        v.type = CharacterVariable::Type(type);
        v.key = body.ReadU16();
        switch (v.type) {
        case CharacterVariable::Type::Int:
            v.integer = int32_t(body.ReadU32());
            break;
        case CharacterVariable::Type::Long:
            v.integer = int64_t(body.ReadU64());
            break;
        case CharacterVariable::Type::Text:
            body.ReadCp1252String(v.text);
            break;
        case CharacterVariable::Type::Coordinate:
            v.level = body.ReadU8();
            // Coordinates are sent as signed 32-bit whole numbers and converted, not as float
            // bits.
            v.x = float(int32_t(body.ReadU32()));
            v.y = float(int32_t(body.ReadU32()));
            v.z = float(int32_t(body.ReadU32()));
            break;
        }
    }
    out.resize(used);
    return !body.HasError();
}

} // namespace hvn
