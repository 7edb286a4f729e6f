/*
 * Applies server messages about skills to the stat table in the context's vars and notes the
 * changes in the change log. Each handler reads all its fields and checks for a read error before
 * storing, so a body cut short changes nothing.
 */
#include "handlers/SkillMessages.h"

#include "core/PacketBuffer.h"
#include "ui/ChangeLog.h"
#include "vars/VarStore.h"

namespace hvn {

HandlerStatus HandleSkillUpdate(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The byte holds the skill number negated modulo 256: 251 gives skill 5, and 0 stays 0.
    const uint32_t skill = uint8_t(-body.ReadU8());
    // The level is sent with 128 added modulo 256, so 227 gives 99; the cast wraps bytes below 128
    // back into 0-255.
    const int32_t currentLevel = uint8_t(body.ReadU8() - 128);
    // The bytes arrive as bits 16-23, 24-31, 0-7, 8-15.
    const uint32_t b2 = body.ReadU8();
    const uint32_t b3 = body.ReadU8();
    const uint32_t b0 = body.ReadU8();
    const uint32_t b1 = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // Bytes arriving as 12 00 56 34 (hex) give 0x00123456.
    const uint32_t experience = b3 << 24 | b2 << 16 | b1 << 8 | b0;
    if (context.vars == nullptr)
        return HandlerStatus::Handled;
    StatTable& stats = context.vars->stats;
    // Must come before the indexing below, since the byte can name a skill up to 255.
    if (skill >= stats.Count())
        return HandlerStatus::Error;
    StatTableEntry& entry = stats[skill];
    StatTable::SetExperience(entry, experience);
    entry.currentLevel = currentLevel;
    if (context.changeLog != nullptr)
        context.changeLog->LogId(ChangeLog::kSkillRing, int32_t(skill));
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetSkillTableWord(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t value = body.ReadS16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.vars != nullptr)
        context.vars->stats.shortValue = value;
    // Stamped even without vars, unlike the skill ring above, which is reached only after an entry
    // has changed.
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kStatusValueSerial);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetSkillTableByte(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t value = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.vars != nullptr)
        context.vars->stats.byteValue = value;
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kStatusValueSerial);
    return HandlerStatus::Handled;
}

} // namespace hvn
