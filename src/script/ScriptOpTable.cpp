/*
 * Builds the table that gives each script opcode its handler, its own number and a mark for a wide
 * operand. Entries makes it on first use through Build, which works in layers: the default slots,
 * the wide marks, the constant binding list, the fixed answers, and last the register functions of
 * the operation groups. The layers write into one table, so their order decides which handler a
 * slot ends with. A slot that no layer binds keeps NoHandler, so running it yields a status
 * instead of a call through a null pointer.
 */
#include "script/ScriptOpTable.h"

#include "core/Assertions.h"
#include "script/ScriptOps.h"
#include "script/ScriptOpsAppearance.h"
#include "script/ScriptOpsAudio.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsResults.h"
#include "script/ScriptOpsGraphics.h"
#include "script/ScriptOpsInterfaceManager.h"
#include "script/ScriptOpsLobby.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptOpsSocial.h"
#include "script/ScriptStatus.h"
#include "script/components/ComponentOpTable.h"
#include "script/components/ComponentOps.h"
#include "script/components/ComponentWidgetOps.h"
#include "script/components/ComponentOpsTree.h"

#include <algorithm>

namespace hvn {

namespace {

// The opcodes whose operand is a 32-bit value in the file.
constexpr uint16_t kWideOpcodes[ScriptOpTable::kWideCount] = {
    4, 7, 15, 55, 73, 134, 182, 215, 255, 265, 397, 518, 563, 687, 709, 714, 833, 836, 888,
    918, 955, 1052, 1063, 1190, 1199, 1211, 1282, 1367, 1370, 1385, 1451, 1608, 1664, 1715, 1716,
    1734, 1755, 1778,
};

// One row ties an opcode to the function that runs it. A row says nothing about operand width,
// which Build takes from kWideOpcodes, so an operation with a 32-bit operand needs an entry in
// both lists: 1190 (DropLong) stands in both and gets wide 1, while 590 (DropInt) stands only here
// and keeps 0. Several opcodes may share a handler, as 953 and 1675 share GameReplyCode. Two rows
// for one opcode would also compile, and the later row would win.
struct OpTableBinding {
    // Used in Build as a direct index with no range check, so it must stay below kOpcodeCount, the
    // range the default loop fills. The highest number in the list is 1784.
    uint16_t opcode;
    // Called with the application and the run's state only. The opcode is not among the arguments,
    // so a handler bound many times, as ObjectiveRequirement is for 28 opcodes, cannot tell from
    // its parameters which of them is running.
    ScriptHandler handler;
};

// clang-format off
constexpr OpTableBinding kOpTableBindings[] = {
    { 714, ScriptOp::BranchIfFalse },        { 918, ScriptOp::Jump },
    { 134, ScriptOp::BranchIfNotEqual },     { 833, ScriptOp::BranchIfEqual },
    { 1385, ScriptOp::BranchIfLess },        { 1367, ScriptOp::BranchIfGreater },
    { 1664, ScriptOp::BranchIfLessOrEqual }, { 1608, ScriptOp::BranchIfGreaterOrEqual },
    { 1211, ScriptOp::BranchIfOne },
    { 563, ScriptOp::BranchIfLongEqual },    { 836, ScriptOp::BranchIfLongNotEqual },
    { 955, ScriptOp::BranchIfLongGreaterOrEqual }, { 55, ScriptOp::BranchIfLongLessOrEqual },
    { 1734, ScriptOp::BranchIfLongGreater }, { 15, ScriptOp::BranchIfLongLess },
    { 265, ScriptOp::CreateIntArray },       { 73, ScriptOp::StoreArrayElementKeep },
    { 1451, ScriptOp::StoreArrayElement },   { 888, ScriptOp::LoadArrayElement },
    { 1715, ScriptOp::LoadArrayElementKeepIndex }, { 182, ScriptOp::PeekArrayElement },
    { 709, ScriptOp::PushVarBits },          { 1282, ScriptOp::PopVarBits },
    { 1199, ScriptOp::PushVar },             { 255, ScriptOp::PopVar },
    { 518, ScriptOp::PushStringConstant },
    { 1716, ScriptOp::PushIntConstant },     { 687, ScriptOp::PushLongConstant },
    { 397, ScriptOp::PushIntLocal },         { 1370, ScriptOp::PopIntLocal },
    { 1778, ScriptOp::PushLongLocal },       { 1063, ScriptOp::PopLongLocal },
    { 4, ScriptOp::PushObjectLocal },        { 1755, ScriptOp::PopObjectLocal },
    { 590, ScriptOp::DropInt },              { 1047, ScriptOp::DropObject },
    { 1190, ScriptOp::DropLong },            { 7, ScriptOp::JoinStrings },
    { 1052, ScriptOp::Switch },              { 1586, ScriptOp::Return },
    { 215, ScriptOp::Gosub },
    { 1484, ScriptOp::Add },                 { 838, ScriptOp::Subtract },
    { 1473, ScriptOp::Multiply },            { 516, ScriptOp::Remainder },
    { 1402, ScriptOp::Divide },              { 880, ScriptOp::Max },
    { 692, ScriptOp::Min },                  { 1163, ScriptOp::Abs },
    { 910, ScriptOp::AddPercent },           { 177, ScriptOp::Scale },
    { 638, ScriptOp::Interpolate },          { 1340, ScriptOp::LayoutSums },
    { 372, ScriptOp::BitOr },                { 1057, ScriptOp::BitAnd },
    { 534, ScriptOp::BitNot },               { 163, ScriptOp::TestBit },
    { 1378, ScriptOp::SetBit },              { 124, ScriptOp::ClearBit },
    { 774, ScriptOp::ToggleBit },            { 1231, ScriptOp::CountBits },
    { 1725, ScriptOp::GetBitRange },         { 844, ScriptOp::ClearBitRange },
    { 621, ScriptOp::SetBitRange },          { 3, ScriptOp::SetBitRangeValue },
    { 470, ScriptOp::CharacterPage },        { 680, ScriptOp::CharacterPageIndex },
    { 1212, ScriptOp::Angle },               { 849, ScriptOp::Cosine },
    { 784, ScriptOp::Sine },                 { 1086, ScriptOp::SquareRoot },
    { 1279, ScriptOp::Power },               { 1348, ScriptOp::Root },
    { 319, ScriptOp::RandomInclusive },      { 210, ScriptOp::RandomBelow },
    { 1780, ScriptOp::RandomNormal },
    { 1266, ScriptOp::Concat },              { 1272, ScriptOp::AppendInt },
    { 977, ScriptOp::AppendUnsigned },       { 780, ScriptOp::AppendChar },
    { 107, ScriptOp::ColourTag },            { 854, ScriptOp::IntToText },
    { 600, ScriptOp::TextLength },           { 1444, ScriptOp::Substring },
    { 1281, ScriptOp::IndexOfChar },         { 934, ScriptOp::IndexOfText },
    { 87, ScriptOp::CompareText },           { 116, ScriptOp::EditDistance },
    { 1657, ScriptOp::ToLowerText },         { 822, ScriptOp::ToLowerChar },
    { 1601, ScriptOp::ToUpperChar },         { 1151, ScriptOp::UrlEncode },
    { 1666, ScriptOp::RemoveTags },          { 1130, ScriptOp::EscapeTags },
    { 121, ScriptOp::IsDigit },              { 400, ScriptOp::IsLetter },
    { 882, ScriptOp::IsLetterOrDigit },      { 576, ScriptOp::IsDisplayableChar },
    { 719, ScriptOp::IsLatinTextChar },      { 329, ScriptOp::SelectObject },
    { 283, ScriptOp::CurrentYear },          { 1539, ScriptOp::CurrentMinute },
    { 533, ScriptOp::CurrentDay },           { 1289, ScriptOp::DayToDate },
    { 435, ScriptOp::DateToDay },            { 1012, ScriptOp::MinuteToText },
    { 1028, ScriptOp::DayToText },           { 827, ScriptOp::AccountTimes },
    { 608, ScriptOp::TableSearch },          { 583, ScriptOp::TableSearchQuiet },
    { 143, ScriptOp::TableNarrowSearch },
    { 365, ScriptOp::KeyMapEntryCount },     { 1526, ScriptOp::AnimationTotalLength },
    { 1403, ScriptOp::RowColumnEntryCount },
    { 227, ScriptOp::PhraseText },           { 458, ScriptOp::PhraseSlotCount },
    { 101, ScriptOp::PhraseResponseCount },  { 932, ScriptOp::PhraseMenuTitle },
    { 1159, ScriptOp::PhraseMenuSubmenuCount }, { 1650, ScriptOp::PhraseMenuPhraseCount },
    { 510, ScriptOp::PhraseMenuSubmenuId },  { 973, ScriptOp::PhraseMenuSubmenuKey },
    { 943, ScriptOp::PhraseMenuPhraseId },   { 1779, ScriptOp::PhraseMenuPhraseKey },
    { 1168, ScriptOp::PhraseMenuFindSubmenu }, { 1182, ScriptOp::PhraseMenuFindPhrase },
    { 1436, ScriptOp::FontMetrics },
    { 566, ScriptOp::TextWidth },
    { 1732, ScriptOp::WrappedTextWidth },
    { 345, ScriptOp::WrappedLineCount },
    { 639, ScriptOp::WrappedLine },
    { 1631, ScriptOp::ItemOwnId },
    { 649, ScriptOp::ItemName },
    { 350, ScriptOp::ItemDisplayName },
    { 722, ScriptOp::ItemOptionTextA },
    { 1200, ScriptOp::ItemOptionTextB },
    { 24, ScriptOp::ItemMembersFlag },
    { 490, ScriptOp::ItemKindIsOne },
    { 1201, ScriptOp::ItemKindIsTwo },
    { 579, ScriptOp::ItemValue },
    { 1488, ScriptOp::ItemHasLinkedValue },
    { 832, ScriptOp::ItemFlagD },
    { 1481, ScriptOp::ItemFlagE },
    { 1204, ScriptOp::ItemExtraId },
    { 45, ScriptOp::ItemShortValueF },
    { 448, ScriptOp::ItemShortValueJ },
    { 75, ScriptOp::ItemByteG },
    { 1038, ScriptOp::ItemByteH },
    { 976, ScriptOp::ItemByteI },
    { 1777, ScriptOp::ItemLinkedIdA },
    { 193, ScriptOp::ItemUnlinkedIdA },
    { 1419, ScriptOp::ItemLinkedIdB },
    { 684, ScriptOp::ItemUnlinkedIdB },
    { 773, ScriptOp::ItemListKEntry },
    { 229, ScriptOp::TaskParam },
    { 768, ScriptOp::ItemParam },
    { 617, ScriptOp::LocationParam },
    { 276, ScriptOp::Type9Param },
    { 1747, ScriptOp::AnimationParam },
    { 1614, ScriptOp::Type26Param },
    { 1359, ScriptOp::Type36Param },
    { 364, ScriptOp::Type36Value19 },
    { 1316, ScriptOp::Type36Value6 },
    { 1018, ScriptOp::Type36Value1 },
    { 46, ScriptOp::Type36Text },
    { 725, ScriptOp::TaskVariableRangeText },
    { 1307, ScriptOp::TaskBitRangeText },
    { 1215, ScriptOp::TaskStatRequirementStat },
    { 933, ScriptOp::TaskStatRequirementLevel },
    { 1736, ScriptOp::TaskPrerequisiteId },
    { 743, ScriptOp::TaskVariableRangeMet },  { 1337, ScriptOp::TaskBitRangeMet },
    { 1737, ScriptOp::TaskPrerequisiteCompleted },
    { 1374, ScriptOp::TaskName },             { 765, ScriptOp::TaskSecondText },
    { 1252, ScriptOp::TaskValueA },           { 1109, ScriptOp::TaskValueB },
    { 793, ScriptOp::TaskFlagC },             { 1299, ScriptOp::TaskPoints },
    { 1185, ScriptOp::TaskRequiredPoints },   { 1454, ScriptOp::TaskPrerequisiteCount },
    { 1178, ScriptOp::TaskStatRequirementCount }, { 1532, ScriptOp::TaskVariableRangeCount },
    { 231, ScriptOp::TaskBitRangeCount },     { 328, ScriptOp::TaskStatRequirementMet },
    { 501, ScriptOp::TaskCompleted },         { 1551, ScriptOp::TaskStarted },
    { 915, ScriptOp::TaskRequirementsMet },   { 1748, ScriptOp::TaskPointsReached },
    { 551, ScriptOp::KeyMapLookup },          { 425, ScriptOp::KeyMapLookupText },
    { 1089, ScriptOp::KeyMapHasTextValue },   { 582, ScriptOp::KeyMapHasValue },
    { 1112, ScriptOp::KeyMapCountTextValue }, { 427, ScriptOp::KeyMapCountValue },
    { 1172, ScriptOp::KeyMapKeyOfTextValue }, { 1704, ScriptOp::KeyMapKeyOfValue },
    { 1239, ScriptOp::ItemEffectiveValue },   { 1434, ScriptOp::TableRowTuple },
    { 64, ScriptOp::ObjectiveName },          { 715, ScriptOp::ObjectiveDescription },
    { 269, ScriptOp::ObjectiveKeyedText },    { 109, ScriptOp::ObjectiveCategory },
    { 694, ScriptOp::ObjectiveSubcategory },  { 1150, ScriptOp::ObjectiveValueL },
    { 62, ScriptOp::ObjectiveValueM },        { 728, ScriptOp::ObjectiveLastDay },
    { 877, ScriptOp::ObjectiveHidden },       { 641, ScriptOp::ObjectiveValueN },
    { 878, ScriptOp::ObjectiveFlagO },        { 741, ScriptOp::ObjectiveValueP },
    { 141, ScriptOp::ObjectiveFlagQ },
    { 1196, ScriptOp::ObjectiveProgressCount0 }, { 1145, ScriptOp::ObjectiveProgressCount1 },
    { 1341, ScriptOp::ObjectiveProgressCount2 }, { 417, ScriptOp::ObjectiveProgressCount3 },
    { 53, ScriptOp::ObjectiveProgressCount4 },   { 748, ScriptOp::ObjectiveProgressCount5 },
    { 657, ScriptOp::ObjectiveProgressCount6 },  { 114, ScriptOp::ObjectiveProgressCountTotal },
    { 858, ScriptOp::ObjectiveEntryItemCount1 }, { 49, ScriptOp::ObjectiveEntryItemCount2 },
    { 2, ScriptOp::ObjectiveEntryItemCount3 },   { 1485, ScriptOp::ObjectiveEntryItemCount4 },
    { 1322, ScriptOp::ObjectiveEntryItemCount5 }, { 60, ScriptOp::ObjectiveEntryItemCount6 },
    { 1388, ScriptOp::ObjectiveEntryItemCount7 }, { 1752, ScriptOp::ObjectiveEntryCountMax },
    { 618, ScriptOp::ObjectiveProgress },
    { 1371, ScriptOp::OpenObjectivesToday },  { 885, ScriptOp::OpenObjectivesTodayCount },
    { 1677, ScriptOp::ObjectivesByCategory }, { 1411, ScriptOp::ObjectivesByCategoryCount },
    { 966, ScriptOp::ObjectivesBySubcategory }, { 404, ScriptOp::ObjectivesBySubcategoryCount },
    { 1717, ScriptOp::ObjectivesByListedValue }, { 292, ScriptOp::ObjectivesByListedValueCount },
    { 369, ScriptOp::RestartDefinitionList }, { 561, ScriptOp::NextDefinitionListId },
    { 541, ScriptOp::RequirementSetMet },     { 1448, ScriptOp::AnyRequirementSetMet },
    { 97, ScriptOp::ObjectiveStateToday },    { 474, ScriptOp::RequirementCount },
    { 1273, ScriptOp::DoneObjectivesValueTotal },
    { 264, ScriptOp::InGame },               { 248, ScriptOp::ClientId },
    { 1568, ScriptOp::ClientPlatformKind },  { 706, ScriptOp::AffiliateNumber },
    { 1058, ScriptOp::RequestStop },         { 1749, ScriptOp::ConnectionLostReason },
    { 514, ScriptOp::MemoryMiB },            { 1713, ScriptOp::OsIsLinux },
    { 542, ScriptOp::OsIsKind1 },            { 422, ScriptOp::OsIsKind2 },
    { 357, ScriptOp::OsIsKind5 },            { 868, ScriptOp::OsIsKind6 },
    { 502, ScriptOp::DisplayValueD },        { 956, ScriptOp::GetMiniMenuCollectValue },
    { 1578, ScriptOp::SetMiniMenuCollect },  { 923, ScriptOp::SetLongPressDelay },
    { 21, ScriptOp::HoveredOptionTexts },    { 1553, ScriptOp::FirstHoveredOptionTexts },
    { 308, ScriptOp::LoginInProgress },      { 1414, ScriptOp::ConfirmLogin },
    { 1675, ScriptOp::GameReplyCode },       { 953, ScriptOp::GameReplyCode },
    { 1070, ScriptOp::LobbyReplyCode },      { 575, ScriptOp::ReplyValueA },
    { 804, ScriptOp::ReplyValueB },          { 361, ScriptOp::ReplyValueC },
    { 713, ScriptOp::ReplyValueD },          { 1107, ScriptOp::ReplyValueE },
    { 594, ScriptOp::TakeSavedReply },       { 1399, ScriptOp::ResetReplyCodes },
    { 1638, ScriptOp::TokenState },          { 1475, ScriptOp::SetTokenState },
    { 879, ScriptOp::RaiseRequestFlag },     { 1365, ScriptOp::RaiseRequestFlag },
    { 549, ScriptOp::MouseX },               { 1039, ScriptOp::MouseY },
    { 1504, ScriptOp::MouseButtons },        { 919, ScriptOp::InputFlag0 },
    { 1612, ScriptOp::InputFlag1 },          { 202, ScriptOp::InputFlag2 },
    { 102, ScriptOp::LocalPlayerIndex },     { 1774, ScriptOp::SubjectIsLocalPlayer },
    { 506, ScriptOp::TokenRequestState },
    { 1034, ScriptOp::LoginWithPassword },   { 256, ScriptOp::GameLoginWithPassword },
    { 1521, ScriptOp::GameLoginWithMethod }, { 280, ScriptOp::LoginWithToken },
    { 127, ScriptOp::GameLoginWithToken },   { 481, ScriptOp::LoginWithMethod },
    { 467, ScriptOp::CancelLogin },          { 1509, ScriptOp::SavedLoginName },
    { 142, ScriptOp::WindowHasFocus },       { 1035, ScriptOp::ClipboardText },
    { 228, ScriptOp::DisplayFloats },        { 43, ScriptOp::ArchiveProgress },
    { 440, ScriptOp::DiskCacheUse },         { 128, ScriptOp::ReportAndGoOn },
    { 1429, ScriptOp::DropTwoIntsAndText },  { 670, ScriptOp::IntToEmptyText },
    { 763, ScriptOp::IntToEmptyText },       { 1519, ScriptOp::IntToEmptyText },
    { 1763, ScriptOp::TwoIntsToEmptyRecord },
    { 1576, ComponentOps::MakeComponentActive }, { 181, ComponentOps::ComponentName },
    { 1740, ComponentOps::MakeMenuEntryActive }, { 1784, ComponentOps::MakeFocusedComponentActive },
    { 1154, ComponentOps::InterfaceName },     { 1658, ComponentOps::ComponentValueZ },
    { 700, ComponentOps::SkinHasKey },         { 90, ComponentOps::SkinValue },
    { 1092, ComponentOps::SkinListSize },      { 812, ComponentOps::HslToRgb },
    { 1523, ComponentOp::ById<&ComponentWidgetOps::AddEntry> },
    { 95, ComponentWidgetOps::AddEntryWithGraphic },
    { 473, ComponentWidgetOps::SetSlotKeysFromPairs },
    { 569, ComponentOp::ById<&ComponentWidgetOps::SetSlotKey> },
    { 654, ComponentOps::CreateChildById },   { 1079, ComponentOps::CreateChildInChild },
    { 1743, ComponentOps::SelectChild },      { 570, ComponentOps::SelectAndClearChildren },
    { 1261, ComponentOps::HasChild },         { 1410, ComponentOps::NextFreeChildIndex },
    { 799, ComponentOps::NextFreeChildIndexOfLayer0 }, { 439, ComponentOps::ClearActiveChildren },
    { 1153, ComponentOps::ClearChildrenById }, { 599, ComponentOps::DeleteActiveChild },
    { 194, ScriptOp::ObjectiveRequirement },  { 846, ScriptOp::ObjectiveRequirement },
    { 690, ScriptOp::ObjectiveRequirement },  { 1368, ScriptOp::ObjectiveRequirement },
    { 1554, ScriptOp::ObjectiveRequirement }, { 667, ScriptOp::ObjectiveRequirement },
    { 1140, ScriptOp::ObjectiveRequirement }, { 926, ScriptOp::ObjectiveRequirement },
    { 436, ScriptOp::ObjectiveRequirement },  { 691, ScriptOp::ObjectiveRequirement },
    { 144, ScriptOp::ObjectiveRequirement },  { 441, ScriptOp::ObjectiveRequirement },
    { 580, ScriptOp::ObjectiveRequirement },  { 1512, ScriptOp::ObjectiveRequirement },
    { 993, ScriptOp::ObjectiveRequirement },  { 1529, ScriptOp::ObjectiveRequirement },
    { 1260, ScriptOp::ObjectiveRequirement }, { 626, ScriptOp::ObjectiveRequirement },
    { 1310, ScriptOp::ObjectiveRequirement }, { 344, ScriptOp::ObjectiveRequirement },
    { 1023, ScriptOp::ObjectiveRequirement }, { 942, ScriptOp::ObjectiveRequirement },
    { 475, ScriptOp::ObjectiveRequirement },  { 1668, ScriptOp::ObjectiveRequirement },
    { 1719, ScriptOp::ObjectiveRequirement }, { 421, ScriptOp::ObjectiveRequirement },
    { 278, ScriptOp::ObjectiveRequirement },  { 705, ScriptOp::ObjectiveRequirement },
    { 261, ScriptOp::SetWorldMapArea }, { 847, ScriptOp::SetWorldMapAreaAt },
    { 1191, ScriptOp::SetWorldMapAreaKeepCentre }, { 1445, ScriptOp::ReloadWorldMap },
    { 1708, ScriptOp::WorldMapLoaded }, { 201, ScriptOp::WorldMapAreaId },
    { 1633, ScriptOp::WorldMapAreaZoom }, { 240, ScriptOp::WorldMapAreaBounds },
    { 1142, ScriptOp::WorldMapAreaSize }, { 11, ScriptOp::WorldMapAreaDefaultPosition },
    { 259, ScriptOp::WorldMapAreaName }, { 40, ScriptOp::WorldMapAreaContains },
    { 1312, ScriptOp::WorldMapAreaAt }, { 681, ScriptOp::WorldMapCentre },
    { 1071, ScriptOp::WorldMapCentreWorld }, { 356, ScriptOp::WorldMapVisibleSize },
    { 568, ScriptOp::WorldMapJumpTo }, { 415, ScriptOp::WorldMapJumpToWorld },
    { 17, ScriptOp::WorldMapPanTo }, { 1315, ScriptOp::WorldMapPanToWorld },
    { 123, ScriptOp::WorldMapToWorld }, { 246, ScriptOp::WorldToWorldMap },
    { 810, ScriptOp::SetWorldMapZoom }, { 310, ScriptOp::WorldMapZoom },
    { 1217, ScriptOp::WorldMapFirstElement }, { 682, ScriptOp::WorldMapNextElement },
    { 349, ScriptOp::WorldMapNearestElement }, { 383, ScriptOp::WorldMapElementDisabled },
    { 1198, ScriptOp::SetWorldMapElementDisabled }, { 130, ScriptOp::WorldMapCategoryHidden },
    { 152, ScriptOp::SetWorldMapCategoryHidden }, { 1242, ScriptOp::WorldMapLabelClassHidden },
    { 1431, ScriptOp::SetWorldMapLabelClassHidden }, { 58, ScriptOp::WorldMapLayerHidden },
    { 1694, ScriptOp::SetWorldMapLayerHidden }, { 167, ScriptOp::WorldMapShowOnlyMapped },
    { 733, ScriptOp::SetWorldMapShowOnlyMapped }, { 1557, ScriptOp::FlashWorldMapElement },
    { 1438, ScriptOp::FlashWorldMapCategory }, { 1499, ScriptOp::ClearWorldMapFlashes },
    { 602, ScriptOp::SetWorldMapFlashForever }, { 1458, ScriptOp::SetWorldMapFlashPeriod },
    { 819, ScriptOp::ResetWorldMapFlashPeriod }, { 1690, ScriptOp::SetWorldMapFlashCount },
    { 1325, ScriptOp::ResetWorldMapFlashCount },
};
// clang-format on

} // namespace

// Stands in every slot that no layer has bound. It touches neither argument, so the script's
// stacks stay as they were, and leaves it to the caller to act on the returned status. Its address
// is also the mark of a free slot: the fixed-answer pass in Build compares against it, so the
// default loop and that check must go on using the same function.
const ScriptStatus* ScriptOpTable::NoHandler(KilnApp*, ScriptVMState&) { return ScriptStatuses::NoHandler(); }

// Searches the short constant list instead of reading the table, so the answer does not depend on
// Build having run. Any 32-bit number may be asked about, because the opcode is compared and never
// used as an index; one beyond the table simply answers false.
bool ScriptOpTable::IsWide(uint32_t opcode)
{
    // The comparison is made in 32 bits, without narrowing the argument. Thus 1716 is found and
    // answers true, and 1586 (Return) is not in the list and answers false. 65540, which is 65536
    // + 4, also answers false, though cut to 16 bits it would have matched the entry 4.
    return std::find(std::begin(kWideOpcodes), std::end(kWideOpcodes), opcode) != std::end(kWideOpcodes);
}

// Fills the table from the most general layer to the most specific, and each step relies on those
// before it. Slot 714 shows the path: the default loop makes it { NoHandler, 714, 0 }, the wide
// loop turns the last field to 1, and the binding loop replaces the handler with BranchIfFalse,
// giving { BranchIfFalse, 714, 1 }. The later passes set a handler by assignment to the field, so
// the number and the width mark written earlier survive. A new layer belongs after the default
// loop, which overwrites whole entries.
ScriptOpTable::Table ScriptOpTable::Build()
{
    // The empty braces only zero the entries, which leaves null handlers; the loop below is what
    // makes a slot callable.
    Table table {};
    // Writes all three fields of a slot, so it has to run before anything else enters the table; a
    // handler or width mark set earlier would be lost. The counter is 32 bits wide and is narrowed
    // for the stored number, which keeps its value as long as kOpcodeCount is at most 65536.
    for (uint32_t op = 0; op < kOpcodeCount; ++op)
        table[op] = { &ScriptOpTable::NoHandler, uint16_t(op), 0 };
    // Touches only the width mark, so it may run before or after the handlers are bound, but not
    // before the default loop, which resets the mark to 0. The list has the declared size
    // kWideCount: with more values than that it does not compile, while with fewer the rest would
    // be zeros and opcode 0 would be marked wide. Change the count and the list together.
    for (uint16_t op : kWideOpcodes)
        table[op].wide = 1;
    // Runs before the fixed answers so that their check can see these handlers. Nothing here tests
    // whether a slot is already taken, so a repeated opcode would silently keep the handler of its
    // last row. Look a number up in the list before adding it.
    for (const OpTableBinding& binding : kOpTableBindings)
        table[binding.opcode].handler = binding.handler;
    // Gives the opcodes that have a fixed answer their shared handler. The lambda captures nothing
    // and reaches the table through the context pointer, which points at a local of Build, so it
    // must not be kept for use after this call. The pass has to follow the binding loop: run
    // earlier, it would find each slot free, and a clashing row would then replace the fixed
    // answer without notice.
    ScriptOp::ForEachFixedAnswerOpcode(
        [](uint16_t opcode, void* context) {
            // Must name the same type as the object whose address is passed as context below,
            // since the cast from void* is not checked by the compiler.
            auto& entries = *static_cast<Table*>(context);
            // A fixed answer never hides a real operation.
            KILN_VERIFY(entries[opcode].handler == &ScriptOpTable::NoHandler);
            // Once this is set the slot no longer holds NoHandler, so an opcode reported twice
            // fails the check above on its second visit. The width mark needs no care here: every
            // opcode in kWideOpcodes also has a row in kOpTableBindings, so a slot that passes the
            // check is a narrow one.
            entries[opcode].handler = &ScriptOp::FixedAnswer;
        },
        &table);
    // From here on, each group of operations enters its own handlers into the table built so far.
    // These calls come after the fixed-answer check, so that check says nothing about what they
    // write: it compares fixed answers with the rows of kOpTableBindings only. Where two groups
    // write the same slot, the later call decides, so reordering these lines is harmless only
    // while their opcodes do not overlap.
    ScriptOp::RegisterGraphicsOps(table);
    ScriptOp::RegisterPlayerStateOps(table);
    ScriptOp::RegisterLobbyOps(table);
    ScriptOp::RegisterInterfaceManagerOps(table);
    ScriptOp::RegisterSocialOps(table);
    ScriptOp::RegisterCameraOps(table);
    ScriptOp::RegisterAudioOps(table);
    ScriptOp::RegisterAppearanceOps(table);
    ScriptOp::RegisterResultOps(table);
    // Comes last, so whatever it writes is what the finished table holds. Some component
    // operations are bound earlier, in kOpTableBindings, such as 1576 (MakeComponentActive) and
    // 654 (CreateChildById); look in both places when tracing or moving one.
    ComponentOpTable::Register(table);
    return table;
}

// Gives every caller the same table by const reference, so a caller can keep the reference or a
// pointer to an entry instead of asking again for each instruction. Since the table is const once
// built, handlers cannot be added through it afterwards; a new operation has to be entered during
// Build.
const ScriptOpTable::Table& ScriptOpTable::Entries()
{
    // Built when control first passes here, and the language makes other threads wait until that
    // is done. The first call therefore pays for all the layers, and later ones only for the test
    // that the table exists. Nothing that Build runs, the register functions included, may call
    // Entries: entering this initialisation again from within itself is undefined behaviour. Such
    // code must use the table it is handed.
    static const Table table = Build();
    return table;
}

} // namespace hvn
