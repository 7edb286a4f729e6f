#pragma once

#include "script/Forward.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// The operations of the core instruction set: stacks, constants, locals, branches, switch, call and
// return, int arrays, variables and 32-bit integer arithmetic. Every one follows the handler
// contract of ScriptHandler and answers Ok or the result of ScriptError::Raise; a value popped
// before a failure stays popped. Main thread only.
//
// Stack, local, array and table accesses are all bounds-checked, since scripts come from the
// network.
namespace ScriptOp {

// The shared branch: pc += operand when the target lies in -1 .. count - 2 (the next instruction
// run is target + 1); otherwise ScriptError with pc unchanged.
const ScriptStatus* JumpRelative(ScriptVMState& state);

#define KILN_SCRIPT_OP(name) const ScriptStatus* name(KilnApp* app, ScriptVMState& state)
// Branches.
KILN_SCRIPT_OP(BranchIfFalse);
KILN_SCRIPT_OP(Jump);
KILN_SCRIPT_OP(BranchIfNotEqual);
KILN_SCRIPT_OP(BranchIfEqual);
KILN_SCRIPT_OP(BranchIfLess);
KILN_SCRIPT_OP(BranchIfGreater);
KILN_SCRIPT_OP(BranchIfLessOrEqual);
KILN_SCRIPT_OP(BranchIfGreaterOrEqual);
KILN_SCRIPT_OP(BranchIfOne);
KILN_SCRIPT_OP(BranchIfLongEqual);
KILN_SCRIPT_OP(BranchIfLongNotEqual);
KILN_SCRIPT_OP(BranchIfLongGreaterOrEqual);
KILN_SCRIPT_OP(BranchIfLongLessOrEqual);
KILN_SCRIPT_OP(BranchIfLongGreater);
KILN_SCRIPT_OP(BranchIfLongLess);
// Int arrays.
KILN_SCRIPT_OP(CreateIntArray);
KILN_SCRIPT_OP(StoreArrayElementKeep);
KILN_SCRIPT_OP(StoreArrayElement);
KILN_SCRIPT_OP(LoadArrayElement);
KILN_SCRIPT_OP(LoadArrayElementKeepIndex);
KILN_SCRIPT_OP(PeekArrayElement);
// Variables.
KILN_SCRIPT_OP(PushVarBits);
KILN_SCRIPT_OP(PopVarBits);
KILN_SCRIPT_OP(PushVar);
KILN_SCRIPT_OP(PopVar);
// Constants, locals, drops.
KILN_SCRIPT_OP(PushStringConstant);
KILN_SCRIPT_OP(PushIntConstant);
KILN_SCRIPT_OP(PushLongConstant);
KILN_SCRIPT_OP(PushIntLocal);
KILN_SCRIPT_OP(PopIntLocal);
KILN_SCRIPT_OP(PushLongLocal);
KILN_SCRIPT_OP(PopLongLocal);
KILN_SCRIPT_OP(PushObjectLocal);
KILN_SCRIPT_OP(PopObjectLocal);
KILN_SCRIPT_OP(DropInt);
KILN_SCRIPT_OP(DropObject);
KILN_SCRIPT_OP(DropLong);
KILN_SCRIPT_OP(JoinStrings);
// Control.
KILN_SCRIPT_OP(Switch);
KILN_SCRIPT_OP(Return);
KILN_SCRIPT_OP(Gosub);
// Integer arithmetic.
KILN_SCRIPT_OP(Add);
KILN_SCRIPT_OP(Subtract);
KILN_SCRIPT_OP(Multiply);
KILN_SCRIPT_OP(Remainder);
KILN_SCRIPT_OP(Divide);
KILN_SCRIPT_OP(Max);
KILN_SCRIPT_OP(Min);
KILN_SCRIPT_OP(Abs);
KILN_SCRIPT_OP(AddPercent);
KILN_SCRIPT_OP(Scale);
KILN_SCRIPT_OP(Interpolate);
KILN_SCRIPT_OP(LayoutSums);
// Bits and bit fields.
KILN_SCRIPT_OP(BitOr);
KILN_SCRIPT_OP(BitAnd);
KILN_SCRIPT_OP(BitNot);
KILN_SCRIPT_OP(TestBit);
KILN_SCRIPT_OP(SetBit);
KILN_SCRIPT_OP(ClearBit);
KILN_SCRIPT_OP(ToggleBit);
KILN_SCRIPT_OP(CountBits);
KILN_SCRIPT_OP(GetBitRange);
KILN_SCRIPT_OP(ClearBitRange);
KILN_SCRIPT_OP(SetBitRange);
KILN_SCRIPT_OP(SetBitRangeValue);
KILN_SCRIPT_OP(CharacterPage);
KILN_SCRIPT_OP(CharacterPageIndex);
// Angles (16384 to the turn), roots, powers and random numbers.
KILN_SCRIPT_OP(Angle);
KILN_SCRIPT_OP(Cosine);
KILN_SCRIPT_OP(Sine);
KILN_SCRIPT_OP(SquareRoot);
KILN_SCRIPT_OP(Power);
KILN_SCRIPT_OP(Root);
KILN_SCRIPT_OP(RandomInclusive);
KILN_SCRIPT_OP(RandomBelow);
KILN_SCRIPT_OP(RandomNormal);
// The operations that only keep the stacks as the script expects: each drops its operands and
// pushes fixed ints, does nothing, answers NoHandler or fails. One handler serves them all; it
// looks its row up by the opcode of the current instruction.
KILN_SCRIPT_OP(FixedAnswer);
// Texts (positions and lengths in code points; every built text stops at kMaxScriptTextLength)
// and character classes.
KILN_SCRIPT_OP(Concat);
KILN_SCRIPT_OP(AppendInt);
KILN_SCRIPT_OP(AppendUnsigned);
KILN_SCRIPT_OP(AppendChar);
KILN_SCRIPT_OP(ColourTag);
KILN_SCRIPT_OP(IntToText);
KILN_SCRIPT_OP(TextLength);
KILN_SCRIPT_OP(Substring);
KILN_SCRIPT_OP(IndexOfChar);
KILN_SCRIPT_OP(IndexOfText);
KILN_SCRIPT_OP(CompareText);
KILN_SCRIPT_OP(EditDistance);
KILN_SCRIPT_OP(ToLowerText);
KILN_SCRIPT_OP(ToLowerChar);
KILN_SCRIPT_OP(ToUpperChar);
KILN_SCRIPT_OP(UrlEncode);
KILN_SCRIPT_OP(RemoveTags);
KILN_SCRIPT_OP(EscapeTags);
KILN_SCRIPT_OP(IsDigit);
KILN_SCRIPT_OP(IsLetter);
KILN_SCRIPT_OP(IsLetterOrDigit);
KILN_SCRIPT_OP(IsDisplayableChar);
KILN_SCRIPT_OP(IsLatinTextChar);
KILN_SCRIPT_OP(SelectObject);
// Dates and times: day 0 is 2002-02-27 of server time; clocks, language and account times come
// from the runner's ScriptEnvironment.
KILN_SCRIPT_OP(CurrentYear);
KILN_SCRIPT_OP(CurrentMinute);
KILN_SCRIPT_OP(CurrentDay);
KILN_SCRIPT_OP(DayToDate);
KILN_SCRIPT_OP(DateToDay);
KILN_SCRIPT_OP(MinuteToText);
KILN_SCRIPT_OP(DayToText);
KILN_SCRIPT_OP(AccountTimes);
// Data-table searches through the column index cache; the rows found go to the runner's result set.
KILN_SCRIPT_OP(TableSearch);
KILN_SCRIPT_OP(TableSearchQuiet);
KILN_SCRIPT_OP(TableNarrowSearch);
KILN_SCRIPT_OP(TableRowTuple);
// Definition counts read through the registry: a registry that is not ready or an id without a
// record gives 0.
KILN_SCRIPT_OP(KeyMapEntryCount);
KILN_SCRIPT_OP(AnimationTotalLength);
KILN_SCRIPT_OP(RowColumnEntryCount);
// Phrases and phrase menus from the registry's two-source record caches; a missing record gives an
// empty text, 0 for counts and -1 for entries.
KILN_SCRIPT_OP(PhraseText);
KILN_SCRIPT_OP(PhraseSlotCount);
KILN_SCRIPT_OP(PhraseResponseCount);
KILN_SCRIPT_OP(PhraseMenuTitle);
KILN_SCRIPT_OP(PhraseMenuSubmenuCount);
KILN_SCRIPT_OP(PhraseMenuPhraseCount);
KILN_SCRIPT_OP(PhraseMenuSubmenuId);
KILN_SCRIPT_OP(PhraseMenuSubmenuKey);
KILN_SCRIPT_OP(PhraseMenuPhraseId);
KILN_SCRIPT_OP(PhraseMenuPhraseKey);
KILN_SCRIPT_OP(PhraseMenuFindSubmenu);
KILN_SCRIPT_OP(PhraseMenuFindPhrase);
// Item fields (definition type 10); an item without a record answers -1 for ids and fields whose
// own "none" is -1, 0 for flags and values and an empty text.
KILN_SCRIPT_OP(ItemOwnId);
KILN_SCRIPT_OP(ItemName);
KILN_SCRIPT_OP(ItemDisplayName);
KILN_SCRIPT_OP(ItemOptionTextA);
KILN_SCRIPT_OP(ItemOptionTextB);
KILN_SCRIPT_OP(ItemMembersFlag);
KILN_SCRIPT_OP(ItemKindIsOne);
KILN_SCRIPT_OP(ItemKindIsTwo);
KILN_SCRIPT_OP(ItemValue);
KILN_SCRIPT_OP(ItemHasLinkedValue);
KILN_SCRIPT_OP(ItemEffectiveValue);
KILN_SCRIPT_OP(ItemFlagD);
KILN_SCRIPT_OP(ItemFlagE);
KILN_SCRIPT_OP(ItemExtraId);
KILN_SCRIPT_OP(ItemShortValueF);
KILN_SCRIPT_OP(ItemShortValueJ);
KILN_SCRIPT_OP(ItemByteG);
KILN_SCRIPT_OP(ItemByteH);
KILN_SCRIPT_OP(ItemByteI);
KILN_SCRIPT_OP(ItemLinkedIdA);
KILN_SCRIPT_OP(ItemUnlinkedIdA);
KILN_SCRIPT_OP(ItemLinkedIdB);
KILN_SCRIPT_OP(ItemUnlinkedIdB);
KILN_SCRIPT_OP(ItemListKEntry);
// One parameter of a definition, falling back to the parameter definition's default.
KILN_SCRIPT_OP(TaskParam);
KILN_SCRIPT_OP(ItemParam);
KILN_SCRIPT_OP(LocationParam);
KILN_SCRIPT_OP(Type9Param);
KILN_SCRIPT_OP(AnimationParam);
KILN_SCRIPT_OP(Type26Param);
// Map elements (type 36): a parameter whose definition must exist, three numbers (-1 without a
// record) and the label text.
KILN_SCRIPT_OP(Type36Param);
KILN_SCRIPT_OP(Type36Value19);
KILN_SCRIPT_OP(Type36Value6);
KILN_SCRIPT_OP(Type36Value1);
KILN_SCRIPT_OP(Type36Text);
// Entries of a task's requirement lists; a missing task, a registry not ready or an index outside
// the list is a script error.
KILN_SCRIPT_OP(TaskVariableRangeText);
KILN_SCRIPT_OP(TaskBitRangeText);
KILN_SCRIPT_OP(TaskStatRequirementStat);
KILN_SCRIPT_OP(TaskStatRequirementLevel);
KILN_SCRIPT_OP(TaskPrerequisiteId);
KILN_SCRIPT_OP(TaskVariableRangeMet);
KILN_SCRIPT_OP(TaskBitRangeMet);
KILN_SCRIPT_OP(TaskPrerequisiteCompleted);
// Task fields, list counts and the evaluations against the player's client variables and stats;
// a task without a record answers 0 or an empty text.
KILN_SCRIPT_OP(TaskName);
KILN_SCRIPT_OP(TaskSecondText);
KILN_SCRIPT_OP(TaskValueA);
KILN_SCRIPT_OP(TaskValueB);
KILN_SCRIPT_OP(TaskFlagC);
KILN_SCRIPT_OP(TaskPoints);
KILN_SCRIPT_OP(TaskRequiredPoints);
KILN_SCRIPT_OP(TaskPrerequisiteCount);
KILN_SCRIPT_OP(TaskStatRequirementCount);
KILN_SCRIPT_OP(TaskVariableRangeCount);
KILN_SCRIPT_OP(TaskBitRangeCount);
KILN_SCRIPT_OP(TaskStatRequirementMet);
KILN_SCRIPT_OP(TaskCompleted);
KILN_SCRIPT_OP(TaskStarted);
KILN_SCRIPT_OP(TaskRequirementsMet);
KILN_SCRIPT_OP(TaskPointsReached);
// Key maps: lookups by key and by value; a missing map, a map id of -1 or a type id other than
// the map's is a script error.
KILN_SCRIPT_OP(KeyMapLookup);
KILN_SCRIPT_OP(KeyMapLookupText);
KILN_SCRIPT_OP(KeyMapHasTextValue);
KILN_SCRIPT_OP(KeyMapHasValue);
KILN_SCRIPT_OP(KeyMapCountTextValue);
KILN_SCRIPT_OP(KeyMapCountValue);
KILN_SCRIPT_OP(KeyMapKeyOfTextValue);
KILN_SCRIPT_OP(KeyMapKeyOfValue);
// Objective fields and list counts (an objective without a record answers 0, -1 for numbers whose
// own "none" is -1, or an empty text) and its progress entry.
KILN_SCRIPT_OP(ObjectiveName);
KILN_SCRIPT_OP(ObjectiveDescription);
KILN_SCRIPT_OP(ObjectiveKeyedText);
KILN_SCRIPT_OP(ObjectiveCategory);
KILN_SCRIPT_OP(ObjectiveSubcategory);
KILN_SCRIPT_OP(ObjectiveValueL);
KILN_SCRIPT_OP(ObjectiveValueM);
KILN_SCRIPT_OP(ObjectiveLastDay);
KILN_SCRIPT_OP(ObjectiveHidden);
KILN_SCRIPT_OP(ObjectiveValueN);
KILN_SCRIPT_OP(ObjectiveFlagO);
KILN_SCRIPT_OP(ObjectiveValueP);
KILN_SCRIPT_OP(ObjectiveFlagQ);
KILN_SCRIPT_OP(ObjectiveProgressCount0);
KILN_SCRIPT_OP(ObjectiveProgressCount1);
KILN_SCRIPT_OP(ObjectiveProgressCount2);
KILN_SCRIPT_OP(ObjectiveProgressCount3);
KILN_SCRIPT_OP(ObjectiveProgressCount4);
KILN_SCRIPT_OP(ObjectiveProgressCount5);
KILN_SCRIPT_OP(ObjectiveProgressCount6);
KILN_SCRIPT_OP(ObjectiveProgressCountTotal);
KILN_SCRIPT_OP(ObjectiveEntryItemCount1);
KILN_SCRIPT_OP(ObjectiveEntryItemCount2);
KILN_SCRIPT_OP(ObjectiveEntryItemCount3);
KILN_SCRIPT_OP(ObjectiveEntryItemCount4);
KILN_SCRIPT_OP(ObjectiveEntryItemCount5);
KILN_SCRIPT_OP(ObjectiveEntryItemCount6);
KILN_SCRIPT_OP(ObjectiveEntryItemCount7);
KILN_SCRIPT_OP(ObjectiveEntryCountMax);
KILN_SCRIPT_OP(ObjectiveProgress);
// The objective id lists (open today, by category, by category and subcategory, naming a nested
// objective): each pushes its list's length, the first of each pair also makes the list the
// definition list cursor's. Without a ready registry the length is 0 and the cursor's list empty.
KILN_SCRIPT_OP(OpenObjectivesToday);
KILN_SCRIPT_OP(OpenObjectivesTodayCount);
KILN_SCRIPT_OP(ObjectivesByCategory);
KILN_SCRIPT_OP(ObjectivesByCategoryCount);
KILN_SCRIPT_OP(ObjectivesBySubcategory);
KILN_SCRIPT_OP(ObjectivesBySubcategoryCount);
KILN_SCRIPT_OP(ObjectivesByListedValue);
KILN_SCRIPT_OP(ObjectivesByListedValueCount);
// The walk through the definition list cursor's list: the first starts it again and pushes the
// list's length, the second pushes the next id (-1 once the list is walked).
KILN_SCRIPT_OP(RestartDefinitionList);
KILN_SCRIPT_OP(NextDefinitionListId);
// Objective requirements evaluated for the current day number; an objective without a record, a
// set or an index outside its list is a script error.
KILN_SCRIPT_OP(RequirementSetMet);
KILN_SCRIPT_OP(AnyRequirementSetMet);
KILN_SCRIPT_OP(ObjectiveStateToday);
KILN_SCRIPT_OP(RequirementCount);
KILN_SCRIPT_OP(DoneObjectivesValueTotal);
// The 28 reads of one requirement of a progress list or of one set's entry list: one handler that
// looks its row (list kind, answer) up by the current opcode.
KILN_SCRIPT_OP(ObjectiveRequirement);
// The client's own state: application mode and ids, platform, login reply values, input and the
// local player, read through the runner's ScriptClientState.
KILN_SCRIPT_OP(InGame);
KILN_SCRIPT_OP(ClientId);
KILN_SCRIPT_OP(ClientPlatformKind);
KILN_SCRIPT_OP(AffiliateNumber);
KILN_SCRIPT_OP(RequestStop);
KILN_SCRIPT_OP(ConnectionLostReason);
KILN_SCRIPT_OP(MemoryMiB);
KILN_SCRIPT_OP(OsIsLinux);
KILN_SCRIPT_OP(OsIsKind1);
KILN_SCRIPT_OP(OsIsKind2);
KILN_SCRIPT_OP(OsIsKind5);
KILN_SCRIPT_OP(OsIsKind6);
KILN_SCRIPT_OP(DisplayValueD);
KILN_SCRIPT_OP(GetMiniMenuCollectValue);
KILN_SCRIPT_OP(SetMiniMenuCollect);
KILN_SCRIPT_OP(HoveredOptionTexts);
KILN_SCRIPT_OP(FirstHoveredOptionTexts);
// World map: area selection and lookups, the view, elements, display flags and flashes.
KILN_SCRIPT_OP(SetWorldMapArea);
KILN_SCRIPT_OP(SetWorldMapAreaAt);
KILN_SCRIPT_OP(SetWorldMapAreaKeepCentre);
KILN_SCRIPT_OP(ReloadWorldMap);
KILN_SCRIPT_OP(WorldMapLoaded);
KILN_SCRIPT_OP(WorldMapAreaId);
KILN_SCRIPT_OP(WorldMapAreaZoom);
KILN_SCRIPT_OP(WorldMapAreaBounds);
KILN_SCRIPT_OP(WorldMapAreaSize);
KILN_SCRIPT_OP(WorldMapAreaDefaultPosition);
KILN_SCRIPT_OP(WorldMapAreaName);
KILN_SCRIPT_OP(WorldMapAreaContains);
KILN_SCRIPT_OP(WorldMapAreaAt);
KILN_SCRIPT_OP(WorldMapCentre);
KILN_SCRIPT_OP(WorldMapCentreWorld);
KILN_SCRIPT_OP(WorldMapVisibleSize);
KILN_SCRIPT_OP(WorldMapJumpTo);
KILN_SCRIPT_OP(WorldMapJumpToWorld);
KILN_SCRIPT_OP(WorldMapPanTo);
KILN_SCRIPT_OP(WorldMapPanToWorld);
KILN_SCRIPT_OP(WorldMapToWorld);
KILN_SCRIPT_OP(WorldToWorldMap);
KILN_SCRIPT_OP(SetWorldMapZoom);
KILN_SCRIPT_OP(WorldMapZoom);
KILN_SCRIPT_OP(WorldMapFirstElement);
KILN_SCRIPT_OP(WorldMapNextElement);
KILN_SCRIPT_OP(WorldMapNearestElement);
KILN_SCRIPT_OP(WorldMapElementDisabled);
KILN_SCRIPT_OP(SetWorldMapElementDisabled);
KILN_SCRIPT_OP(WorldMapCategoryHidden);
KILN_SCRIPT_OP(SetWorldMapCategoryHidden);
KILN_SCRIPT_OP(WorldMapLabelClassHidden);
KILN_SCRIPT_OP(SetWorldMapLabelClassHidden);
KILN_SCRIPT_OP(WorldMapLayerHidden);
KILN_SCRIPT_OP(SetWorldMapLayerHidden);
KILN_SCRIPT_OP(WorldMapShowOnlyMapped);
KILN_SCRIPT_OP(SetWorldMapShowOnlyMapped);
KILN_SCRIPT_OP(FlashWorldMapElement);
KILN_SCRIPT_OP(FlashWorldMapCategory);
KILN_SCRIPT_OP(ClearWorldMapFlashes);
KILN_SCRIPT_OP(SetWorldMapFlashForever);
KILN_SCRIPT_OP(SetWorldMapFlashPeriod);
KILN_SCRIPT_OP(ResetWorldMapFlashPeriod);
KILN_SCRIPT_OP(SetWorldMapFlashCount);
KILN_SCRIPT_OP(ResetWorldMapFlashCount);
KILN_SCRIPT_OP(SetLongPressDelay);
KILN_SCRIPT_OP(LoginInProgress);
KILN_SCRIPT_OP(ConfirmLogin);
KILN_SCRIPT_OP(GameReplyCode);
KILN_SCRIPT_OP(LobbyReplyCode);
KILN_SCRIPT_OP(ReplyValueA);
KILN_SCRIPT_OP(ReplyValueB);
KILN_SCRIPT_OP(ReplyValueC);
KILN_SCRIPT_OP(ReplyValueD);
KILN_SCRIPT_OP(ReplyValueE);
KILN_SCRIPT_OP(TakeSavedReply);
KILN_SCRIPT_OP(ResetReplyCodes);
KILN_SCRIPT_OP(TokenRequestState);
KILN_SCRIPT_OP(TokenState);
KILN_SCRIPT_OP(SetTokenState);
KILN_SCRIPT_OP(RaiseRequestFlag);
KILN_SCRIPT_OP(MouseX);
KILN_SCRIPT_OP(MouseY);
// Font metrics and text measuring through the registry's font table; a font id without a loaded
// face measures as 0 (an empty text for WrappedLine).
KILN_SCRIPT_OP(FontMetrics);
KILN_SCRIPT_OP(TextWidth);
KILN_SCRIPT_OP(WrappedTextWidth);
KILN_SCRIPT_OP(WrappedLineCount);
KILN_SCRIPT_OP(WrappedLine);
KILN_SCRIPT_OP(MouseButtons);
KILN_SCRIPT_OP(InputFlag0);
KILN_SCRIPT_OP(InputFlag1);
KILN_SCRIPT_OP(InputFlag2);
KILN_SCRIPT_OP(LocalPlayerIndex);
KILN_SCRIPT_OP(SubjectIsLocalPlayer);
// Login operations: each refused by the start test consumes its operands and does nothing.
KILN_SCRIPT_OP(LoginWithPassword);
KILN_SCRIPT_OP(GameLoginWithPassword);
KILN_SCRIPT_OP(GameLoginWithMethod);
KILN_SCRIPT_OP(LoginWithToken);
KILN_SCRIPT_OP(GameLoginWithToken);
KILN_SCRIPT_OP(LoginWithMethod);
KILN_SCRIPT_OP(CancelLogin);
KILN_SCRIPT_OP(SavedLoginName);
// The client's environment: focus, clipboard, display values, archive progress, disk-cache use,
// the report that lets the run go on, and fixed empty results.
KILN_SCRIPT_OP(WindowHasFocus);
KILN_SCRIPT_OP(ClipboardText);
KILN_SCRIPT_OP(DisplayFloats);
KILN_SCRIPT_OP(ArchiveProgress);
KILN_SCRIPT_OP(DiskCacheUse);
KILN_SCRIPT_OP(ReportAndGoOn);
KILN_SCRIPT_OP(DropTwoIntsAndText);
KILN_SCRIPT_OP(IntToEmptyText);
KILN_SCRIPT_OP(TwoIntsToEmptyRecord);
#undef KILN_SCRIPT_OP

// Calls visit for every opcode FixedAnswer serves.
void ForEachFixedAnswerOpcode(void (*visit)(uint16_t opcode, void* context), void* context);

} // namespace ScriptOp

// Texts built by operations stop at this length; a longer one is a script error.
inline constexpr size_t kMaxScriptTextLength = 65535;

// How many bytes of a clipboard text of length bytes a script gets: all of it up to
// kMaxScriptTextLength, else the longest prefix that ends on a code-point boundary.
[[nodiscard]] size_t ScriptClipboardLength(const char* text, size_t length);

} // namespace hvn
