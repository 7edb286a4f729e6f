#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Message 90: one skill's experience (capped as the stat table caps it), the level derived from
// it and the level the server sends; the skill number goes into the skill ring. A skill number
// outside the stat table is an Error. Main thread only (as every handler).
[[nodiscard]] HandlerStatus HandleSkillUpdate(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 10: the stat table's signed word value; stamps the status values.
[[nodiscard]] HandlerStatus HandleSetSkillTableWord(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 59: the stat table's byte value; stamps the status values.
[[nodiscard]] HandlerStatus HandleSetSkillTableByte(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
