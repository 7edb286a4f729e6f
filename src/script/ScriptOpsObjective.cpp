/*
 * Answers script queries about objective records: plain fields and texts, list lengths,
 * requirement tests, progress values and lists of objective ids. Each query pops its integers from
 * the VM stack, fetches a GoalDefinition by id where it names one, and pushes its answer or raises
 * a script error. Field and count reads give a default when the record is absent, whereas tests
 * and reads of single requirements raise. Tests run through RequirementMet with a ScriptGoalPlayer
 * and a GoalMemo built for that one call, so no result outlives the operation. The list operations
 * share the environment's definition list cursor: one of them sets the list, and the restart and
 * next operations then walk it.
 */
#include "script/ScriptOps.h"

#include "core/String.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionTypeManager.h"
#include "definitions/GoalDefinition.h"
#include "script/ObjectiveLists.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptGoalPlayer.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptRunner.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <array>

namespace hvn {

using script_op::PopInts;
using script_op::PushIntResult;
using script_op::WrapToInt;

namespace {

// Used both for fetching one record and for finding the manager in the registry. The two uses have
// to name the same type, since ids taken from the manager's range are fetched through Objective.
constexpr uint32_t kObjectiveRecordType = 85;
using Kind = GoalDefinition::Kind;

// Gives null when no record can be fetched, so each caller chooses between a default answer and a
// script error before it reads a field.
const GoalDefinition* Objective(const ScriptVMState& state, int32_t id)
{
    return FetchDefinition<GoalDefinition>(state, kObjectiveRecordType, id);
}

const ScriptStatus* PushObjectiveText(ScriptVMState& state, const String& text)
{
    // The slot is reserved on the stack first and then filled in place. It needs both its base
    // type and its string value, because the slot is what the script reads next.
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(text);
    return ScriptStatuses::Ok();
}

// Nested objectives count as met in states -3 (reached) and -2 (done).
bool StateMeets(int32_t state) { return state == kGoalSatisfied || state == kGoalCompleted; }

// The state of objective id on the day: from the memo when known, else evaluated and remembered.
// An id without a loaded record has state 0 (not met) and is not remembered.
int32_t NestedState(const ScriptVMState& state, int32_t id, GoalPlayerState& player, int32_t day, GoalMemo& memo)
{
    // Looking here first means that an objective named by several requirements is evaluated once
    // for each memo. The memo is keyed by id alone, so whoever shares one must keep to a single
    // day.
    if (const int32_t* known = memo.Find(id))
        return *known;
    const GoalDefinition* goal = Objective(state, id);
    // Leaves before memo.Set, so this function stores only ids that have a record.
    if (goal == nullptr)
        return 0;
    // The same memo is handed down, so deeper objectives add to it and profit from what is already
    // known.
    const int32_t result = goal->Evaluate(player, day, memo);
    memo.Set(id, result);
    return result;
}

// One requirement of the given kind: sums against their threshold, bit tests against the expected
// bit, a task completed, a nested objective reached or done today.
bool RequirementMet(const ScriptVMState& state, Kind kind, const GoalRequirement& entry, GoalPlayerState& player,
                    int32_t day, GoalMemo& memo)
{
    switch (kind) {
    case GoalDefinition::kStats:
    case GoalDefinition::kVariables:
    // The threshold is inclusive: with a param of 10, a sum of 10 meets the requirement and 9 does
    // not.
    case GoalDefinition::kBitFields: return GoalDefinition::SumValue(kind, entry, player) >= entry.param;
    case GoalDefinition::kVariableBits:
    // This is equality, not a threshold, so an entry with param 0 is met while BitValue gives 0
    // and fails once it gives 1.
    case GoalDefinition::kBitFieldBits: return GoalDefinition::BitValue(kind, entry, player) == entry.param;
    // Only the first id counts. The emptiness test has to come before ids[0], and an entry without
    // ids is simply not met.
    case GoalDefinition::kRequirementSets: return !entry.ids.IsEmpty() && player.RequirementSetMet(entry.ids[0]);
    case GoalDefinition::kGoals:
        return !entry.ids.IsEmpty() && StateMeets(NestedState(state, entry.ids[0], player, day, memo));
    }
    // Reached only by a kind without a case above; such a requirement counts as not met.
    return false;
}

// The number of requirement sets: the longest of the seven entry lists.
size_t SetCount(const GoalDefinition& goal)
{
    // The lists may differ in length. With lengths 2, 0 and 3 and the rest empty there are three
    // sets, and the last one has entries in a single list. Code that indexes a list by set number
    // must therefore check that list's own size.
    size_t most = 0;
    for (const GoalDefinition::SlotLists& lists : goal.start)
        most = std::max(most, lists.Size());
    return most;
}

// Set s is met when its required count of requirements is, walking the kinds in order; a required
// count of 0 is never reached.
bool SetMet(const ScriptVMState& state, const GoalDefinition& goal, size_t s, GoalPlayerState& player, int32_t day,
            GoalMemo& memo)
{
    // The counts may be fewer than the sets; a set without one gets 0. Because met is raised
    // before it is compared, the first comparison would be 1 against 0, so such a set is not met.
    const int32_t required = s < goal.slotRequiredCounts.Size() ? goal.slotRequiredCounts[s] : 0;
    int32_t met = 0;
    for (size_t k = 0; k < GoalDefinition::kKinds; ++k) {
        // A kind whose list ends before set s has nothing to add to it, so it is passed over
        // without failing the set.
        if (goal.start[k].Size() <= s)
            continue;
        for (const GoalRequirement& entry : goal.start[k][s]) {
            // The count rises only when the requirement is met, and the walk stops as soon as it
            // equals required. With required 2 and four entries of which the first and third are
            // met, met goes to 1 and then 2, and the fourth is not evaluated.
            if (RequirementMet(state, Kind(k), entry, player, day, memo) && ++met == required)
                return true;
        }
    }
    return false;
}

// The requirement operations: which list they read (a progress list, or an entry list of one set)
// and what they answer of the requirement.
enum class Answer : uint8_t { Id, Text, Met };
// Ties an opcode to the list it reads and the answer it gives. The inSet flag also decides how
// many integers are popped, three with a set number and two without, so a wrong flag would upset
// the stack as well as the list choice.
struct RequirementRow {
    uint16_t opcode;
    Kind kind;
    bool inSet;
    Answer answer;
};

// clang-format off
constexpr RequirementRow kRequirementRows[] = {
    { 194, GoalDefinition::kRequirementSets, false, Answer::Id },   { 846, GoalDefinition::kRequirementSets, false, Answer::Met },
    { 690, GoalDefinition::kGoals, false, Answer::Id },             { 1368, GoalDefinition::kGoals, false, Answer::Met },
    { 1554, GoalDefinition::kBitFieldBits, false, Answer::Text },   { 667, GoalDefinition::kBitFieldBits, false, Answer::Met },
    { 1140, GoalDefinition::kVariableBits, false, Answer::Text },   { 926, GoalDefinition::kVariableBits, false, Answer::Met },
    { 436, GoalDefinition::kBitFields, false, Answer::Text },       { 691, GoalDefinition::kBitFields, false, Answer::Met },
    { 144, GoalDefinition::kVariables, false, Answer::Text },       { 441, GoalDefinition::kVariables, false, Answer::Met },
    { 580, GoalDefinition::kStats, false, Answer::Text },           { 1512, GoalDefinition::kStats, false, Answer::Met },
    { 993, GoalDefinition::kRequirementSets, true, Answer::Id },    { 1529, GoalDefinition::kRequirementSets, true, Answer::Met },
    { 1260, GoalDefinition::kGoals, true, Answer::Id },             { 626, GoalDefinition::kGoals, true, Answer::Met },
    { 1310, GoalDefinition::kBitFieldBits, true, Answer::Text },    { 344, GoalDefinition::kBitFieldBits, true, Answer::Met },
    { 1023, GoalDefinition::kVariableBits, true, Answer::Text },    { 942, GoalDefinition::kVariableBits, true, Answer::Met },
    { 475, GoalDefinition::kBitFields, true, Answer::Text },        { 1668, GoalDefinition::kBitFields, true, Answer::Met },
    { 1719, GoalDefinition::kVariables, true, Answer::Text },       { 421, GoalDefinition::kVariables, true, Answer::Met },
    { 278, GoalDefinition::kStats, true, Answer::Text },            { 705, GoalDefinition::kStats, true, Answer::Met },
};
// clang-format on

const RequirementRow* RowOf(const ScriptVMState& state)
{
    // One handler serves all the rows, so the opcode is read back from the script. This relies on
    // pc still standing at the instruction being run.
    const uint16_t opcode = state.script->opcodes[size_t(state.pc)];
    for (const RequirementRow& row : kRequirementRows)
        if (row.opcode == opcode)
            return &row;
    return nullptr;
}

// Pops the objective id and pushes read(objective), or missing without a record.
template <typename Read>
const ScriptStatus* ObjectiveInt(ScriptVMState& state, int32_t missing, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, id);
    // The reader is called only with a record, so it may use its argument freely. The cast lets
    // readers return a size, a flag or a plain integer.
    return PushIntResult(state, goal != nullptr ? int32_t(read(*goal)) : missing);
}

// The text counterpart of ObjectiveInt: pops the id and pushes what read returns, or an empty
// String when there is no record, which is not an error.
template <typename Read>
const ScriptStatus* ObjectiveText(ScriptVMState& state, Read read)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, id);
    return PushObjectiveText(state, goal != nullptr ? read(*goal) : String());
}

// The progress lists in the order of their count operations: stat sums, variable sums, bit sums,
// variable bit tests, bit-variable bit tests, nested objectives, tasks.
constexpr std::array<Kind, GoalDefinition::kKinds> kListOrder = {
    GoalDefinition::kStats,        GoalDefinition::kVariables, GoalDefinition::kBitFields,       GoalDefinition::kVariableBits,
    GoalDefinition::kBitFieldBits, GoalDefinition::kGoals,     GoalDefinition::kRequirementSets,
};

const ScriptStatus* ProgressCount(ScriptVMState& state, size_t list)
{
    // The number is a position in kListOrder, not a Kind, and is translated before parts is
    // indexed. List 3, for example, reads the variable bit tests. It is not range checked, so
    // callers must stay below kKinds.
    return ObjectiveInt(state, 0, [list](const GoalDefinition& g) { return g.parts[kListOrder[list]].Size(); });
}

// Number of requirements in set n of one entry list; 0 outside the list.
const ScriptStatus* EntryItemCount(ScriptVMState& state, size_t list)
{
    // v[0] is the objective id and v[1] the set number.
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, v[0]);
    if (goal == nullptr)
        return PushIntResult(state, 0);
    const GoalDefinition::SlotLists& lists = goal->start[kListOrder[list]];
    // The sign is tested before the cast to size_t. With three sets in the list, set 2 gives its
    // length, while 3 and -1 both give 0. ObjectiveRequirement, by contrast, raises for a bad set
    // number.
    return PushIntResult(state, v[1] >= 0 && size_t(v[1]) < lists.Size() ? int32_t(lists[size_t(v[1])].Size()) : 0);
}

// Whether a list-making operation makes its list the current one of the definition list cursor.
enum class MakeCurrent : uint8_t { No, Yes };

// Pops the list's keys, pushes the length of the list that make(lists, manager, keys) answers and,
// with MakeCurrent::Yes, makes it the cursor's list. Without a ready registry nothing is made: the
// length is 0 and the cursor's list becomes empty, so that no earlier list is walked as if it were
// this one.
template <size_t Keys, typename Make>
const ScriptStatus* ObjectiveList(ScriptVMState& state, MakeCurrent current, Make make)
{
    // A list without keys still gets an array of one zero, because a zero-length array would not
    // fit the ListKeys1 parameter that OpenToday shares with the one-key makers.
    std::array<int32_t, Keys == 0 ? 1 : Keys> keys {};
    if constexpr (Keys > 0) {
        int32_t popped[Keys];
        if (!PopInts(state, popped))
            return ScriptError::Raise();
        std::copy(std::begin(popped), std::end(popped), keys.begin());
    }
    ScriptEnvironment& environment = state.runner->Environment();
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    // The cast also gives null when the manager is absent or of another class, so those cases end
    // in the same empty list as a registry that is not ready.
    const auto* manager =
        registry != nullptr ? dynamic_cast<const ObjectiveManager*>(registry->Manager(kObjectiveRecordType)) : nullptr;
    // A view, not a copy. The makers must return a reference to a list that outlives this call;
    // one returned by value would leave the span dangling as soon as the assignment ends.
    std::span<const int32_t> ids;
    if (manager != nullptr)
        ids = make(environment, *manager, keys);
    // Done for an empty span too. The count operations skip it, so a script can ask for a length
    // without losing the list it is walking.
    if (current == MakeCurrent::Yes)
        environment.DefinitionList().Set(ids);
    return PushIntResult(state, int32_t(ids.size()));
}

using ListKeys1 = std::array<int32_t, 1>;
using ListKeys2 = std::array<int32_t, 2>;

// The key parameter is unused and is there only so that the function has the shape ObjectiveList
// calls.
const ObjectiveLists::Ids& OpenToday(ScriptEnvironment& environment, const ObjectiveManager& manager, const ListKeys1&)
{
    return environment.Objectives().OpenOn(manager, environment.DayNumber());
}

const ObjectiveLists::Ids& OfCategory(ScriptEnvironment& environment, const ObjectiveManager& manager,
                                      const ListKeys1& keys)
{
    return environment.Objectives().ByCategory(manager, keys[0]);
}

// Both keys are passed on in the order they were popped into the array, so swapping them in a
// script selects a different list.
const ObjectiveLists::Ids& OfSubcategory(ScriptEnvironment& environment, const ObjectiveManager& manager,
                                         const ListKeys2& keys)
{
    return environment.Objectives().BySubcategory(manager, keys[0], keys[1]);
}

const ObjectiveLists::Ids& NamingObjective(ScriptEnvironment& environment, const ObjectiveManager& manager,
                                           const ListKeys1& keys)
{
    return environment.Objectives().ByListedValue(manager, keys[0]);
}

} // namespace

namespace ScriptOp {

// Reads primaryText; the id and the case of no record are handled by ObjectiveText.
const ScriptStatus* ObjectiveName(KilnApp*, ScriptVMState& state)
{
    return ObjectiveText(state, [](const GoalDefinition& g) { return g.primaryText; });
}

const ScriptStatus* ObjectiveDescription(KilnApp*, ScriptVMState& state)
{
    return ObjectiveText(state, [](const GoalDefinition& g) { return g.secondaryText; });
}

// Pops the objective id and a key, and pushes the text stored under that key. A missing record and
// a missing key both give an empty string.
const ScriptStatus* ObjectiveKeyedText(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, v[0]);
    if (goal == nullptr)
        return PushObjectiveText(state, String());
    const auto& texts = goal->keyedTexts;
    // A binary search, so keyedTexts must be sorted by ascending key. It finds the first entry not
    // below the wanted key, hence the equality test afterwards: with keys 2, 5 and 9, asking for 5
    // hits, asking for 6 lands on 9 and gives the empty string, and asking for 10 reaches the end.
    auto it = std::lower_bound(texts.begin(), texts.end(), v[1],
                               [](const GoalDefinition::KeyedText& t, int32_t key) { return t.key < key; });
    return PushObjectiveText(state, it != texts.end() && it->key == v[1] ? it->text : String());
}

// Defines one whole operation for each use. The lambda captures nothing, so the expression can
// refer only to the record g, and missing is the answer when there is no record.
#define KILN_OBJECTIVE_FIELD(name, missing, expression)                                                    \
    const ScriptStatus* name(KilnApp*, ScriptVMState& state)                                                \
    {                                                                                                       \
        return ObjectiveInt(state, missing, [](const GoalDefinition& g) { return expression; });           \
    }
// Ids and the last day answer -1 without a record; points, flags and counts answer 0. An unknown
// objective therefore reads as not hidden, which scripts cannot tell from a visible one by that
// operation alone.
KILN_OBJECTIVE_FIELD(ObjectiveCategory, -1, g.groupId)
KILN_OBJECTIVE_FIELD(ObjectiveSubcategory, -1, g.subgroupId)
KILN_OBJECTIVE_FIELD(ObjectiveValueL, -1, g.referenceId)
KILN_OBJECTIVE_FIELD(ObjectiveValueM, 0, g.points)
KILN_OBJECTIVE_FIELD(ObjectiveLastDay, -1, g.satisfiedUntilDay)
KILN_OBJECTIVE_FIELD(ObjectiveHidden, 0, g.disabled ? 1 : 0)
KILN_OBJECTIVE_FIELD(ObjectiveValueN, 0, g.extraByte)
KILN_OBJECTIVE_FIELD(ObjectiveFlagO, 0, g.switchA ? 1 : 0)
KILN_OBJECTIVE_FIELD(ObjectiveValueP, -1, g.secondaryId)
KILN_OBJECTIVE_FIELD(ObjectiveFlagQ, 0, g.switchB ? 1 : 0)
KILN_OBJECTIVE_FIELD(ObjectiveEntryCountMax, 0, SetCount(g))
KILN_OBJECTIVE_FIELD(RequirementCount, 0, g.CountStartRequirements())
#undef KILN_OBJECTIVE_FIELD

const ScriptStatus* ObjectiveProgressCount0(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 0); }
// The digit in these names is the position in kListOrder itself, counted from 0: this one counts
// variable sums and the one ending in 6 counts tasks.
const ScriptStatus* ObjectiveProgressCount1(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 1); }
const ScriptStatus* ObjectiveProgressCount2(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 2); }
const ScriptStatus* ObjectiveProgressCount3(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 3); }
const ScriptStatus* ObjectiveProgressCount4(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 4); }
const ScriptStatus* ObjectiveProgressCount5(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 5); }
const ScriptStatus* ObjectiveProgressCount6(KilnApp*, ScriptVMState& state) { return ProgressCount(state, 6); }

const ScriptStatus* ObjectiveProgressCountTotal(KilnApp*, ScriptVMState& state)
{
    // Adds up the progress lists of every kind. The entry lists in start are separate and are not
    // included.
    return ObjectiveInt(state, 0, [](const GoalDefinition& g) {
        size_t total = 0;
        for (const auto& list : g.parts)
            total += list.Size();
        return total;
    });
}

// These names count from 1 while the argument counts from 0, so the name ending in 1 reads
// kListOrder[0] and the one ending in 7 reads kListOrder[6].
const ScriptStatus* ObjectiveEntryItemCount1(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 0); }
const ScriptStatus* ObjectiveEntryItemCount2(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 1); }
const ScriptStatus* ObjectiveEntryItemCount3(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 2); }
const ScriptStatus* ObjectiveEntryItemCount4(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 3); }
const ScriptStatus* ObjectiveEntryItemCount5(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 4); }
const ScriptStatus* ObjectiveEntryItemCount6(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 5); }
const ScriptStatus* ObjectiveEntryItemCount7(KilnApp*, ScriptVMState& state) { return EntryItemCount(state, 6); }

// The objective's progress entry (the ordinal-th entry with the progress key in the list of the
// progress kind) as its current sum and its target; -1 and -1 without one.
const ScriptStatus* ObjectiveProgress(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, id);
    const GoalRequirement* found = nullptr;
    // Only a starting value; kind is used after the search only if an entry was found, and by then
    // it has been set from the record.
    Kind kind = GoalDefinition::kStats;
    // The three bytes are the list position, the entry key and the ordinal. Only positions 0 to 2
    // are accepted because these are the summed kinds in kListOrder, the ones SumValue is used
    // for; the later ones are bit tests, objectives and tasks.
    if (goal != nullptr && goal->byteTriple[0] >= 0 && goal->byteTriple[0] <= 2) {
        kind = kListOrder[size_t(goal->byteTriple[0])];
        int32_t seen = 0;
        for (const GoalRequirement& entry : goal->parts[kind]) {
            // The ordinal counts from 0, and seen advances only on entries whose key matches. With
            // entry keys 7, 4, 7 and a wanted key 7 with ordinal 1, the first entry compares 0
            // with 1, the second is passed over and the third is found.
            if (entry.key == goal->byteTriple[1] && seen++ == goal->byteTriple[2]) {
                found = &entry;
                break;
            }
        }
    }
    // Two values are pushed here as well, so the script finds the same number of results on its
    // stack whether or not there is progress to show.
    if (found == nullptr)
        return state.PushInt(-1) && state.PushInt(-1) ? ScriptStatuses::Ok() : ScriptError::Raise();
    ScriptGoalPlayer player(state.runner->Environment());
    const int32_t current = WrapToInt(GoalDefinition::SumValue(kind, *found, player));
    // The current sum goes first, which leaves the target on top of the stack.
    return state.PushInt(current) && state.PushInt(found->param) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// Whether set s of objective d is met today; a hidden objective meets nothing, one without sets
// meets every request. A set outside the objective's sets is a script error.
const ScriptStatus* RequirementSetMet(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, v[0]);
    if (goal == nullptr)
        return ScriptError::Raise();
    // Tested before the number of sets, so a hidden objective without sets answers 0 and not 1.
    if (goal->disabled)
        return PushIntResult(state, 0);
    const size_t sets = SetCount(*goal);
    // Comes before the range check, so for an objective without sets the set number is not looked
    // at, and even -1 is accepted.
    if (sets == 0)
        return PushIntResult(state, 1);
    if (v[1] < 0 || size_t(v[1]) >= sets)
        return ScriptError::Raise();
    ScriptEnvironment& environment = state.runner->Environment();
    ScriptGoalPlayer player(environment);
    // Starts empty for each call, because the player's values may change between two script
    // operations and an older result could then be out of date.
    GoalMemo memo;
    return PushIntResult(state, SetMet(state, *goal, size_t(v[1]), player, environment.DayNumber(), memo) ? 1 : 0);
}

// The same gates as RequirementSetMet, in the same order, but without a set number: the sets are
// tried from 0 upwards and the first one met decides the answer.
const ScriptStatus* AnyRequirementSetMet(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, id);
    if (goal == nullptr)
        return ScriptError::Raise();
    if (goal->disabled)
        return PushIntResult(state, 0);
    const size_t sets = SetCount(*goal);
    if (sets == 0)
        return PushIntResult(state, 1);
    ScriptEnvironment& environment = state.runner->Environment();
    ScriptGoalPlayer player(environment);
    // Shared by all the sets, so a nested objective named in several of them is evaluated once.
    GoalMemo memo;
    // Read once, ahead of the loop, so that every result in the shared memo belongs to the same
    // day.
    const int32_t day = environment.DayNumber();
    for (size_t s = 0; s < sets; ++s)
        if (SetMet(state, *goal, s, player, day, memo))
            return PushIntResult(state, 1);
    return PushIntResult(state, 0);
}

const ScriptStatus* ObjectiveStateToday(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (!state.PopInt(id))
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, id);
    if (goal == nullptr)
        return ScriptError::Raise();
    ScriptEnvironment& environment = state.runner->Environment();
    ScriptGoalPlayer player(environment);
    // Pushes the state itself, not a 0 or 1, and uses no memo of its own. Unlike the set tests,
    // this operation does not look at disabled.
    return PushIntResult(state, goal->EvaluateFresh(player, environment.DayNumber()));
}

// Sets the cursor's list as well as pushing its length, so the script can go on with
// NextDefinitionListId. The Count variant below pushes the same length and leaves the cursor
// alone; the pairs that follow work the same way.
const ScriptStatus* OpenObjectivesToday(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<0>(state, MakeCurrent::Yes, OpenToday);
}

const ScriptStatus* OpenObjectivesTodayCount(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<0>(state, MakeCurrent::No, OpenToday);
}

const ScriptStatus* ObjectivesByCategory(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<1>(state, MakeCurrent::Yes, OfCategory);
}

const ScriptStatus* ObjectivesByCategoryCount(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<1>(state, MakeCurrent::No, OfCategory);
}

const ScriptStatus* ObjectivesBySubcategory(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<2>(state, MakeCurrent::Yes, OfSubcategory);
}

const ScriptStatus* ObjectivesBySubcategoryCount(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<2>(state, MakeCurrent::No, OfSubcategory);
}

const ScriptStatus* ObjectivesByListedValue(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<1>(state, MakeCurrent::Yes, NamingObjective);
}

const ScriptStatus* ObjectivesByListedValueCount(KilnApp*, ScriptVMState& state)
{
    return ObjectiveList<1>(state, MakeCurrent::No, NamingObjective);
}

// Acts on whichever list was last made current, and pushes what the cursor's Restart returns.
const ScriptStatus* RestartDefinitionList(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, state.runner->Environment().DefinitionList().Restart());
}

const ScriptStatus* NextDefinitionListId(KilnApp*, ScriptVMState& state)
{
    return PushIntResult(state, state.runner->Environment().DefinitionList().Next());
}

// Value M summed over the objectives done on day 0: every loaded objective with a value M is
// evaluated into one memo, which its nested objectives share, so each counts once.
const ScriptStatus* DoneObjectivesValueTotal(KilnApp*, ScriptVMState& state)
{
    const ConfigDefinitions* registry = ReadyDefinitions(state);
    const DefinitionTypeManager* manager = registry != nullptr ? registry->Manager(kObjectiveRecordType) : nullptr;
    // Raises when there is no manager, whereas ObjectiveList answers an empty list in that case.
    if (manager == nullptr)
        return ScriptError::Raise();
    ScriptGoalPlayer player(state.runner->Environment());
    GoalMemo memo(GoalMemo::kFreshBuckets);
    for (uint32_t id = 0; id < manager->EntryCount(); ++id) {
        const GoalDefinition* goal = Objective(state, int32_t(id));
        // Objectives worth nothing are not evaluated for their own sake. The Find test skips those
        // that already have a result in the memo, for instance from being nested in an earlier
        // one.
        if (goal != nullptr && goal->points != 0 && memo.Find(int32_t(id)) == nullptr)
            memo.Set(int32_t(id), goal->Evaluate(player, 0, memo));
    }
    // Summed in 64 bits, so adding many values cannot overflow before the total is wrapped to a
    // script integer.
    int64_t sum = 0;
    // Walks the memo and not the id range, so each id contributes at most once however many
    // objectives refer to it.
    memo.ForEach([&state, &sum](int32_t id, int32_t status) {
        // Only the done state counts here. An objective that is merely reached adds nothing,
        // although StateMeets accepts it as a nested requirement.
        if (status != kGoalCompleted)
            return;
        if (const GoalDefinition* goal = Objective(state, id))
            sum += goal->points;
    });
    return PushIntResult(state, WrapToInt(sum));
}

// The requirement reads of the progress lists (objective d, index i) and of the entry lists
// (objective d, set s, index i), one row per opcode; an index outside its list is a script error.
const ScriptStatus* ObjectiveRequirement(KilnApp*, ScriptVMState& state)
{
    const RequirementRow* row = RowOf(state);
    if (row == nullptr)
        return ScriptError::Raise();
    // The slots are objective, set and index. An operation without a set pops two integers and
    // moves the second into v[2], so popping 40 and 3 gives 40, 0, 3 and the code below finds the
    // index in the same place for both forms.
    int32_t v[3] = { 0, 0, 0 };
    const bool popped = row->inSet ? PopInts(state, v) : [&state, &v] {
        int32_t two[2];
        if (!PopInts(state, two))
            return false;
        v[0] = two[0];
        v[2] = two[1];
        return true;
    }();
    if (!popped)
        return ScriptError::Raise();
    const GoalDefinition* goal = Objective(state, v[0]);
    if (goal == nullptr)
        return ScriptError::Raise();
    // Starts at the progress list and is redirected to one set of the entry lists if the row asks
    // for it. Being a pointer, it avoids copying the requirements.
    const Vector<GoalRequirement>* list = &goal->parts[row->kind];
    if (row->inSet) {
        const GoalDefinition::SlotLists& sets = goal->start[row->kind];
        if (v[1] < 0 || size_t(v[1]) >= sets.Size())
            return ScriptError::Raise();
        list = &sets[size_t(v[1])];
    }
    if (v[2] < 0 || size_t(v[2]) >= list->Size())
        return ScriptError::Raise();
    const GoalRequirement& entry = (*list)[size_t(v[2])];
    switch (row->answer) {
    // An entry without ids answers -1; only the first id is given, the same one RequirementMet
    // tests.
    case Answer::Id: return PushIntResult(state, entry.ids.IsEmpty() ? -1 : entry.ids[0]);
    case Answer::Text: return PushObjectiveText(state, entry.text);
    // Leaves the switch so that the player and memo are built only for the answer that needs an
    // evaluation.
    case Answer::Met: break;
    }
    ScriptEnvironment& environment = state.runner->Environment();
    ScriptGoalPlayer player(environment);
    GoalMemo memo;
    return PushIntResult(state, RequirementMet(state, row->kind, entry, player, environment.DayNumber(), memo) ? 1 : 0);
}

} // namespace ScriptOp

} // namespace hvn
