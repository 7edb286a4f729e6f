#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Messages that create and edit the server's value tables. Main thread only (as every handler).
// Each reads its whole body first; a cut body, or a table, row or column index or an insert
// position outside its list, is an Error and changes nothing. A sixth table, a ninth column, a
// 41st row or a repeated id is ignored and the message handled.
//
// 128: a new empty table at a position. 169: every table replaced by the message's blocks.
// 188: removes a table. 164, 147, 189: move, remove, insert a column. 185, 190, 181: move,
// insert, remove a row, keeping pinned rows at their pins.
[[nodiscard]] HandlerStatus HandleCreateValueTable(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetValueTables(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleRemoveValueTable(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleMoveValueTableColumn(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleRemoveValueTableColumn(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleInsertValueTableColumn(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleMoveValueTableRow(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleInsertValueTableRow(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleRemoveValueTableRow(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 139: empties one cell. 155: pins a row at its index (flag byte 129) or frees it.
[[nodiscard]] HandlerStatus HandleClearValueTableCell(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandlePinValueTableRow(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 182: cells of any tables, in lists each ended by the byte 0xFF; the lists alone delimit the
// message, so one missing a terminator is an Error as a whole.
[[nodiscard]] HandlerStatus HandleSetValueTableCells(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
