/*
 * Ties script opcodes to component operations. Each row of the two constant arrays joins an
 * active-form opcode, a by-id opcode and a handler for each, both instantiated from one operation.
 * Register walks the plain rows, then the hook rows, and writes the handlers into the caller's
 * table through Bind, which expects the slot to be unbound. Running opcode 77 afterwards reaches
 * GetWidth through ComponentOp::Active with the chosen active component, while 1027 reaches it
 * through ComponentOp::ById, which pops an id first.
 */
#include "script/components/ComponentOpTable.h"

#include "core/Assertions.h"
#include "script/components/ComponentOps.h"
#include "script/components/ComponentOpsLayout.h"
#include "script/components/ComponentOpsManager.h"
#include "script/components/ComponentOpsScroll.h"
#include "script/components/ComponentOpsTextContent.h"
#include "script/components/ComponentOpsTree.h"
#include "script/components/ComponentWidgetOps.h"

#include <iterator>

namespace hvn {

namespace {

// Builds one row from a single operation name, so the two opcodes of a row cannot drift apart in
// what they run. KILN_PLAIN(77, 1027, GetWidth) becomes { 77, 1027, Active<GetWidth>,
// ById<GetWidth> }. A handler receives only the app and the run state, with no room to pass an
// operation along; the operation is therefore a template argument, and each distinct one gets its
// own pair of handler functions. The order of the four values must match the member order of
// ComponentOpcodePair.
#define KILN_PLAIN(active, byId, operation)                                                                  \
    { active, byId, &ComponentOp::Active<&ComponentOps::operation>, &ComponentOp::ById<&ComponentOps::operation> }
// Same row layout, but through the frames that hand the operation the component's hook block in
// place of its interface. The two operation signatures differ in that second parameter, so an
// operation with only the other signature does not compile under this macro. An argument such as
// SetHook<26> passes as one macro argument because it holds no comma; an operation with two
// template arguments would be split in two.
#define KILN_HOOKS(active, byId, operation)                                                                  \
    {                                                                                                        \
        active, byId, &ComponentOp::ActiveHooks<&ComponentOps::operation>,                                   \
            &ComponentOp::ByIdHooks<&ComponentOps::operation>                                                \
    }
// Uses the same two frames as KILN_PLAIN and differs only in the scope where the name is looked
// up. The rows of both macros can therefore share one array, and moving an operation between
// ComponentOps and ComponentWidgetOps means changing the macro of its row.
#define KILN_WIDGET(active, byId, operation)                                                                 \
    {                                                                                                        \
        active, byId, &ComponentOp::Active<&ComponentWidgetOps::operation>,                                  \
            &ComponentOp::ById<&ComponentWidgetOps::operation>                                               \
    }

// Sorted by the active-form opcode. 171 and 815 are the two active forms of one operation.
// clang-format off
constexpr ComponentOpcodePair kPlainPairs[] = {
    KILN_PLAIN(26, 1117, SetSecondaryModelSlotPlaced),
    KILN_WIDGET(27, 294, ClearSlotTimer),
    KILN_PLAIN(31, 1760, ClearOptionTexts),
    KILN_PLAIN(33, 10, SetScrollStopExponent),
    KILN_WIDGET(34, 1548, ClearTargetSlotTimer),
    KILN_PLAIN(41, 544, GetSpacing),
    KILN_WIDGET(50, 779, SetButtonToggled),
    KILN_PLAIN(52, 1331, SetLineWidth),
    KILN_PLAIN(74, 981, SetGraphicTiled),
    KILN_PLAIN(77, 1027, GetWidth),
    KILN_WIDGET(88, 1013, GetDropDownEntries),
    KILN_PLAIN(98, 620, ClearSubject),
    KILN_PLAIN(100, 1627, SetModelSecondarySet),
    KILN_PLAIN(111, 1103, SetHoverCursor),
    KILN_PLAIN(126, 1460, SetCustomValueB),
    KILN_PLAIN(129, 909, GetSlotEdges),
    KILN_PLAIN(135, 226, SetModelOrthographic),
    KILN_PLAIN(146, 1541, SetTextFlagSlot),
    KILN_WIDGET(155, 1067, GetInputVariant),
    KILN_WIDGET(171, 1693, SetIntParam),
    KILN_PLAIN(173, 1193, SetEnabled),
    KILN_PLAIN(175, 890, ClearScrollAxes),
    KILN_PLAIN(180, 951, SetGroupSubject),
    KILN_PLAIN(214, 153, GetTextShadowSlot),
    KILN_PLAIN(216, 893, SetTextLayoutSlot),
    KILN_PLAIN(219, 1603, SetSkinId),
    KILN_PLAIN(223, 536, GetModelViewOffsetY),
    KILN_PLAIN(224, 887, SetSlotColour),
    KILN_PLAIN(235, 1101, GetGraphicSprite),
    KILN_PLAIN(238, 178, SetModelPlayer),
    KILN_PLAIN(239, 616, GetHeight),
    KILN_PLAIN(245, 438, AddGestureAxes),
    KILN_PLAIN(249, 320, SetCustomValueA),
    KILN_PLAIN(275, 938, SetSecondaryPairQ),
    KILN_PLAIN(284, 1602, GetTextFont),
    KILN_PLAIN(285, 16, SetModelOffsets),
    KILN_PLAIN(306, 1709, SetWindowMargin),
    KILN_PLAIN(307, 1354, SetSelectedMemberSubject),
    KILN_PLAIN(317, 578, SetDragDeadZone),
    KILN_PLAIN(331, 14, GetScrollHeight),
    KILN_PLAIN(347, 1629, SetGestureAxes),
    KILN_WIDGET(358, 984, GetInputMode),
    KILN_PLAIN(368, 629, GetOptionBase),
    KILN_PLAIN(371, 845, SetSpacing),
    KILN_WIDGET(381, 423, GetButtonFlags),
    KILN_PLAIN(390, 1610, SetItemShown),
    KILN_PLAIN(452, 961, SetLineMirrored),
    KILN_PLAIN(461, 139, SetPosition),
    KILN_PLAIN(466, 170, GetSlotOrientation),
    KILN_PLAIN(484, 786, SetSlotOpacity),
    KILN_PLAIN(494, 1308, AddScrollAxes),
    KILN_PLAIN(495, 1207, GetTextLayoutSlot),
    KILN_PLAIN(498, 1536, MoveToFront),
    KILN_PLAIN(508, 782, SetTextShadowSlot),
    KILN_PLAIN(513, 1439, GetSlotOpacity),
    KILN_WIDGET(532, 279, GetButtonMode),
    KILN_WIDGET(540, 1249, FireLayoutHook),
    KILN_PLAIN(546, 442, SetScrollThresholdX),
    KILN_PLAIN(554, 1226, SetGraphicShadowColour),
    KILN_PLAIN(558, 323, CaretIndexAtPoint),
    KILN_PLAIN(559, 66, GetTextFontSlot),
    KILN_WIDGET(565, 20, SetScrollbarSettings),
    KILN_PLAIN(571, 209, SetSlotEdges),
    KILN_PLAIN(574, 920, GetEnabled),
    KILN_PLAIN(591, 241, GetTargetBits),
    KILN_PLAIN(593, 698, GetModelZoom),
    KILN_PLAIN(605, 465, SetChannelMemberSubject),
    KILN_PLAIN(610, 607, SetModelLocalPlayerLook),
    KILN_WIDGET(612, 650, SetEntryEnabled),
    KILN_PLAIN(628, 1238, SetPadding),
    KILN_PLAIN(632, 378, ClearGestureAxes),
    KILN_PLAIN(634, 61, SetRecordedSecondTextFlag),
    KILN_WIDGET(640, 889, GetSelectionLimit),
    KILN_WIDGET(651, 963, SetEntryGraphic),
    KILN_PLAIN(661, 260, SetTextColourSlot),
    KILN_WIDGET(662, 1059, GetCheckAlignment),
    KILN_PLAIN(679, 866, MoveToBack),
    KILN_WIDGET(696, 479, SetButtonTextOffsets),
    KILN_WIDGET(712, 1634, SetButtonFlags),
    KILN_PLAIN(716, 985, SetGraphicOrientation1),
    KILN_PLAIN(718, 1290, GetModelViewOffsetX),
    KILN_PLAIN(720, 491, SetTargetName),
    KILN_PLAIN(734, 1587, GetSlotColour),
    KILN_PLAIN(735, 959, SetSlotTiled),
    KILN_WIDGET(744, 1581, SetButtonToggled),
    KILN_WIDGET(745, 615, SelectEntry),
    KILN_PLAIN(750, 726, GetVertical),
    KILN_PLAIN(755, 252, GetSkinId),
    KILN_WIDGET(762, 56, IsEntrySelected),
    KILN_PLAIN(764, 1043, SetTargetVerb),
    KILN_PLAIN(771, 1695, SetItemShownWithSet),
    KILN_PLAIN(775, 1527, SetScroll),
    KILN_PLAIN(781, 1594, SetModelZoom),
    KILN_PLAIN(797, 1591, SetSpareFlag),
    KILN_WIDGET(802, 244, ClearList),
    KILN_PLAIN(803, 850, CreateChild),
    KILN_PLAIN(807, 1106, SetTargetModeCursor),
    KILN_WIDGET(815, 1693, SetIntParam),
    KILN_PLAIN(820, 1158, GetScrollY),
    KILN_PLAIN(823, 811, SetGridSettings),
    KILN_PLAIN(826, 304, SetModelPrimarySet),
    KILN_PLAIN(841, 1074, SetOptionText),
    KILN_PLAIN(855, 1535, GetModelAngleY),
    KILN_PLAIN(860, 587, SetGraphicRotation),
    KILN_PLAIN(862, 908, SetGraphicOutline),
    KILN_PLAIN(863, 597, SetRecordedSprite),
    KILN_PLAIN(869, 1051, SetItemShownStackCount),
    KILN_PLAIN(870, 1542, GetSlotSprite),
    KILN_WIDGET(898, 1645, IsDropDown),
    KILN_WIDGET(900, 1090, SetTargetSlotValues),
    KILN_PLAIN(904, 443, SetTextLayout),
    KILN_WIDGET(907, 865, SetButtonMode),
    KILN_PLAIN(913, 460, SetSlotRotation),
    KILN_PLAIN(924, 1770, SetScrollAxes),
    KILN_PLAIN(927, 59, SetModelAnimation),
    KILN_WIDGET(931, 873, SetTextParam),
    KILN_PLAIN(940, 1180, SetTextOpacitySlot),
    KILN_PLAIN(941, 859, SetModelViewValues),
    KILN_PLAIN(945, 1072, CaretPosition),
    KILN_PLAIN(967, 851, SetSlotOutline),
    KILN_WIDGET(974, 989, SetScrollbarTrack),
    KILN_PLAIN(978, 57, SetScrollThresholdY),
    KILN_PLAIN(982, 572, BeginDrag),
    KILN_PLAIN(983, 184, SetRecordedFont),
    KILN_WIDGET(996, 1552, GetChecked),
    KILN_PLAIN(1010, 986, SetModelView),
    KILN_WIDGET(1024, 1021, GetEntryHeight),
    KILN_PLAIN(1031, 766, SetTargetOptionCursor),
    KILN_PLAIN(1045, 1262, GetModelFileId),
    KILN_PLAIN(1056, 1286, GetItemId),
    KILN_WIDGET(1076, 257, IsEntryEnabled),
    KILN_WIDGET(1081, 300, GetDropDownButton),
    KILN_PLAIN(1096, 1721, SetItemShownNoCount),
    KILN_PLAIN(1104, 12, SetFriendSubject),
    KILN_PLAIN(1115, 1253, SetRectangleFilled),
    KILN_PLAIN(1119, 1579, SetRecordedColour),
    KILN_PLAIN(1127, 1437, ResetModelLighting),
    KILN_PLAIN(1128, 237, SetAspect),
    KILN_PLAIN(1129, 1146, GetPadding),
    KILN_PLAIN(1133, 1654, GetSlotBit4),
    KILN_PLAIN(1134, 548, SetItemShownWithSetNoCount),
    KILN_WIDGET(1137, 788, GetSelectedValue),
    KILN_PLAIN(1141, 1489, GetTransparency),
    KILN_WIDGET(1149, 1643, SetChecked),
    KILN_PLAIN(1160, 392, SetTransparency),
    KILN_PLAIN(1162, 1283, SetSecondaryModelSlot),
    KILN_PLAIN(1164, 1423, SetModelLighting),
    KILN_WIDGET(1165, 979, SetSlotCharacter),
    KILN_PLAIN(1177, 614, GetTextFlagSlot),
    KILN_PLAIN(1187, 1640, SetVertical),
    KILN_WIDGET(1192, 380, SetSelectionLimit),
    KILN_PLAIN(1194, 1352, SetRecordedTextFlag),
    KILN_PLAIN(1195, 1683, SetPrimaryModelSlot),
    KILN_PLAIN(1197, 456, GetTextOpacitySlot),
    KILN_PLAIN(1205, 528, GetItemCount),
    KILN_WIDGET(1206, 1540, SetCheckBoxSize),
    KILN_PLAIN(1210, 377, SetText),
    KILN_PLAIN(1213, 125, SetSlotBit4),
    KILN_PLAIN(1218, 1298, GetSlotShadowColour),
    KILN_PLAIN(1222, 312, SetSecondaryPairP),
    KILN_PLAIN(1224, 867, GetTextColourSlot),
    KILN_PLAIN(1229, 263, SetOptionBase),
    KILN_WIDGET(1233, 767, GetScrollbarShown),
    KILN_PLAIN(1234, 1735, SetHidden),
    KILN_PLAIN(1245, 777, SetTextMaxLines),
    KILN_WIDGET(1246, 1686, GetMaxLength),
    KILN_WIDGET(1247, 1022, GetButtonToggled),
    KILN_PLAIN(1284, 225, SetPrimaryPairP),
    KILN_PLAIN(1287, 1620, GetScrollWidth),
    KILN_WIDGET(1292, 543, GetButtonToggled),
    KILN_PLAIN(1304, 552, GetText),
    KILN_PLAIN(1317, 1278, GetColour),
    KILN_WIDGET(1319, 916, SetTargetSlotCharacter),
    KILN_PLAIN(1327, 327, GetX),
    KILN_PLAIN(1330, 1271, GetModelAngleX),
    KILN_WIDGET(1343, 1700, GetCheckBoxSize),
    KILN_WIDGET(1356, 595, GraphicsFromKeyMap),
    KILN_PLAIN(1357, 1270, GetHidden),
    KILN_PLAIN(1366, 44, SetGraphicKeyBit),
    KILN_PLAIN(1379, 808, SetSlotOrientation),
    KILN_WIDGET(1382, 164, SetSlotValues),
    KILN_WIDGET(1389, 94, SetListColours),
    KILN_PLAIN(1398, 545, GetOptionText),
    KILN_PLAIN(1405, 1696, SetDragRenderMode),
    KILN_WIDGET(1408, 1480, SetEntryHeight),
    KILN_WIDGET(1412, 988, FillFromKeyMap),
    KILN_PLAIN(1415, 659, SetTextFontSlot),
    KILN_WIDGET(1418, 159, SetEntryShown),
    KILN_PLAIN(1428, 200, GetModelAngleZ),
    KILN_PLAIN(1435, 485, SetSize),
    KILN_PLAIN(1441, 584, SetModelLocalPlayer),
    KILN_PLAIN(1446, 156, SetDragDelay),
    KILN_PLAIN(1456, 325, SetItemShownWithSetStackCount),
    KILN_PLAIN(1465, 1019, SetModelRecolour),
    KILN_PLAIN(1476, 1243, GetTextMaxLinesSlot),
    KILN_PLAIN(1479, 1120, SetTextMaxLinesSlot),
    KILN_PLAIN(1490, 1305, GetLinkTarget),
    KILN_WIDGET(1491, 901, SetDropDownEntries),
    KILN_PLAIN(1494, 906, SetModelRetexture),
    KILN_WIDGET(1498, 1258, SetInputModes),
    KILN_PLAIN(1500, 944, GetSpriteSize),
    KILN_WIDGET(1515, 1727, SetScrollbarShown),
    KILN_PLAIN(1525, 51, GetSlotRotation),
    KILN_PLAIN(1531, 523, SetHintText),
    KILN_WIDGET(1537, 1061, SetTargetSlotKey),
    KILN_PLAIN(1538, 468, SetTextSlot),
    KILN_WIDGET(1546, 688, SetCaretColours),
    KILN_PLAIN(1563, 1291, SetScrollSize),
    KILN_PLAIN(1564, 1442, SetDragTarget),
    KILN_PLAIN(1565, 348, GetY),
    KILN_PLAIN(1566, 405, GetGridSettings),
    KILN_WIDGET(1567, 32, IsEntryShown),
    KILN_WIDGET(1572, 1147, GetSelectedCount),
    KILN_WIDGET(1577, 627, GetButtonTextOffsets),
    KILN_PLAIN(1580, 749, GetGraphicRotation),
    KILN_PLAIN(1599, 1433, SetRecordedGraphicBit4),
    KILN_PLAIN(1609, 1131, RequestResume),
    KILN_PLAIN(1615, 883, SetRecordedSlotSprite),
    KILN_PLAIN(1616, 800, GetScrollX),
    KILN_WIDGET(1644, 1417, GetListColours),
    KILN_PLAIN(1656, 1008, SetScrollDecay),
    KILN_WIDGET(1660, 65, ClearSelection),
    KILN_PLAIN(1663, 1007, SetPrimaryPairQ),
    KILN_WIDGET(1674, 560, SetDropDownButton),
    KILN_PLAIN(1680, 1032, GetTextSlot),
    KILN_PLAIN(1682, 1492, SetTextShadow),
    KILN_WIDGET(1684, 272, HasEntry),
    KILN_WIDGET(1685, 471, GetScrollbarSettings),
    KILN_PLAIN(1698, 403, SetModelFile),
    KILN_PLAIN(1703, 1600, SetOpaque),
    KILN_PLAIN(1706, 1516, SetGestureStep),
    KILN_PLAIN(1718, 431, GetTextFont),
    KILN_PLAIN(1723, 1050, GetSlotOutline),
    KILN_PLAIN(1728, 449, SetSlotShadowColour),
    KILN_WIDGET(1750, 145, SetOptionId),
    KILN_PLAIN(1756, 363, GetSlotTiled),
    KILN_WIDGET(1768, 1318, SetCheckAlignment),
    KILN_PLAIN(1771, 1152, SetGraphicOrientation2),
    KILN_PLAIN(1781, 1782, FocusComponent),
    KILN_WIDGET(1785, 1787, SetInputStyle),
    KILN_WIDGET(1786, 1788, GetInputStyle),
    KILN_PLAIN(1789, 1793, GetGridCellWidth),
    KILN_PLAIN(1790, 1794, GetGridCellHeight),
    KILN_PLAIN(1791, 1795, GetGridRows),
    KILN_PLAIN(1792, 1796, GetGridColumns),
};

// Kept apart from the plain rows because these operations take the hook block. Of the 50 rows, 49
// instantiate SetHook, each with a different number from 0 to 52; 17, 29, 35 and 36 have no row.
// The remaining row, 1280 with 633, is RemoveHookTable. The rows ascend by active opcode here too,
// though Register does not depend on the order.
constexpr ComponentOpcodePair kHookPairs[] = {
    KILN_HOOKS(9, 487, SetHook<26>),
    KILN_HOOKS(19, 1244, SetHook<47>),
    KILN_HOOKS(82, 455, SetHook<15>),
    KILN_HOOKS(108, 1350, SetHook<40>),
    KILN_HOOKS(158, 1764, SetHook<22>),
    KILN_HOOKS(168, 635, SetHook<28>),
    KILN_HOOKS(192, 42, SetHook<0>),
    KILN_HOOKS(359, 1520, SetHook<51>),
    KILN_HOOKS(375, 355, SetHook<41>),
    KILN_HOOKS(384, 891, SetHook<44>),
    KILN_HOOKS(385, 675, SetHook<39>),
    KILN_HOOKS(398, 160, SetHook<43>),
    KILN_HOOKS(406, 818, SetHook<7>),
    KILN_HOOKS(408, 1558, SetHook<48>),
    KILN_HOOKS(418, 1648, SetHook<52>),
    KILN_HOOKS(547, 1545, SetHook<37>),
    KILN_HOOKS(586, 1502, SetHook<6>),
    KILN_HOOKS(603, 1459, SetHook<8>),
    KILN_HOOKS(606, 1605, SetHook<31>),
    KILN_HOOKS(622, 72, SetHook<20>),
    KILN_HOOKS(697, 414, SetHook<18>),
    KILN_HOOKS(731, 174, SetHook<27>),
    KILN_HOOKS(732, 1712, SetHook<34>),
    KILN_HOOKS(740, 1670, SetHook<21>),
    KILN_HOOKS(856, 816, SetHook<2>),
    KILN_HOOKS(864, 1722, SetHook<23>),
    KILN_HOOKS(876, 268, SetHook<25>),
    KILN_HOOKS(902, 794, SetHook<5>),
    KILN_HOOKS(948, 112, SetHook<24>),
    KILN_HOOKS(1110, 1556, SetHook<13>),
    KILN_HOOKS(1203, 1303, SetHook<49>),
    KILN_HOOKS(1256, 1105, SetHook<12>),
    KILN_HOOKS(1280, 633, RemoveHookTable),
    KILN_HOOKS(1293, 645, SetHook<32>),
    KILN_HOOKS(1309, 462, SetHook<4>),
    KILN_HOOKS(1358, 1621, SetHook<16>),
    KILN_HOOKS(1360, 905, SetHook<33>),
    KILN_HOOKS(1472, 288, SetHook<3>),
    KILN_HOOKS(1496, 703, SetHook<30>),
    KILN_HOOKS(1510, 704, SetHook<19>),
    KILN_HOOKS(1534, 555, SetHook<10>),
    KILN_HOOKS(1543, 1619, SetHook<42>),
    KILN_HOOKS(1573, 230, SetHook<38>),
    KILN_HOOKS(1649, 1671, SetHook<11>),
    KILN_HOOKS(1699, 1478, SetHook<1>),
    KILN_HOOKS(1701, 729, SetHook<9>),
    KILN_HOOKS(1702, 1041, SetHook<46>),
    KILN_HOOKS(1711, 204, SetHook<50>),
    KILN_HOOKS(1745, 1447, SetHook<45>),
    KILN_HOOKS(1754, 1054, SetHook<14>),
};
// clang-format on

#undef KILN_PLAIN
#undef KILN_HOOKS
#undef KILN_WIDGET

// Rows are counted, not operations: SetIntParam counts twice, for 171 and for 815. Adding or
// removing a row means changing this number as well, so a row lost in an edit stops the build. A
// mistyped opcode leaves the count intact and passes; only a clash with a bound slot shows up, in
// Bind.
static_assert(std::size(kPlainPairs) == 245);
// The same guard for the hook rows, 49 for SetHook and one for RemoveHookTable.
static_assert(std::size(kHookPairs) == 50);

// Fills one slot of the opcode table. A slot counts as free while it holds the address of
// ScriptOpTable::NoHandler, so the table must have been filled with that handler before the first
// call; a slot holding null would not pass as free. Only the handler member of the entry is
// assigned.
void Bind(ScriptOpTable::Table& table, uint16_t opcode, ScriptHandler handler)
{
    // A null handler leaves the slot as it is. The return comes before the check, so for such a
    // call the opcode is not examined at all.
    if (handler == nullptr)
        return;
    // The range test stands first so that the slot is read only for an opcode inside the table.
    // The second half catches two rows claiming one opcode: the later one finds a handler other
    // than NoHandler. It looks at the slot, not at the handler, so one function may serve several
    // opcodes, as GetTextFont does at 284 and 1718.
    KILN_VERIFY(opcode < table.size() && table[opcode].handler == &ScriptOpTable::NoHandler);
    table[opcode].handler = handler;
}

} // namespace

namespace ComponentOpTable {

// Covers the widget rows as well as the plain ones. The span views an array of static storage
// duration, so it stays valid for the whole run and can be kept without copying.
std::span<const ComponentOpcodePair> PlainPairs() { return kPlainPairs; }

// Views static storage in the same way as PlainPairs.
std::span<const ComponentOpcodePair> HookPairs() { return kHookPairs; }

// Must run once per table: on a second run the slot of opcode 26 already holds its handler and
// fails the check in Bind. The table needs at least 1797 slots, since the highest opcode in the
// rows is 1796. On a fresh table the 295 rows lead to 589 bindings, 295 for active opcodes and 294
// for by-id ones, because two rows share by-id opcode 1693.
void Register(ScriptOpTable::Table& table)
{
    // Both lists go through the same steps and into the same table, so an opcode used in one list
    // and again in the other is caught just like a repeat within one list.
    for (std::span<const ComponentOpcodePair> pairs : { PlainPairs(), HookPairs() }) {
        for (const ComponentOpcodePair& pair : pairs) {
            // Needs no test for an earlier binding: 171 and 815 carry the same handler but are
            // separate slots. Their by-id opcode is the one that meets itself again. Row 171 binds
            // 1693; at row 815 that slot already holds the identical handler, and a second Bind
            // would fail its check. Had 1693 held a different handler, the comparison below would
            // let the call through and Bind would report the clash.
            Bind(table, pair.active, pair.activeHandler);
            // The shared by-id opcode of the operation with two active forms is bound once.
            if (table[pair.byId].handler != pair.byIdHandler)
                Bind(table, pair.byId, pair.byIdHandler);
        }
    }
}

} // namespace ComponentOpTable

} // namespace hvn
