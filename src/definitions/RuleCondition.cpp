/*
 * Decodes, evaluates and re-encodes the conditions of start-up rules. A leading kind byte picks
 * the concrete condition and Read fills its fields; Test then evaluates them, and Write emits the
 * same payload without the kind byte, which a caller has to take from Kind(). The two kinds that
 * carry flag indexes share one reader, one writer and one check against the context's flag table.
 */
#include "definitions/RuleCondition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

#include <algorithm>

namespace hvn {

namespace {

// byte n, then n flag indexes; false (the buffer's error flag set) when they run past it.
bool ReadFlags(PacketBuffer& in, Vector<uint32_t>& flags)
{
    const uint32_t n = in.ReadU8();
    // Checked before the list is cleared, so a count that cannot fit leaves the caller's list as
    // it was.
    if (in.HasError() || !record::CountFits(in, n, 1))
        return false;
    flags.Clear();
    flags.Reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        flags.PushBack(in.ReadU8());
    return !in.HasError();
}

void WriteFlags(PacketBuffer& out, const Vector<uint32_t>& flags)
{
    out.WriteU8(uint32_t(flags.Size()));
    for (uint32_t flag : flags)
        out.WriteU8(flag);
}

} // namespace

std::unique_ptr<RuleCondition> RuleCondition::Read(PacketBuffer& in)
{
    const uint8_t kind = in.ReadU8();
    if (in.HasError())
        return nullptr;
    switch (kind) {
    case 0: {
        auto condition = std::make_unique<ModeCondition>();
        // Signed, because byte 0xFF must read as -1, the mode that matches a missing subject.
        condition->mode = in.ReadS8();
        condition->minimumLevel = in.ReadU8();
        if (!ReadFlags(in, condition->flags))
            return nullptr;
        return condition;
    }
    case 1: {
        auto condition = std::make_unique<PairCondition>();
        condition->firstKey = in.ReadU8();
        condition->secondKey = in.ReadU8();
        if (in.HasError())
            return nullptr;
        return condition;
    }
    case 2:
        return ReadFlagList(in);
    default:
        return nullptr;
    }
}

std::unique_ptr<RuleCondition> RuleCondition::ReadFlagList(PacketBuffer& in)
{
    auto condition = std::make_unique<FlagListCondition>();
    if (!ReadFlags(in, condition->flags))
        return nullptr;
    return condition;
}

bool RuleCondition::AllFlagsSet(std::span<const uint32_t> flags, const RuleContext& context)
{
    // An index past the table counts as unset, and an empty list passes.
    for (uint32_t flag : flags)
        if (flag >= context.flags.size() || context.flags[flag] == 0)
            return false;
    return true;
}

bool ModeCondition::Test(const RuleSubject* subject, std::span<const RuleEntry>, int32_t,
                         const RuleContext& context) const
{
    // Without a subject neither the level nor the flags are looked at.
    if (subject == nullptr)
        return mode == -1;
    // Only the subject's mode is remapped, not the condition's: under remap a subject of mode 0
    // matches a condition of mode 2, and a condition of mode 0 or 3 matches no subject.
    int32_t m = subject->mode;
    if (context.remap) {
        if (m == 0)
            m = 2;
        else if (m == 3)
            m = 5;
    }
    if (m != mode || subject->level < minimumLevel)
        return false;
    return AllFlagsSet(std::span<const uint32_t>(flags.Data(), flags.Size()), context);
}

void ModeCondition::Write(PacketBuffer& out) const
{
    // The mask turns -1 back into 0xFF, the byte it was read from.
    out.WriteU8(uint32_t(mode) & 0xFF);
    out.WriteU8(uint32_t(minimumLevel));
    WriteFlags(out, flags);
}

bool PairCondition::Test(const RuleSubject*, std::span<const RuleEntry> entries, int32_t count,
                         const RuleContext&) const
{
    // The count never reaches past the entries the caller handed over.
    const size_t n = count <= 0 ? 0 : std::min(size_t(count), entries.size());
    // Both keys must match within the same entry.
    for (size_t i = 0; i < n; ++i)
        if (entries[i].first == firstKey && entries[i].fourth == secondKey)
            return true;
    return false;
}

void PairCondition::Write(PacketBuffer& out) const
{
    out.WriteU8(uint32_t(firstKey));
    out.WriteU8(uint32_t(secondKey));
}

bool FlagListCondition::Test(const RuleSubject*, std::span<const RuleEntry>, int32_t,
                             const RuleContext& context) const
{
    return AllFlagsSet(std::span<const uint32_t>(flags.Data(), flags.Size()), context);
}

void FlagListCondition::Write(PacketBuffer& out) const
{
    WriteFlags(out, flags);
}

} // namespace hvn
