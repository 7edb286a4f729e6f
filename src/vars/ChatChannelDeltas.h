#pragma once

namespace hvn {

class ChatChannelSlots;
class PacketBuffer;

// A numbered change of a chat channel settings record: the selector, 8 bytes the client does not
// read, the record's expected update number and the operations (codes 1 to 14; a code of 0 or
// above 14, or the end of the body, ends the list). An operation whose 255 marker is missing is
// dropped. When the record in the chosen slot carries the expected number, the operations apply
// in order and the number advances by one; otherwise nothing changes. False, with nothing
// changed, for a body that ends inside the header or an operation, or a bit range whose low bit
// is above its high bit or whose high bit is above 31. Main thread only.
[[nodiscard]] bool ApplyChatChannelSettingsDelta(PacketBuffer& in, ChatChannelSlots& slots);

// A numbered change of a chat channel record: the selector, 8 bytes not read, the expected
// update number (the record's id) and the operations (codes 1, 3, 4 and 5; any other code, or
// the end of the body, ends the list). When the record matches, the operations apply from the
// last one read to the first and the number advances by one. False, with nothing changed, for a
// body that ends inside the header or an operation. Main thread only.
[[nodiscard]] bool ApplyChatChannelDelta(PacketBuffer& in, ChatChannelSlots& slots);

} // namespace hvn
