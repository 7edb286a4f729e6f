/*
 * Decodes goal records and works out how far a player has got with a goal. Decode gathers
 * requirements in two sets, start requirements by slot and part requirements by part, and
 * PostDecode then fills in the required counts that the record left out, so it has to run before
 * Evaluate. Evaluate tests the parts first, then the day and the start requirements, and answers a
 * status or a progress value. Goals can require other goals: these are fetched from the manager
 * and evaluated recursively, with one GoalMemo passed down to hold known results and stop cycles.
 */
#include "definitions/GoalDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/TypedDefinitionManager.h"

#include <algorithm>
#include <climits>

namespace hvn {

namespace {

// The two encodings of a list entry's threshold: one byte, or a large smart value.
enum class ParamShape : uint8_t { Byte, Wide };

// The smallest encoding of each entry layout, so that a count can be checked against the bytes
// left before anything is allocated for it.
constexpr uint64_t kListEntryMinBytes = 4;  // key, byte param, marker, count
// An optional text takes at least its marker byte, so the smallest bit entry is 1 + 2 + 1 + 1 + 1
// = 6 bytes.
constexpr uint64_t kBitEntryMinBytes = 6;   // key, u16 id, param, marker, extra
constexpr uint64_t kIdEntryMinBytes = 3;    // key, u16 id

// Reads a requirement on the sum of several values: the ids to add up and, in param, the threshold
// that SumValue's result is compared with.
void ReadListEntry(PacketBuffer& in, ParamShape shape, GoalRequirement& entry)
{
    entry.key = in.ReadU8();
    entry.param = shape == ParamShape::Byte ? int32_t(in.ReadU8()) : in.ReadSmartLargeNoNull();
    record::ReadOptionalText(in, entry.text);
    uint16_t count = in.ReadSmart();
    // The ids take two bytes each. When the count cannot be right the entry is left without ids,
    // and nothing is allocated for it.
    if (!record::CountFits(in, count, 2))
        return;
    entry.ids.Resize(count);
    for (int32_t& id : entry.ids)
        id = in.ReadU16();
    entry.extra = -1;
}

// Reads a requirement on one bit. The single id names the value, extra is the position of the bit
// in it, and param is what the bit is compared with; BitValue relies on this use of the fields.
void ReadBitEntry(PacketBuffer& in, GoalRequirement& entry)
{
    entry.key = in.ReadU8();
    entry.ids.Resize(1);
    entry.ids[0] = in.ReadU16();
    entry.param = in.ReadU8();
    record::ReadOptionalText(in, entry.text);
    entry.extra = in.ReadU8();
}

// Reads a requirement that names a single goal or requirement set. It has no threshold or text, so
// those fields keep their defaults.
void ReadIdEntry(PacketBuffer& in, GoalRequirement& entry)
{
    entry.key = in.ReadU8();
    entry.ids.Resize(1);
    entry.ids[0] = in.ReadU16();
}

enum class Layout : uint8_t { ListByte, ListWide, Bit, Id };

// A wide list entry needs one byte more than a byte one, because its threshold takes at least two
// bytes. These sizes must not exceed what ReadEntry can really consume at least, or valid records
// would be refused.
uint64_t MinBytes(Layout layout)
{
    switch (layout) {
    case Layout::ListByte: return kListEntryMinBytes;
    case Layout::ListWide: return kListEntryMinBytes + 1;
    case Layout::Bit: return kBitEntryMinBytes;
    case Layout::Id: return kIdEntryMinBytes;
    }
    return 1;
}

void ReadEntry(PacketBuffer& in, Layout layout, GoalRequirement& entry)
{
    switch (layout) {
    case Layout::ListByte: ReadListEntry(in, ParamShape::Byte, entry); break;
    case Layout::ListWide: ReadListEntry(in, ParamShape::Wide, entry); break;
    case Layout::Bit: ReadBitEntry(in, entry); break;
    case Layout::Id: ReadIdEntry(in, entry); break;
    }
}

// Each entry goes to the list of its slot; the group grows to reach the slot.
void AppendToSlots(PacketBuffer& in, Layout layout, GoalDefinition::SlotLists& lists, bool resetToCount)
{
    uint16_t count = in.ReadSmart();
    if (!record::CountFits(in, count, MinBytes(layout)))
        return;
    // Starts the group over with one empty list per entry, dropping what an earlier opcode put
    // there. Without the reset, entries are added to the lists already present.
    if (resetToCount) {
        lists.Clear();
        lists.Resize(count);
    }
    for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
        GoalRequirement entry;
        ReadEntry(in, layout, entry);
        // An entry that was only partly read is not added.
        if (in.HasError())
            return;
        size_t slot = size_t(entry.key);
        // Keys need not be in order or without gaps: key 3 arriving when there is one list makes
        // the group 4 lists long, and lists 1 and 2 stay empty. Keys are single bytes, so this
        // growth stops at 256 lists.
        if (slot >= lists.Size())
            lists.Resize(slot + 1);
        lists[slot].PushBack(std::move(entry));
    }
}

// Reads the requirements of one kind for the parts as a flat list, replacing an earlier one.
// Entries are not sorted by part here; their key names the part, and Evaluate picks them out by
// it.
void ReadArray(PacketBuffer& in, Layout layout, Vector<GoalRequirement>& entries)
{
    uint16_t count = in.ReadSmart();
    if (!record::CountFits(in, count, MinBytes(layout)))
        return;
    entries.Clear();
    entries.Resize(count);
    for (GoalRequirement& entry : entries)
        ReadEntry(in, layout, entry);
}

void ReadSmartList(PacketBuffer& in, Vector<int32_t>& values)
{
    uint16_t count = in.ReadSmart();
    if (!record::CountFits(in, count, 1))
        return;
    values.Clear();
    values.Resize(count);
    for (int32_t& v : values)
        v = in.ReadSmart();
}

} // namespace

// Handles one opcode and answers Ready in every case; a read that failed shows only in the
// buffer's own error state. An unknown opcode consumes no bytes.
ArchiveStatus GoalDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: record::ReadOptionalText(in, primaryText); break;
    case 2: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 2))
            break;
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            KeyedText entry;
            entry.key = in.ReadU8();
            record::ReadOptionalText(in, entry.text);
            // Keeps the texts sorted by key, which this binary search depends on. Keys arriving as
            // 5, 2, 5 end up as 2, 5, with the text that came first for 5.
            auto at = std::lower_bound(keyedTexts.begin(), keyedTexts.end(), entry.key,
                                       [](const KeyedText& a, int32_t key) { return a.key < key; });
            if (at != keyedTexts.end() && at->key == entry.key)
                continue;  // the first text of a key wins
            // The position is turned into an index before PushBack, since growing the list may
            // move its storage and leave the iterator dangling.
            size_t index = size_t(at - keyedTexts.begin());
            keyedTexts.PushBack(KeyedText {});
            // Shifts the later entries up by one, going from the end downwards so that none is
            // overwritten before it has been moved.
            for (size_t j = keyedTexts.Size() - 1; j > index; --j)
                keyedTexts[j] = std::move(keyedTexts[j - 1]);
            keyedTexts[index] = std::move(entry);
        }
        break;
    }
    case 3: groupId = in.ReadU16(); break;
    case 4: referenceId = in.ReadSmartLarge(); break;
    case 5: points = in.ReadU8(); break;
    case 6: satisfiedUntilDay = in.ReadU16(); break;
    case 7: record::ReadOptionalText(in, secondaryText); break;
    case 8: AppendToSlots(in, Layout::ListByte, start[kStats], false); break;
    // The one start group that is reset to the entry count; the others are added to.
    case 9: AppendToSlots(in, Layout::ListWide, start[kVariables], true); break;
    case 10: AppendToSlots(in, Layout::ListWide, start[kBitFields], false); break;
    case 11: AppendToSlots(in, Layout::Id, start[kGoals], false); break;
    case 12: ReadArray(in, Layout::ListByte, parts[kStats]); break;
    case 13: ReadArray(in, Layout::ListWide, parts[kVariables]); break;
    case 14: ReadArray(in, Layout::ListWide, parts[kBitFields]); break;
    case 15: ReadArray(in, Layout::Id, parts[kGoals]); break;
    case 16: subgroupId = in.ReadU16(); break;
    case 17: disabled = true; break;
    case 18: extraByte = in.ReadU8(); break;
    case 19: switchA = false; break;
    case 20: AppendToSlots(in, Layout::Id, start[kRequirementSets], false); break;
    case 21: ReadArray(in, Layout::Id, parts[kRequirementSets]); break;
    case 22: AppendToSlots(in, Layout::Bit, start[kVariableBits], false); break;
    case 23: ReadArray(in, Layout::Bit, parts[kVariableBits]); break;
    case 24: AppendToSlots(in, Layout::Bit, start[kBitFieldBits], false); break;
    case 25: ReadArray(in, Layout::Bit, parts[kBitFieldBits]); break;
    case 26: secondaryId = in.ReadU16(); break;
    case 27: switchB = true; break;
    case 28: ReadSmartList(in, slotRequiredCounts); break;
    case 29: requiredSlots = in.ReadU8(); break;
    case 30: ReadSmartList(in, partRequiredCounts); break;
    case 31: requiredParts = in.ReadU8(); break;
    case 32:
        for (int32_t& b : byteTriple)
            b = in.ReadU8();
        break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

// Counts the entries of every kind and slot together, which PostDecode uses as the required number
// when the record gives no slot counts.
int32_t GoalDefinition::CountStartRequirements() const
{
    size_t total = 0;
    for (const SlotLists& group : start)
        for (const Vector<GoalRequirement>& list : group)
            total += list.Size();
    return int32_t(total);
}

size_t GoalDefinition::TotalPartEntries() const
{
    size_t total = 0;
    for (const Vector<GoalRequirement>& entries : parts)
        total += entries.Size();
    return total;
}

// Replaces counts that the record did not give by ones meaning that everything is required. The
// steps build on each other: the lists of counts are completed first, because requiredSlots and
// requiredParts default to their lengths.
void GoalDefinition::PostDecode()
{
    // A goal without start requirements gets no slot at all, so requiredSlots below becomes 0 and
    // Evaluate skips the start check.
    if (slotRequiredCounts.IsEmpty()) {
        int32_t total = CountStartRequirements();
        if (total > 0)
            slotRequiredCounts.PushBack(total);
    }
    if (requiredSlots == -1)
        requiredSlots = int32_t(slotRequiredCounts.Size());
    if (partRequiredCounts.IsEmpty())
        partRequiredCounts.PushBack(int32_t(TotalPartEntries()));
    const size_t n = partRequiredCounts.Size();
    if (requiredParts == -1)
        requiredParts = int32_t(n);
    // These counts are derived from the parts, so they are built anew instead of being added to
    // earlier ones.
    partEntryCounts.Clear();
    if (n == 1) {
        partEntryCounts.PushBack(int32_t(TotalPartEntries()));
        return;
    }
    partEntryCounts.Resize(n);
    for (const Vector<GoalRequirement>& entries : parts) {
        for (const GoalRequirement& entry : entries) {
            // An entry whose key names no part is not counted; Evaluate does not look at it
            // either, as no part matches its key.
            if (entry.key >= 0 && size_t(entry.key) < n)
                ++partEntryCounts[size_t(entry.key)];
        }
    }
    for (size_t k = 0; k < n; ++k) {
        // With several parts, a required count of 0 means all of the part's entries. Counts {0, 1}
        // with entries under keys 0, 0, 0, 1, 1 give 3 and 2 entries, so the required counts
        // become {3, 1}.
        if (partRequiredCounts[k] == 0)
            partRequiredCounts[k] = partEntryCounts[k];
    }
}

int64_t GoalDefinition::SumValue(Kind kind, const GoalRequirement& entry, GoalPlayerState& player)
{
    // Added up in 64 bits, so that several large 32-bit values cannot overflow. An entry without
    // ids sums to 0.
    int64_t sum = 0;
    for (int32_t id : entry.ids) {
        switch (kind) {
        case kStats: sum += player.StatLevel(id); break;
        case kVariables: sum += player.VariableValue(id); break;
        case kBitFields: sum += player.VariableBitValue(id); break;
        default: break;
        }
    }
    return sum;
}

int32_t GoalDefinition::BitValue(Kind kind, const GoalRequirement& entry, GoalPlayerState& player)
{
    if (entry.ids.IsEmpty())
        return 0;
    int32_t value = kind == kVariableBits ? player.VariableValue(entry.ids[0]) : player.VariableBitValue(entry.ids[0]);
    // A value of 10, binary 1010, gives 1 for bit 3 and 0 for bit 2. The mask keeps the shift
    // below 32, as a shift by the full width or more is undefined; position 35 therefore reads bit
    // 3.
    return int32_t((uint32_t(value) >> (uint32_t(entry.extra) & 31)) & 1);
}

int32_t GoalDefinition::PrerequisiteStatus(int32_t goalId, GoalPlayerState& player, int32_t day, GoalMemo& memo,
                                           bool store) const
{
    // A known result is used before the cycle test, and whether or not this call is to store its
    // own.
    if (const int32_t* known = memo.Find(goalId))
        return *known;
    // A goal that leads back to one under evaluation, or a chain deeper than the stack allows,
    // is not met; the record's author cannot have meant either.
    if (memo.IsInProgress(goalId) || memo.Depth() >= kMaxPrerequisiteDepth)
        return 0;
    // Goals can only be looked up when the manager really is one for goals; with another or none,
    // the prerequisite counts as not met.
    const auto* manager = dynamic_cast<const TypedDefinitionManager<GoalDefinition>*>(Manager());
    if (manager == nullptr)
        return 0;
    ArchiveStatus status = ArchiveStatus::NotFound;
    // A copy: evaluating the prerequisite may make the cache move or drop its entries.
    SharedRef<GoalDefinition> goal = *manager->Get(goalId, &status);
    // Missing or still loading: not met now, and not remembered so a later evaluation asks again.
    if (status != ArchiveStatus::Ready || !goal)
        return 0;
    int32_t result = goal->Evaluate(player, day, memo);
    // Evaluate asks for the result to be stored when it tests parts, while the start check does
    // not. The evaluation itself may still enter a blocked goal in the memo.
    if (store)
        memo.Set(goalId, result);
    return result;
}

// Answers one of the kGoal statuses or a progress value summed over the parts. The caller must
// keep this goal alive for the whole call, since evaluating prerequisites can make the cache drop
// entries. A memo is only good for one state of the player and one day, because results found in
// it are not worked out again.
int32_t GoalDefinition::Evaluate(GoalPlayerState& player, int32_t day, GoalMemo& memo) const
{
    if (disabled)
        return kGoalDisabled;
    // Held until the function returns, so that PrerequisiteStatus can tell that this goal is under
    // evaluation and how deep the chain has become.
    GoalEvaluationScope scope(memo, Id());

    const int32_t required = requiredParts;
    const size_t n = partRequiredCounts.Size();
    // A record that asks for no parts gives no progress and is never complete by its parts.
    const int64_t unit = required > 0 ? kGoalFullProgress / required : 0;
    Vector<uint8_t> combined;
    Vector<int64_t> progress;
    combined.Resize(n);
    progress.Resize(n);
    int32_t doneCount = 0;

    for (size_t k = 0; k < n; ++k) {
        const int32_t entryCount = k < partEntryCounts.Size() ? partEntryCounts[k] : 0;
        // A part without entries has nothing to divide its share among.
        const int64_t partUnit = entryCount > 0 ? unit / entryCount : 0;
        const int32_t partRequired = partRequiredCounts[k];
        int32_t met = 0;
        int32_t satisfiedPrerequisites = 0;
        bool done = false;
        for (size_t kindIndex = 0; kindIndex < kKinds; ++kindIndex) {
            const Kind kind = Kind(kindIndex);
            for (const GoalRequirement& entry : parts[kindIndex]) {
                // Entries of all parts stand in the same lists, so each part goes through them and
                // takes those that carry its own number.
                if (entry.key < 0 || size_t(entry.key) != k)
                    continue;
                bool isMet = false;
                switch (kind) {
                case kStats:
                case kVariables:
                case kBitFields: {
                    int64_t value = SumValue(kind, entry, player);
                    if (value < entry.param) {
                        // A threshold of 0 or less cannot scale progress.
                        if (entry.param > 0)
                            progress[k] += value * partUnit / entry.param;
                    } else {
                        isMet = true;
                    }
                    break;
                }
                case kVariableBits:
                case kBitFieldBits: isMet = BitValue(kind, entry, player) >= entry.param; break;
                case kRequirementSets:
                    isMet = !entry.ids.IsEmpty() && player.RequirementSetMet(entry.ids[0]);
                    break;
                case kGoals: {
                    int32_t status = entry.ids.IsEmpty() ? 0 : PrerequisiteStatus(entry.ids[0], player, day, memo, true);
                    // A completed prerequisite counts as met. A satisfied one is only tallied for
                    // the alternative test below and adds no progress, while one that is under way
                    // adds its own fraction of the entry's share.
                    if (status == kGoalCompleted)
                        isMet = true;
                    else if (status == kGoalSatisfied)
                        ++satisfiedPrerequisites;
                    else if (status >= 1)
                        progress[k] += int64_t(status) * partUnit / kGoalFullProgress;
                    break;
                }
                }
                if (!isMet)
                    continue;
                ++met;
                // The test is for equality, so a part is counted once, at the entry that reaches
                // the required number; entries met after that still add progress.
                if (met == partRequired && !done) {
                    done = true;
                    ++doneCount;
                    // Enough parts are complete, so the rest need no look, and neither the day nor
                    // the start requirements can change the answer.
                    if (doneCount == required)
                        return kGoalCompleted;
                }
                progress[k] += partUnit;
            }
        }
        // Satisfied prerequisites can make up what is missing: 2 met entries and 1 satisfied goal
        // fill a part that requires 3. Such a part counts towards kGoalSatisfied but not towards
        // kGoalCompleted.
        bool alternative = satisfiedPrerequisites != 0 && partRequired <= met + satisfiedPrerequisites;
        combined[k] = done || alternative ? 1 : 0;
    }

    int32_t combinedCount = 0;
    for (uint8_t c : combined)
        combinedCount += c;
    if (n >= 1 && required > 0 && combinedCount >= required)
        return kGoalSatisfied;
    // Before this day the goal counts as satisfied whatever its parts say. The test comes after
    // the loop, so a completed goal is still reported as completed.
    if (day < satisfiedUntilDay)
        return kGoalSatisfied;
    if (requiredSlots > 0 && !CheckStartRequirements(player, day, memo)) {
        // Stored under the goal's own id, so that other goals sharing this memo get the answer
        // without testing again, even when they asked for nothing to be stored. The progress
        // gathered so far is not reported.
        memo.Set(Id(), kGoalStartBlocked);
        return kGoalStartBlocked;
    }
    int64_t total = 0;
    // A negative required count is raised to 0 first, since it would turn into a huge number as
    // size_t.
    if (size_t(std::max(required, 0)) >= n) {
        for (int64_t p : progress)
            total += p;
    } else if (required > 0) {
        // When only some parts are required, the furthest ones count: progress of 10, 40 and 25
        // with 2 required gives 40 + 25 = 65.
        std::sort(progress.begin(), progress.end(), [](int64_t a, int64_t b) { return a > b; });
        for (size_t i = 0; i < size_t(required); ++i)
            total += progress[i];
    }
    return int32_t(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

// True as soon as requiredSlots slots have reached their own required counts. With slot counts {2,
// 1} and requiredSlots 1, either two met entries in slot 0 or one in slot 1 is enough.
bool GoalDefinition::CheckStartRequirements(GoalPlayerState& player, int32_t day, GoalMemo& memo) const
{
    const size_t slots = slotRequiredCounts.Size();
    // Slots are required here but the record defines none, so the goal stays blocked.
    if (slots == 0)
        return false;
    int32_t flagged = 0;
    for (size_t s = 0; s < slots; ++s) {
        const int32_t slotRequired = slotRequiredCounts[s];
        // One count for all kinds of the slot, so a stat and a goal together can fill a slot that
        // requires 2.
        int32_t met = 0;
        for (size_t kindIndex = 0; kindIndex < kKinds; ++kindIndex) {
            const Kind kind = Kind(kindIndex);
            // The groups grow separately and can differ in length; one without a list for this
            // slot adds nothing to it.
            if (start[kindIndex].Size() <= s)
                continue;
            for (const GoalRequirement& entry : start[kindIndex][s]) {
                bool isMet = false;
                switch (kind) {
                case kStats:
                case kVariables:
                case kBitFields: isMet = SumValue(kind, entry, player) >= entry.param; break;
                case kVariableBits:
                case kBitFieldBits: isMet = BitValue(kind, entry, player) != entry.param; break;
                case kRequirementSets:
                    isMet = !entry.ids.IsEmpty() && player.RequirementSetMet(entry.ids[0]);
                    break;
                case kGoals: {
                    int32_t status = entry.ids.IsEmpty() ? 0 : PrerequisiteStatus(entry.ids[0], player, day, memo, false);
                    // Unlike in the parts, satisfied is as good as completed here, and partial
                    // progress counts for nothing.
                    isMet = status == kGoalSatisfied || status == kGoalCompleted;
                    break;
                }
                }
                if (!isMet)
                    continue;
                ++met;
                // The count only rises, so it equals the required number once at most and a slot
                // cannot be flagged twice, even though later kinds are still tested.
                if (met == slotRequired) {
                    ++flagged;
                    if (flagged == requiredSlots)
                        return true;
                    break;  // the rest of this kind's list; later kinds of the slot still count
                }
            }
        }
    }
    return false;
}

int32_t GoalDefinition::EvaluateFresh(GoalPlayerState& player, int32_t day) const
{
    // The memo lasts for this call only: prerequisites shared within the evaluation are
    // remembered, but nothing carries over from an earlier state of the player.
    GoalMemo memo(GoalMemo::kFreshBuckets);
    return Evaluate(player, day, memo);
}

} // namespace hvn
